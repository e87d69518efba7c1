"""The TLE record as a binary interface: any type with TLE's instance layout
(object header, method-table pointer, line 1 and line 2 as char[70], 184
bytes) serves, subclasses too, and element sets whose text stops early are
refused. Runs in a fresh interpreter with a stand-in TLE type built through
the C API (sgp4imp_stand_ins.make_layout_tle_type) and a stand-in Time."""

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"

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
    return run_python(SCRIPT.format(lines=(LINE1, LINE2), jd=jd)).json()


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
