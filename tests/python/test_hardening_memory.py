"""Out of memory in the C++ of the TLE and propagator modules raises
MemoryError instead of ending the process.

Each case runs in a child interpreter that first builds its input, then
caps its address space (RLIMIT_AS) a little above what it already uses, so
that the C++ allocations of the call itself are the ones refused.
"""

import pytest

MEMORY_LIMITED = r"""
import json, resource

from vantorel.propagators.analytical.sgp4.tle import TLE

LINE1 = "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991"
LINE2 = "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534"
{setup}

def address_space_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()

limit = address_space_bytes() + {headroom_mb} * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    {call}
    outcome = "returned"
except MemoryError:
    outcome = "MemoryError"
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps(outcome))
"""

CASES = {
    # The reader holds every set of the text in C++ before it makes a TLE:
    # 10**6 sets need some hundreds of megabytes there.
    "TLE.from_text of a million sets": (
        "text = ('ISS (ZARYA)\\n' + LINE1 + '\\n' + LINE2 + '\\n') * 10**6",
        64,
        "TLE.from_text(text)",
    ),
    "TLE.from_file of a million sets": (
        "import tempfile, os\n"
        "path = os.path.join(tempfile.mkdtemp(), 'sets.tle')\n"
        "open(path, 'w').write(('ISS\\n' + LINE1 + '\\n' + LINE2 + '\\n') * 10**6)",
        # The file's bytes (144 MB) are read under the limit too.
        200,
        "TLE.from_file(path)",
    ),
}


@pytest.mark.address_space_limit
@pytest.mark.parametrize("setup, headroom_mb, call", CASES.values(), ids=CASES.keys())
def test_out_of_memory_raises_memory_error(run_python, setup, headroom_mb, call):
    result = run_python(MEMORY_LIMITED.format(setup=setup, headroom_mb=headroom_mb, call=call))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.json() == "MemoryError"
