"""Where the instructions of propagate_tle go, counted with callgrind.

Two runs of propagate_tle under callgrind, collecting only inside the
function itself: N = 1 (repeated) and N = 1440 (one instant a minute over a
day, the grid of the C++ one-day benchmarks) for one near-Earth set. Prints
JSON with, per N = 1 call, the instructions of the whole call and of its
parts (parsing with initialisation, the read of time.utc.jd, the two
numpy.empty and the two numpy.asarray calls), and the instructions that each
further instant adds (the driver loop with one propagation).

Run against an installed build, like the Python benchmarks:
PYTHONPATH=SITE python3 python_instructions.py SET
"""

import json
import subprocess
import sys
import tempfile
from collections import Counter
from pathlib import Path

from libm_calls import call_arcs

CHILD = """
import os, sys
sys.path.insert(0, {bench!r})
from propagate_tle_bench import instants, read_element_sets
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
tle = dict(read_element_sets())[{key!r}]
time = instants(tle, {count}, 1.0)
for _ in range({calls}):
    propagate_tle(time, tle)
os._exit(0)
"""

# Parts of one call, by a piece of the function's name in callgrind's output.
PARTS = {
    "parse_tle_lines + init_orbit": "orbit_model::parse_tle_lines(",
    "time.utc.jd read": "get_jd(",
    "numpy.empty x2": "allocate_result_array(",
    "numpy.asarray x2": "wrap_result_array(",
    "propagate_orbit (all calls)": "orbit_model::propagate_orbit(",
}
ENTRY = "propagate_tle_vectorcall("


def inclusive_instructions(callgrind_file):
    """Inclusive instructions of each function (own plus its calls)."""
    _, arc_instructions, own_instructions = call_arcs(callgrind_file)
    inclusive = Counter(own_instructions)
    for (caller, _), instructions in arc_instructions.items():
        inclusive[caller] += instructions
    return inclusive


def instructions_of(inclusive, piece):
    return sum(value for name, value in inclusive.items() if name and piece in name)


def profile(key, count, calls, workdir):
    out = Path(workdir) / f"callgrind.{count}"
    child = CHILD.format(bench=str(Path(__file__).parent), key=key, count=count, calls=calls)
    # -P: the current folder (perhaps the source tree) must not shadow the install.
    run = subprocess.run(
        [
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={out}",
            f"--toggle-collect=*{ENTRY}*",
            sys.executable,
            "-P",
            "-c",
            child,
        ],
        capture_output=True,
        text=True,
    )
    if run.returncode != 0:
        raise SystemExit(f"python_instructions: the profiled run failed:\n{run.stderr[-2000:]}")
    inclusive = inclusive_instructions(out)
    return {
        name: instructions_of(inclusive, piece) / calls
        for name, piece in {"call": ENTRY, **PARTS}.items()
    }


def main():
    key = sys.argv[1]
    with tempfile.TemporaryDirectory() as workdir:
        one = profile(key, 1, 200, workdir)
        day = profile(key, 1440, 5, workdir)
    result = {
        "set": key,
        "instructions_of_one_instant_call": one,
        "instructions_per_further_instant": (day["call"] - one["call"]) / 1439,
    }
    print(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
