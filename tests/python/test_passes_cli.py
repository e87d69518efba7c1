"""The passes subcommand of vantorel-sgp4: the table and CSV it prints and
how it refuses bad command lines."""

from __future__ import annotations

import csv
import io
from pathlib import Path

import numpy as np
import pytest

from vantorel.frames import passes
from vantorel.frames.cli import passes_main
from vantorel.propagators.analytical.sgp4 import TLE
from vantorel.time import Time

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
START, STOP = "2026-12-22T00:00:00", "2026-12-23T00:00:00"
PARIS = (48.85, 2.35, 35.0)

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    # Some environments bundle astropy tables that end before the example
    # epochs; the agreement then holds on the tables' end values.
    pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning"),
]


def run(capsys, *arguments):
    status = passes_main([str(a) for a in arguments])
    out, err = capsys.readouterr()
    return status, out, err


def expected(numbers, mask):
    start = Time(START, format="isot", scale="utc")
    stop = Time(STOP, format="isot", scale="utc")
    rows = [
        (number, found)
        for number in numbers
        for found in passes(SETS[number], PARIS, start, stop, min_elevation_deg=mask, eop="astropy")
    ]
    return sorted(rows, key=lambda row: row[1].rise.utc.jd[0])


def test_csv_lists_every_pass_of_every_set_in_time_order(capsys):
    status, out, err = run(
        capsys,
        EXAMPLES,
        "--station",
        "48.85,2.35,35",
        "--min-elevation",
        "10",
        "--start",
        START,
        "--stop",
        STOP,
        "--sat",
        "25544",
        "--sat",
        "NOAA 20 (JPSS-1)",
        "--format",
        "csv",
        "--eop",
        "astropy",
    )
    assert status == 0 and err == ""
    rows = list(csv.DictReader(io.StringIO(out)))
    wanted = expected(["25544", "43013"], 10.0)
    assert len(rows) == len(wanted) > 0
    for row, (number, found) in zip(rows, wanted):
        assert row["catalog_number"] == number
        assert row["name"] == SETS[number].name
        # UTC with the zone letter of the ephemeris CSV.
        assert row["rise_utc"] == found.rise.isot[0] + "Z"
        assert row["culmination_utc"] == found.culmination.isot[0] + "Z"
        assert row["set_utc"] == found.set.isot[0] + "Z"
        assert float(row["max_elevation_deg"]) == pytest.approx(found.max_elevation_deg, abs=1e-6)
        for column in ("rise_azimuth_deg", "culmination_azimuth_deg", "set_azimuth_deg"):
            assert float(row[column]) == pytest.approx(getattr(found, column), abs=1e-6)
        assert float(row["culmination_range_m"]) == pytest.approx(
            found.culmination_range_m, abs=1e-3
        )
        assert float(row["duration_s"]) == pytest.approx(found.duration_s, abs=1e-3)
        assert float(row["max_elevation_deg"]) > 10.0


def test_table_has_a_header_and_a_line_per_pass(capsys, tmp_path):
    target = tmp_path / "passes.txt"
    status, out, err = run(
        capsys,
        EXAMPLES,
        "--station",
        "48.85,2.35,35",
        "--start",
        START,
        "--duration",
        "1440",
        "--sat",
        "25544",
        "--eop",
        "astropy",
        "-o",
        target,
    )
    assert status == 0 and out == "" and err == ""
    lines = target.read_text().splitlines()
    wanted = expected(["25544"], 0.0)
    assert lines[0].split()[:2] == ["satellite", "rise"]
    assert len(lines) == 1 + len(wanted)
    for line, (_, found) in zip(lines[1:], wanted):
        assert line.startswith("ISS (ZARYA) (25544)")
        assert found.rise.isot[0] in line and found.set.isot[0] in line
        assert float(line.split()[-1]) == pytest.approx(found.max_elevation_deg, abs=5e-4)


BAD_COMMAND_LINES = {
    "station of two numbers": (["--station", "48.8,2.3"], 2, "LAT,LON,HEIGHT"),
    "station latitude past the pole": (["--station", "91,0,0"], 2, "between -90 and 90"),
    "station height not a number": (["--station", "45,0,nan"], 2, "height_m must be finite"),
    "station missing": ([], 2, "--station"),
    "mask of 90 degrees": (["--station", "45,0,0", "--min-elevation", "90"], 2, "elevation"),
    "stop before start": (
        ["--station", "45,0,0", "--start", STOP, "--stop", START],
        2,
        "before the start",
    ),
    "no such satellite": (["--station", "45,0,0", "--sat", "99999"], 1, "99999"),
}


@pytest.mark.parametrize(
    "arguments, status, message", BAD_COMMAND_LINES.values(), ids=BAD_COMMAND_LINES.keys()
)
def test_bad_command_lines_are_one_line_errors(capsys, arguments, status, message):
    code, out, err = run(capsys, EXAMPLES, *arguments)
    assert code == status
    assert out == ""
    assert err.count("\n") == 1 and message in err and err.startswith("vantorel-sgp4: error:")


def test_a_missing_file_is_named(capsys, tmp_path):
    missing = tmp_path / "none.tle"
    code, out, err = run(capsys, missing, "--station", "45,0,0")
    assert code == 1 and out == "" and str(missing) in err


def test_the_tool_dispatches_to_passes(capsys):
    from vantorel.propagators.analytical.sgp4.cli import main

    status = main(
        [
            "passes",
            str(EXAMPLES),
            "--station",
            "0,73,0",
            "--sat",
            "41866",
            "--format",
            "csv",
            "--eop",
            "astropy",
            "--duration",
            "600",
        ]
    )
    out = capsys.readouterr().out
    assert status == 0
    rows = list(csv.DictReader(io.StringIO(out)))
    # The geostationary set hangs over 73 E all along the ten hours.
    assert len(rows) == 1 and float(rows[0]["max_elevation_deg"]) > 80.0
    assert np.isclose(
        (
            Time(rows[0]["set_utc"], format="isot", scale="utc").jd
            - Time(rows[0]["rise_utc"], format="isot", scale="utc").jd
        )[0]
        * 1440.0,
        600.0,
    )


def test_visible_passes_from_the_command_line(capsys):
    arguments = [
        "--station",
        "48.85,2.35,35",
        "--sat",
        "25544",
        "--format",
        "csv",
        "--eop",
        "astropy",
        "--duration",
        "4320",
    ]
    status, out, err = run(capsys, EXAMPLES, *arguments, "--visible")
    assert status == 0 and err == ""
    rows = list(csv.DictReader(io.StringIO(out)))
    tle = SETS["25544"]
    wanted = passes(
        tle, PARIS, tle.epoch, tle.epoch + np.timedelta64(3, "D"), eop="astropy", visible=True
    )
    assert [row["rise_utc"] for row in rows] == [p.rise.isot[0] + "Z" for p in wanted]
    assert 0 < len(rows)
    status, out, _ = run(capsys, EXAMPLES, *arguments, "--visible", "--max-sun-elevation", "-18")
    assert status == 0 and len(list(csv.DictReader(io.StringIO(out)))) < len(rows)
