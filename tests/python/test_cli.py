"""The vantorel-sgp4 command-line tool: CSV and OEM output checked against
the library's propagate, satellite selection, the time grid, and every error path."""

from __future__ import annotations

import csv
import datetime
import io
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vantorel
from vantorel.propagators.analytical.sgp4 import TLE, Status, cli, propagate, propagate_tle
from vantorel.propagators.analytical.sgp4.cli import oem_writer, progress, propagation

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples" / "satellites.tle"

# The example file's satellites, in file order, with the OEM object id that
# their international designators stand for.
EXAMPLE_SATELLITES = [
    ("ISS (ZARYA)", "25544", "1998-067A"),
    ("NOAA 20 (JPSS-1)", "43013", "2017-073A"),
    ("GPS BIIF-12 (PRN 32)", "41328", "2016-007A"),
    ("GOES 16", "41866", "2016-071A"),
    ("MOLNIYA 1-91", "25485", "1998-054A"),
    ("CZ-3B R/B", "62211", "2024-234B"),
]

ISS_LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
ISS_LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"


def states_at(time, tle):
    """Positions and velocities of `tle` at the instants of `time` as the
    library gives them (the minutes since the epoch counted exactly from the
    two-part dates): what the tool writes."""
    r, v, _ = propagate(time, tle)
    return r, v


def run_tool(capsys: pytest.CaptureFixture[str], *args: object) -> tuple[int, str, str]:
    status = cli.main([str(arg) for arg in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def grid(tle: TLE, count: int, step_s: int):
    """The instants epoch + k * step that the tool is asked for."""
    return tle.epoch + np.arange(count) * np.timedelta64(step_s, "s")


def parse_iso(text: str) -> datetime.datetime:
    return datetime.datetime.fromisoformat(text.removesuffix("Z"))


def parse_oem(text: str) -> tuple[dict[str, str], list[tuple[dict[str, str], list[list[str]]]]]:
    """Header keywords and (metadata, data lines) of each segment of a KVN OEM."""
    header: dict[str, str] = {}
    segments: list[tuple[dict[str, str], list[list[str]]]] = []
    section = "header"
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("COMMENT"):
            continue
        if line == "META_START":
            segments.append(({}, []))
            section = "meta"
        elif line == "META_STOP":
            section = "data"
        elif section == "data":
            segments[-1][1].append(line.split())
        else:
            key, equals, value = line.partition("=")
            assert equals, f"not a keyword line: {line!r}"
            (header if section == "header" else segments[-1][0])[key.strip()] = value.strip()
    return header, segments


@pytest.fixture(scope="module")
def example_sets() -> list[TLE]:
    return TLE.from_file(EXAMPLES)


# ---------------------------------------------------------------------------
# Output checked against the propagator


def test_csv_rows_are_the_propagator_results(capsys, example_sets):
    status, out, err = run_tool(capsys, EXAMPLES, "--duration", 90, "--step", 600)
    assert (status, err) == (0, "")
    rows = list(csv.reader(io.StringIO(out)))
    assert (
        rows[0] == "name catalog_number object_id time_utc x_m y_m z_m vx_m_s vy_m_s vz_m_s".split()
    )
    body = rows[1:]
    assert len(body) == 6 * 10  # 0, 600, ..., 5400 s for each set
    for index, tle in enumerate(example_sets):
        mine = body[index * 10 : (index + 1) * 10]
        assert {(row[0], row[1]) for row in mine} == {EXAMPLE_SATELLITES[index][:2]}
        times = grid(tle, 10, 600)
        r, v = states_at(times, tle)
        values = np.array([[float(x) for x in row[4:]] for row in mine])
        # Round-trip digits: the very same doubles, not merely close ones.
        assert np.array_equal(values, np.hstack([r, v]))
        # Times: the epoch to the millisecond, then every 600 s.
        assert mine[0][3] == tle.epoch.isot[0] + "Z"
        for k, row in enumerate(mine):
            offset = parse_iso(row[3]) - parse_iso(mine[0][3])
            assert abs(offset.total_seconds() - 600 * k) < 1e-3


def test_oem_parsed_back_matches_the_propagator(tmp_path, capsys, example_sets):
    # One message per object: a file for each of the six satellites.
    status, out, err = run_tool(
        capsys,
        EXAMPLES,
        "--duration",
        120,
        "--step",
        300,
        "--format",
        "oem",
        "-o",
        tmp_path / "{catalog_number}.oem",
    )
    assert (status, out, err) == (0, "", "")
    assert sorted(path.name for path in tmp_path.iterdir()) == sorted(
        f"{number}.oem" for _, number, _ in EXAMPLE_SATELLITES
    )
    for tle, (name, number, object_id) in zip(example_sets, EXAMPLE_SATELLITES):
        header, segments = parse_oem((tmp_path / f"{number}.oem").read_text())
        assert header["CCSDS_OEM_VERS"] == "2.0"
        assert header["ORIGINATOR"]
        datetime.datetime.fromisoformat(header["CREATION_DATE"])
        [(meta, data)] = segments
        assert meta == {
            "OBJECT_NAME": name,
            "OBJECT_ID": object_id,
            "CENTER_NAME": "EARTH",
            "REF_FRAME": "TEME",
            "TIME_SYSTEM": "UTC",
            "START_TIME": data[0][0],
            "STOP_TIME": data[-1][0],
        }
        assert len(data) == 25 and all(len(line) == 7 for line in data)
        r, v = states_at(grid(tle, 25, 300), tle)
        values = np.array([[float(x) for x in line[1:]] for line in data])
        assert np.array_equal(values[:, :3], r / 1000.0)
        assert np.array_equal(values[:, 3:], v / 1000.0)
        # Epochs to the microsecond: the element set's epoch, then every 300 s.
        epoch = parse_iso(tle.epoch.isot[0])
        for k, line in enumerate(data):
            offset = (parse_iso(line[0]) - epoch).total_seconds()
            assert abs(offset - 300 * k) < 1e-3
        assert abs((parse_iso(data[1][0]) - parse_iso(data[0][0])).total_seconds() - 300) < 2e-6


def _with_rows_without_state(monkeypatch, rows):
    """Make the tool's propagator return rows without a state (NaN, with the
    status of an instant with no place in time) at the given indices."""
    propagate_sets = propagation.propagate_sets

    def propagate_with_gaps(times, sets, out, threads, precision):
        r, v, status = propagate_sets(times, sets, out, threads, precision)
        r[:, rows] = np.nan
        v[:, rows] = np.nan
        status[:, rows] = Status.NO_PLACE_IN_TIME
        return r, v, status

    monkeypatch.setattr(propagation, "propagate_sets", propagate_with_gaps)


def test_oem_leaves_out_rows_without_state_and_counts_them(
    monkeypatch, tmp_path, capsys, example_sets
):
    _with_rows_without_state(monkeypatch, [0, 3, 4])
    out_path = tmp_path / "gaps.oem"
    status, _, err = run_tool(
        capsys,
        EXAMPLES,
        "--sat",
        "25544",
        "--duration",
        60,
        "--step",
        600,
        "--format",
        "oem",
        "-o",
        out_path,
    )
    assert status == 0
    assert err == (
        "vantorel-sgp4: warning: ISS (ZARYA) (25544): 3 of 7 instants have "
        "no state and are left out of the OEM segment\n"
    )
    _, [(meta, data)] = parse_oem(out_path.read_text())
    tle = example_sets[0]
    r, _ = states_at(grid(tle, 7, 600), tle)
    kept = [1, 2, 5, 6]
    assert np.array_equal(
        np.array([[float(x) for x in line[1:4]] for line in data]), r[kept] / 1000.0
    )
    assert (meta["START_TIME"], meta["STOP_TIME"]) == (data[0][0], data[-1][0])


def test_csv_writes_nan_for_rows_without_state(monkeypatch, capsys):
    _with_rows_without_state(monkeypatch, [1])
    status, out, err = run_tool(capsys, EXAMPLES, "--sat", "41866", "--duration", 2, "--step", 60)
    assert (status, err) == (0, "")
    rows = list(csv.reader(io.StringIO(out)))[1:]
    assert [row[4:] for row in rows][1] == ["nan"] * 6
    assert all(np.isfinite(float(x)) for row in (rows[0], rows[2]) for x in row[4:])


def test_oem_without_any_state_writes_no_file(monkeypatch, tmp_path, capsys):
    _with_rows_without_state(monkeypatch, slice(None))
    out_path = tmp_path / "empty.oem"
    out_path.write_text("the previous ephemeris\n")
    status, _, err = run_tool(
        capsys, EXAMPLES, "--sat", "GOES 16", "--duration", 10, "--format", "oem", "-o", out_path
    )
    assert status == 1
    assert err == (
        "vantorel-sgp4: warning: GOES 16 (41866): none of its 11 instants has a state; "
        "no OEM segment written\n"
        "vantorel-sgp4: error: no element set has a state at any of its instants; "
        "no OEM written\n"
    )
    assert out_path.read_text() == "the previous ephemeris\n"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["empty.oem"]


def test_instants_beyond_the_model_range_are_nan_rows(capsys):
    # More than 1e9 minutes (about 1900 years) after every epoch.
    status, out, err = run_tool(
        capsys, EXAMPLES, "--start", "3950-01-01T00:00:00", "--duration", 1, "--step", 60
    )
    assert (status, err) == (0, "")
    rows = list(csv.reader(io.StringIO(out)))[1:]
    assert len(rows) == 12 and all(row[4:] == ["nan"] * 6 for row in rows)


# ---------------------------------------------------------------------------
# Selection and the grid of instants


@pytest.mark.parametrize(
    "wanted, catalog_numbers",
    [
        (["ISS (ZARYA)"], ["25544"]),
        (["iss  (zarya)"], ["25544"]),  # case and blanks ignored
        (["41866"], ["41866"]),
        (["041866"], ["41866"]),  # leading zeros ignored
        (["62211", "NOAA 20 (JPSS-1)"], ["43013", "62211"]),  # file order kept
        (["25544", "ISS (ZARYA)"], ["25544"]),  # a set is written once
    ],
)
def test_sat_selects_by_name_or_catalog_number(capsys, wanted, catalog_numbers):
    args = [EXAMPLES, "--duration", 0]
    for key in wanted:
        args += ["--sat", key]
    status, out, _ = run_tool(capsys, *args)
    assert status == 0
    assert [row[1] for row in list(csv.reader(io.StringIO(out)))[1:]] == catalog_numbers


def test_common_start_and_inclusive_stop(capsys):
    status, out, _ = run_tool(
        capsys,
        EXAMPLES,
        "--sat",
        "25544",
        "--sat",
        "25485",
        "--start",
        "2026-12-22T00:00:00Z",
        "--stop",
        "2026-12-22T01:00:00Z",
        "--step",
        600,
    )
    assert status == 0
    rows = list(csv.reader(io.StringIO(out)))[1:]
    expected = [f"2026-12-22T00:{m:02d}:00.000Z" for m in range(0, 60, 10)]
    expected.append("2026-12-22T01:00:00.000Z")
    assert [row[3] for row in rows] == expected * 2


@pytest.mark.parametrize(
    "duration_min, step_s, count",
    [
        ("0", "60", 1),
        ("90", "600", 10),  # the stop falls on a step and is included
        ("10", "7", 86),  # floor(600 / 7) + 1
        ("1", "0.25", 241),
        ("1", "1e300", 1),  # a step beyond the span leaves the start alone
    ],
)
def test_number_of_instants(capsys, duration_min, step_s, count):
    status, out, _ = run_tool(
        capsys, EXAMPLES, "--sat", "25544", "--duration", duration_min, "--step", step_s
    )
    assert status == 0
    assert len(out.splitlines()) == 1 + count


def test_steps_count_si_seconds_across_a_leap_second(capsys):
    # 2016 ended with a leap second, 23:59:60 UTC.
    args = (
        EXAMPLES,
        "--sat",
        "41866",
        "--start",
        "2016-12-31T23:59:58Z",
        "--duration",
        0.05,
        "--step",
        1,
    )
    expected = [
        "2016-12-31T23:59:58.000",
        "2016-12-31T23:59:59.000",
        "2016-12-31T23:59:60.000",
        "2017-01-01T00:00:00.000",
    ]
    status, out, _ = run_tool(capsys, *args)
    assert status == 0
    assert [row[3] for row in list(csv.reader(io.StringIO(out)))[1:]] == [
        text + "Z" for text in expected
    ]
    # OEM epochs keep their microseconds, also in the leap second.
    status, out, _ = run_tool(capsys, *args, "--format", "oem")
    assert status == 0
    _, [(_, data)] = parse_oem(out)
    assert [line[0] for line in data] == [text + "000" for text in expected]


def test_default_span_is_one_day_every_minute(capsys):
    status, out, _ = run_tool(capsys, EXAMPLES, "--sat", "43013")
    assert status == 0
    rows = list(csv.reader(io.StringIO(out)))[1:]
    assert len(rows) == 1441
    assert (parse_iso(rows[-1][3]) - parse_iso(rows[0][3])).total_seconds() == pytest.approx(
        86400.0, abs=1e-3
    )


def test_several_files_and_two_line_sets(tmp_path, capsys):
    two_line = tmp_path / "two_line.tle"
    two_line.write_text(f"{ISS_LINE1}\r\n{ISS_LINE2}\r\n")
    status, out, _ = run_tool(capsys, two_line, EXAMPLES, "--sat", "25544", "--duration", 0)
    assert status == 0
    rows = list(csv.reader(io.StringIO(out)))[1:]
    assert [row[:2] for row in rows] == [["", "25544"], ["ISS (ZARYA)", "25544"]]
    assert rows[0][2:] == rows[1][2:]


@pytest.mark.parametrize(
    "designator, object_id",
    [
        ("98067A", "1998-067A"),
        ("57001B", "1957-001B"),
        ("56999ZZZ", "2056-999ZZZ"),
        ("", "UNKNOWN"),
    ],
)
def test_object_id_from_the_international_designator(designator, object_id):
    assert oem_writer.object_id(designator) == object_id


# ---------------------------------------------------------------------------
# Errors: one line on standard error, status 2 for the command line and 1 for
# the data, no output

BAD_CHECKSUM = f"ISS (ZARYA)\n{ISS_LINE1}\n{ISS_LINE2[:-1]}1\n"
TRUNCATED = f"ISS (ZARYA)\n{ISS_LINE1}\n"


@pytest.mark.parametrize(
    "args, status, message",
    [
        ([], 2, "the following arguments are required: TLE_FILE (see vantorel-sgp4 --help)"),
        (["{missing}"], 1, "cannot read {missing}: No such file or directory"),
        (["{tmp}"], 1, "cannot read {tmp}: Is a directory"),
        (["{bad_checksum}"], 1, "{bad_checksum}:3: column 69: checksum is 1, expected 0"),
        (["{truncated}"], 1, "{truncated}:2: line 1 is not followed by line 2 of its element set"),
        (["{empty}"], 1, "{empty}: no element set in the file"),
        (["{examples}", "--sat", "HUBBLE"], 1, "no element set matches --sat 'HUBBLE'"),
        (
            ["{examples}", "--start", "tomorrow"],
            2,
            "argument --start: not an ISO 8601 UTC time (YYYY-MM-DDThh:mm:ss[.fff][Z]): 'tomorrow' "
            "(see vantorel-sgp4 --help)",
        ),
        (
            ["{examples}", "--stop", "2026-13-01T00:00:00"],
            2,
            "argument --stop: not an ISO 8601 UTC time (YYYY-MM-DDThh:mm:ss[.fff][Z]): "
            "'2026-13-01T00:00:00' (see vantorel-sgp4 --help)",
        ),
        (
            ["{examples}", "--start", "2026-12-22T00:00:00", "--stop", "2026-12-21T23:59:59"],
            2,
            "--stop 2026-12-21T23:59:59.000 is before --start 2026-12-22T00:00:00.000",
        ),
        (
            ["{examples}", "--stop", "2026-12-21T00:00:00"],
            2,
            "--stop 2026-12-21T00:00:00.000 is before the epoch 2026-12-21T12:25:40.104 of "
            "ISS (ZARYA) (25544)",
        ),
        (
            ["{examples}", "--stop", "2026-12-22T00:00:00", "--duration", "10"],
            2,
            "argument --duration: not allowed with argument --stop (see vantorel-sgp4 --help)",
        ),
        (
            ["{examples}", "--duration", "-1"],
            2,
            "argument --duration: not a non-negative number of minutes: '-1' (see vantorel-sgp4 --help)",
        ),
        (
            ["{examples}", "--duration", "inf"],
            2,
            "argument --duration: not a non-negative number of minutes: 'inf' (see vantorel-sgp4 --help)",
        ),
        *[
            (
                ["{examples}", "--step", step],
                2,
                f"argument --step: not a positive number of seconds: '{step}' (see vantorel-sgp4 --help)",
            )
            for step in ("0", "-60", "nan", "inf", "1m")
        ],
        (
            ["{examples}", "--step", "1e-320"],
            2,
            "--step 1e-320 s is below the time resolution, 1 ns",
        ),
        (
            ["{examples}", "--step", "9.99e-10", "--duration", "0"],
            2,
            "--step 9.99e-10 s is below the time resolution, 1 ns",
        ),
        (
            ["{examples}", "--duration", "1e308"],
            2,
            "a span of inf s from 2026-12-21T12:25:40.104 ends beyond the range of the calendar",
        ),
        (
            ["{examples}", "--duration", "1e20", "--step", "1e20"],
            2,
            "a span of 6e+21 s from 2026-12-21T12:25:40.104 ends beyond the range of the calendar",
        ),
        (
            ["{examples}", "--duration", "1e9", "--step", "1e-9"],
            2,
            "--step 1e-09 s over 60000000000 s gives more than 2**53 instants; use a longer step or "
            "a shorter span",
        ),
        (
            ["{examples}", "--format", "xml"],
            2,
            "argument --format: invalid choice: 'xml' (choose from 'csv', 'oem', 'parquet', 'zarr') "
            "(see vantorel-sgp4 --help)",
        ),
        *[
            (
                ["{examples}", "--threads", threads],
                2,
                f"argument --threads: not a whole number of threads, at least 1: '{threads}' "
                "(see vantorel-sgp4 --help)",
            )
            for threads in ("0", "-2", "1.5", "all")
        ],
        (
            ["{examples}", "-o", "{tmp}/no/such/dir.csv"],
            1,
            "cannot write {tmp}/no/such/dir.csv: No such file or directory",
        ),
        (
            ["{examples}", "--verbose"],
            2,
            "unrecognized arguments: --verbose (see vantorel-sgp4 --help)",
        ),
    ],
)
def test_error_is_one_line_with_its_status(tmp_path, capsys, args, status, message):
    files = {
        "missing": tmp_path / "missing.tle",
        "tmp": tmp_path,
        "bad_checksum": tmp_path / "bad_checksum.tle",
        "truncated": tmp_path / "truncated.tle",
        "empty": tmp_path / "empty.tle",
        "examples": EXAMPLES,
    }
    files["bad_checksum"].write_text(BAD_CHECKSUM)
    files["truncated"].write_text(TRUNCATED)
    files["empty"].write_text("\n\n")
    got_status, out, err = run_tool(capsys, *[arg.format(**files) for arg in args])
    assert (got_status, out) == (status, "")
    assert err == f"vantorel-sgp4: error: {message.format(**files)}\n"


def test_set_the_propagator_refuses_is_a_data_error(tmp_path, capsys):
    # Ephemeris type 2 in column 63 (the checksum mended to match).
    line1 = ISS_LINE1[:62] + "2" + ISS_LINE1[63:68]
    line1 += str(sum(int(c) if c.isdigit() else c == "-" for c in line1) % 10)
    path = tmp_path / "type2.tle"
    path.write_text(f"ISS (ZARYA)\n{line1}\n{ISS_LINE2}\n")
    [tle] = TLE.from_file(path)
    with pytest.raises(ValueError) as refused:
        propagate_tle(tle.epoch, tle)
    out_path = tmp_path / "out.csv"
    status, out, err = run_tool(capsys, path, "-o", out_path)
    assert (status, out) == (1, "")
    assert err == f"vantorel-sgp4: error: ISS (ZARYA): {refused.value}\n"
    assert not out_path.exists()


def test_the_tool_learns_why_a_set_is_refused_without_propagate_tle(monkeypatch, tmp_path, capsys):
    # The reason comes from the catalogue run; propagate_tle is never called.
    def no_call(*args):
        raise AssertionError("propagate_tle called")

    monkeypatch.setattr(vantorel.propagators.analytical.sgp4.sgp4imp, "propagate_tle", no_call)
    line1 = ISS_LINE1[:62] + "3" + ISS_LINE1[63:68]
    line1 += str(sum(int(c) if c.isdigit() else c == "-" for c in line1) % 10)
    path = tmp_path / "sets.tle"
    path.write_text(f"GOOD\n{ISS_LINE1}\n{ISS_LINE2}\n{line1}\n{ISS_LINE2}\n")
    status, out, err = run_tool(capsys, path, "-o", tmp_path / "out.csv")
    assert (status, out) == (1, "")
    assert err == (
        "vantorel-sgp4: error: Element set 25544 cannot be propagated: "
        "its ephemeris type is 3, not 0\n"
    )
    path.write_text(f"GOOD\n{ISS_LINE1}\n{ISS_LINE2}\n")
    assert run_tool(capsys, path, "-o", tmp_path / "out.csv")[0] == 0


def test_sets_are_checked_in_one_thread_when_workers_cannot_start(monkeypatch, tmp_path, capsys):
    real = propagation.propagate_catalog

    def no_workers(time, sets, threads=None, **kwargs):
        if threads != 1 and len(sets):
            raise RuntimeError("cannot start a thread")
        return real(time, sets, threads=threads, **kwargs)

    monkeypatch.setattr(propagation, "propagate_catalog", no_workers)
    line1 = ISS_LINE1[:62] + "3" + ISS_LINE1[63:68]
    line1 += str(sum(int(c) if c.isdigit() else c == "-" for c in line1) % 10)
    path = tmp_path / "sets.tle"
    path.write_text(f"{line1}\n{ISS_LINE2}\n")
    status, _, err = run_tool(capsys, path, "-o", tmp_path / "out.csv")
    assert (status, err) == (
        1,
        "vantorel-sgp4: error: Element set 25544 cannot be propagated: "
        "its ephemeris type is 3, not 0\n",
    )
    path.write_text(f"{ISS_LINE1}\n{ISS_LINE2}\n")
    status, _, err = run_tool(capsys, path, "-o", tmp_path / "out.csv")
    assert status == 0 and "going on in one thread" in err


@pytest.mark.parametrize(
    "args, status",
    [
        (["{examples}", "--sat", "HUBBLE"], 1),
        (["{examples}", "--step", "0"], 2),
    ],
)
def test_module_entry_point_exits_with_the_status_and_no_traceback(args, status):
    process = subprocess.run(
        [
            sys.executable,
            "-P",
            "-m",
            "vantorel.propagators.analytical.sgp4",
            *[arg.format(examples=EXAMPLES) for arg in args],
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert process.returncode == status
    assert process.stdout == ""
    assert len(process.stderr.splitlines()) == 1
    assert process.stderr.startswith("vantorel-sgp4: error: ")


# ---------------------------------------------------------------------------
# Progress bar and the entry points


class _Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


@pytest.mark.parametrize(
    "stderr_is_terminal, rows, shown",
    [
        (True, 2 * 1441, True),
        (False, 2 * 1441, False),  # stderr is a file or a pipe
        (True, 1441, False),  # a short run
    ],
)
def test_progress_bar_only_on_a_terminal_for_long_runs(
    monkeypatch, tmp_path, stderr_is_terminal, rows, shown
):
    monkeypatch.setattr(progress, "PROGRESS_MIN_ROWS", 2000)
    stderr = _Terminal() if stderr_is_terminal else io.StringIO()
    monkeypatch.setattr(sys, "stderr", stderr)
    args = [str(EXAMPLES), "--sat", "25544", "-o", str(tmp_path / "out.csv")]
    if rows == 2 * 1441:
        args += ["--sat", "43013"]
    assert cli.main(args) == 0
    text = stderr.getvalue()
    if shown:
        assert text.startswith("\rvantorel-sgp4: [")
        assert text.endswith(f"100% {rows}/{rows} rows\n")
    else:
        assert text == ""
    assert len((tmp_path / "out.csv").read_text().splitlines()) == rows + 1


def test_readme_command_prints_an_ephemeris():
    # The first command of the README, through the installed console script
    # where there is one (a pip install), else through the module. (-P: the
    # source tree in the working directory must not shadow the installed
    # package.)
    script = shutil.which("vantorel-sgp4")
    command = (
        [script] if script else [sys.executable, "-P", "-m", "vantorel.propagators.analytical.sgp4"]
    )
    process = subprocess.run(
        [*command, "examples/satellites.tle", "--duration", "90", "--step", "600"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert (process.returncode, process.stderr) == (0, "")
    lines = process.stdout.splitlines()
    assert lines[0].startswith("name,catalog_number,object_id,time_utc,")
    assert len(lines) == 1 + 6 * 10


def _guide_commands() -> list[str]:
    """The vantorel-sgp4 commands of the tool's guide (docs/cli.md), with
    their continuation lines joined."""
    text = (ROOT / "docs" / "cli.md").read_text()
    commands = []
    for block in text.split("```sh\n")[1:]:
        lines = block.split("```")[0].replace("\\\n", " ").splitlines()
        commands += [line for line in lines if line.startswith("vantorel-sgp4 ")]
    return commands


def test_the_guide_has_commands_to_run():
    assert len(_guide_commands()) >= 4


@pytest.mark.parametrize("command", _guide_commands())
def test_the_guide_commands_run(tmp_path, command):
    arguments = shlex.split(command)[1:]
    # Commands of the optional extras run where the extra is installed.
    if "--scheduler" in arguments or "zarr" in arguments:
        pytest.importorskip("distributed")
    if "zarr" in arguments:
        pytest.importorskip("zarr")
    if "parquet" in arguments:
        pytest.importorskip("pyarrow")
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    process = subprocess.run(
        [sys.executable, "-P", "-m", "vantorel.propagators.analytical.sgp4", *arguments],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert process.returncode == 0, process.stderr
    assert all(line.startswith("vantorel-sgp4: warning: ") for line in process.stderr.splitlines())


def test_version_names_the_path_of_the_fast_precision(capsys):
    from vantorel.propagators.analytical.sgp4 import catalog_engine

    status, out, err = run_tool(capsys, "--version")
    assert (status, err) == (0, "")
    fast_path = getattr(catalog_engine, "fast_path", None)
    if fast_path is None:
        pytest.skip("this build does not name its fast path")
    if fast_path == "exact":
        reason = catalog_engine.fast_path_reason
        assert reason
        assert (
            out
            == f"vantorel-sgp4 {vantorel.__version__} (--precision fast: exact, because {reason})\n"
        )
    else:
        assert out == f"vantorel-sgp4 {vantorel.__version__} (--precision fast: {fast_path})\n"
