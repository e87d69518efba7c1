"""Reading element sets does not depend on the process's locale: a program
that has set a comma-decimal LC_NUMERIC (as setlocale(LC_ALL, "") does under
a German desktop, or a GUI toolkit) gets the same bits as one in "C"."""

import shutil
import subprocess
from pathlib import Path

import pytest

# The locale is compiled by the test, into a folder of its own, so that the
# test runs wherever the C library's locale sources are (Debian's `locales`,
# installed by tools/setup-tests.sh), whatever locales the machine has.
COMMA_LOCALE = "de_DE.UTF-8"


@pytest.fixture(scope="module")
def comma_locale_path(tmp_path_factory):
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("localedef is missing (Debian package libc-bin)")
    folder = tmp_path_factory.mktemp("locales")
    made = subprocess.run(
        [localedef, "-i", "de_DE", "-f", "UTF-8", str(folder / COMMA_LOCALE)],
        capture_output=True,
        text=True,
    )
    if not (folder / COMMA_LOCALE).is_dir():
        pytest.skip(f"localedef could not make {COMMA_LOCALE}: {made.stderr.strip()}")
    return str(folder)


RUN = r"""
import json
import locale
import numpy as np
from vantorel.propagators.analytical.sgp4 import TLE, propagate, propagate_catalog
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle

if {set_locale!r}:
    locale.setlocale(locale.LC_ALL, {name!r})
sets = TLE.from_file({path!r})
minutes = np.linspace(-1440.0, 1440.0, 7)
out = {{"decimal_point": locale.localeconv()["decimal_point"], "tle": [], "single": []}}
for tle in sets:
    time = tle.epoch + minutes * np.timedelta64(60_000_000, "us")
    r, v = propagate_tle(time, tle)
    out["tle"].append((r.tobytes() + v.tobytes()).hex())
    r, v, status = propagate(minutes, tle)
    out["single"].append((r.tobytes() + v.tobytes() + status.tobytes()).hex())
r, v, status = propagate_catalog(minutes, sets, threads=2)
out["catalog"] = (r.tobytes() + v.tobytes()).hex()
out["status"] = status.tolist()
print(json.dumps(out))
"""


def test_a_comma_decimal_locale_reads_element_sets_as_the_c_locale(
    run_python, comma_locale_path, monkeypatch
):
    examples = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
    if not examples.exists():
        pytest.skip("the example element sets are not beside the tests")
    monkeypatch.setenv("LOCPATH", comma_locale_path)
    reference = run_python(RUN.format(set_locale=False, name=COMMA_LOCALE, path=str(examples)))
    comma = run_python(RUN.format(set_locale=True, name=COMMA_LOCALE, path=str(examples)))
    expected = reference.json()
    got = comma.json()
    assert got["decimal_point"] == ",", "the locale did not take effect"
    assert expected["decimal_point"] == "."
    assert set(sum(expected["status"], [])) == {0}
    for key in ("tle", "single", "catalog", "status"):
        assert got[key] == expected[key], key
