"""The TLE record as a binary interface: any type with TLE's instance layout
(object header, method-table pointer, line 1 and line 2 as char[70], 184
bytes) serves, subclasses too, element sets whose text stops early are
refused, and lines written anew into an instance are read anew. Runs in a fresh interpreter with a stand-in TLE type built through
the C API (sgp4imp_stand_ins.make_layout_tle_type) and a stand-in Time."""

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"
# A second element set (a half-day orbit), written over the first in place.
OTHER_LINE1 = "1 31005U 85090A   26100.50000000  .00000100  00000-0  12345-3 0  1019"
OTHER_LINE2 = "2 31005  63.4000 300.0000 7200000 270.0000  20.0000  2.00600000 56781"

SCRIPT = r"""
import json
import numpy as np
import sgp4imp_stand_ins as stand_ins

Time = stand_ins.install_time()
LayoutTLE = stand_ins.install_tle(stand_ins.make_layout_tle_type())
sgp4imp = stand_ins.import_sgp4imp()
from vantorel.propagators.analytical.sgp4 import propagate_tle

LINE1, LINE2 = {lines!r}
jd = np.array({jd!r})

class SubclassTLE(LayoutTLE):
    pass

results = {{}}
for name, tle_type in (("layout type", LayoutTLE), ("subclass", SubclassTLE)):
    tle = stand_ins.set_lines(tle_type(), LINE1, LINE2)
    before = stand_ins.stored_lines(tle)
    r, v = propagate_tle(Time(jd), tle)
    results[name] = {{"r": r.tolist(), "v": v.tolist(),
                      "lines unchanged": stand_ins.stored_lines(tle) == before}}

# One instance, its lines rewritten between calls: each call reads the
# lines it finds, whatever the instance held at an earlier call.
tle = stand_ins.set_lines(LayoutTLE(), LINE1, LINE2)
rewritten = []
for line1, line2 in ((LINE1, LINE2), {other!r}, (LINE1, LINE2), (LINE1[:32], LINE2)):
    stand_ins.set_lines(tle, line1, line2)
    try:
        r, v = propagate_tle(Time(jd), tle)
        rewritten.append({{"r": r.tolist(), "v": v.tolist()}})
    except ValueError as error:
        rewritten.append(str(error))
results["rewritten"] = rewritten

for name, (line1, line2) in {{"line 1 stops early": (LINE1[:32], LINE2),
                               "line 2 stops early": (LINE1, LINE2[:16])}}.items():
    try:
        propagate_tle(Time(jd), stand_ins.set_lines(LayoutTLE(), line1, line2))
        results[name] = None
    except ValueError as error:
        results[name] = str(error)
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def package_result():
    tle = TLE(LINE1, LINE2)
    time = Time(tle.epoch.jd[0] + np.linspace(-1.0, 1.0, 9), format="jd")
    jd = time.utc.jd
    r, v = propagate_tle(time, tle)
    return jd.tolist(), r.tolist(), v.tolist()


@pytest.fixture(scope="module")
def layout_results(run_python, package_result):
    jd, _, _ = package_result
    script = SCRIPT.format(lines=(LINE1, LINE2), other=(OTHER_LINE1, OTHER_LINE2), jd=jd)
    return run_python(script).json()


@pytest.mark.parametrize("name", ["layout type", "subclass"])
def test_any_type_with_the_layout_gives_the_same_rows(layout_results, package_result, name):
    # JSON writes floats by repr, so the comparison is exact.
    _, r, v = package_result
    result = layout_results[name]
    assert result["r"] == r
    assert result["v"] == v
    assert result["lines unchanged"]


@pytest.mark.parametrize(
    "name, message",
    [
        (
            "line 1 stops early",
            "Element set 25544 cannot be propagated: line 1 stops before its last field",
        ),
        (
            "line 2 stops early",
            "Element set 25544 cannot be propagated: line 2 stops before its last field",
        ),
    ],
)
def test_text_that_stops_early_is_refused(layout_results, name, message):
    assert layout_results[name] == message


def test_lines_written_anew_are_read_anew(layout_results, package_result):
    jd, r, v = package_result
    other_r, other_v = propagate_tle(Time(np.array(jd), format="jd"), TLE(OTHER_LINE1, OTHER_LINE2))
    first, other, again, stopped = layout_results["rewritten"]
    assert first == again == {"r": r, "v": v}
    assert other == {"r": other_r.tolist(), "v": other_v.tolist()}
    assert stopped == "Element set 25544 cannot be propagated: line 1 stops before its last field"
