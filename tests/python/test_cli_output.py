"""vantorel-sgp4's output: files written whole or not at all, diagnostics kept
off standard output, OEM that an independent reader accepts (one object per
message, element-set histories without overlap, microsecond epochs), Parquet,
and the same output whatever the blocks and threads it is made in."""

from __future__ import annotations

import csv
import io
import os
import resource
import signal
import subprocess
import sys
import time
import types
from pathlib import Path

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    TLE,
    Status,
    cli,
    ephemeris_columns,
    propagate,
)
from vantorel.propagators.analytical.sgp4.cli import propagation
from vantorel.time.time import Time

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples" / "satellites.tle"
CATALOGUE = ROOT / "examples" / "catalogue.tle"
TOOL = [sys.executable, "-P", "-m", "vantorel.propagators.analytical.sgp4"]

ISS_LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
ISS_LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"


def states_at(time, tle):
    """Positions and velocities of `tle` at the instants of `time` as the
    library gives them (the minutes since the epoch counted exactly from the
    two-part dates): what the tool writes."""
    r, v, _ = propagate(time, tle)
    return r, v


def with_checksum(line: str) -> str:
    total = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
    return line[:68] + str(total % 10)


# The same satellite half a day later, and another satellite with the same name.
ISS_LATER_LINE1 = with_checksum(ISS_LINE1.replace("26355.51782528", "26356.01782528"))
OTHER_LINE1 = with_checksum(ISS_LINE1.replace("25544U", "25545U"))
OTHER_LINE2 = with_checksum(ISS_LINE2.replace("2 25544", "2 25545"))


def run_tool(capsys, *args: object) -> tuple[int, str, str]:
    status = cli.main([str(arg) for arg in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def run_process(*args: object, preexec=None, timeout: float = 120) -> subprocess.CompletedProcess:
    return subprocess.run(
        [*TOOL, *map(str, args)],
        capture_output=True,
        cwd=ROOT,
        text=True,
        timeout=timeout,
        preexec_fn=preexec,
    )


def folder_listing(folder: Path) -> list[str]:
    return sorted(path.name for path in folder.iterdir())


def grid(tle: TLE, count: int, step_s: int, start: Time | None = None) -> Time:
    first = tle.epoch if start is None else start
    return first + np.arange(count) * np.timedelta64(step_s, "s")


# ---------------------------------------------------------------------------
# Written whole or not at all


@pytest.mark.parametrize(
    "signal_number, status, message",
    [
        (signal.SIGINT, 130, "vantorel-sgp4: interrupted\n"),
        (signal.SIGTERM, 143, "vantorel-sgp4: terminated\n"),
        # The terminal went away: by default the process would die at once,
        # leaving its temporary file.
        (signal.SIGHUP, 129, "vantorel-sgp4: hung up\n"),
    ],
)
def test_interrupted_run_leaves_the_old_file_and_no_partial_one(
    tmp_path, signal_number, status, message
):
    target = tmp_path / "out.csv"
    target.write_text("the previous ephemeris\n")
    process = subprocess.Popen(
        [*TOOL, EXAMPLES, "--step", "0.001", "-o", target],
        cwd=ROOT,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        deadline = time.monotonic() + 60
        # Interrupt once the temporary file beside the target is being written.
        while not any(p.stat().st_size > 0 for p in tmp_path.glob(".out.csv.*.part")):
            assert process.poll() is None, process.communicate()
            assert time.monotonic() < deadline
            time.sleep(0.02)
        process.send_signal(signal_number)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
        process.wait()
    assert (process.returncode, out, err) == (status, "", message)
    assert target.read_text() == "the previous ephemeris\n"
    assert folder_listing(tmp_path) == ["out.csv"]


def _file_size_limit() -> None:
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))


try:
    import pyarrow  # noqa: F401

    PARQUET = "parquet"
except ImportError:
    PARQUET = pytest.param("parquet", marks=pytest.mark.skip(reason="pyarrow is not installed"))

FORMATS = ["csv", "oem", PARQUET]


@pytest.mark.parametrize("format", FORMATS)
def test_file_size_limit_is_a_one_line_error_and_keeps_the_old_file(tmp_path, format):
    target = tmp_path / f"out.{format}"
    target.write_text("the previous ephemeris\n")
    process = run_process(
        EXAMPLES,
        "--sat",
        "25544",
        "--step",
        "10",
        "--format",
        format,
        "-o",
        target,
        preexec=_file_size_limit,
    )
    assert (process.returncode, process.stdout) == (1, "")
    assert process.stderr == f"vantorel-sgp4: error: cannot write {target}: File too large\n"
    assert target.read_text() == "the previous ephemeris\n"
    assert folder_listing(tmp_path) == [target.name]


def test_a_file_per_object_keeps_few_files_open(tmp_path):
    # 60 satellites, one OEM file each, with at most 32 open descriptors.
    sets_path = tmp_path / "sets.tle"
    sets_path.write_text("".join(CATALOGUE.read_text().splitlines(True)[:180]))
    out = tmp_path / "out"
    out.mkdir()

    def few_descriptors() -> None:
        resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))

    process = run_process(
        sets_path, "--duration", 0, "--format", "oem", "-o", out, preexec=few_descriptors
    )
    assert (process.returncode, process.stderr) == (0, "")
    assert len(folder_listing(out)) == 60


@pytest.mark.peak_memory
def test_memory_does_not_grow_with_the_run():
    # Two million instants of one set: held whole, their states, times and
    # rows took well over a gigabyte; made and written block by block, the
    # run needs what the interpreter and its libraries need.
    format = "parquet" if PARQUET == "parquet" else "oem"
    process = subprocess.Popen(
        [
            *TOOL,
            EXAMPLES,
            "--sat",
            "25544",
            "--step",
            "1",
            "--duration",
            "33333.3",
            "--format",
            format,
        ],
        cwd=ROOT,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    _, wait_status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(wait_status)
    assert (process.returncode, process.stderr.read()) == (0, b"")
    assert usage.ru_maxrss < 400 * 1024  # kilobytes


@pytest.mark.parametrize("link", ["same", "symlink", "hardlink"])
def test_an_output_that_is_an_input_is_refused(tmp_path, capsys, link):
    source = tmp_path / "sets.tle"
    source.write_bytes(EXAMPLES.read_bytes())
    target = source
    if link == "symlink":
        target = tmp_path / "link.csv"
        target.symlink_to(source)
    elif link == "hardlink":
        target = tmp_path / "link.csv"
        os.link(source, target)
    status, out, err = run_tool(capsys, source, "-o", target)
    assert (status, out) == (1, "")
    assert err == f"vantorel-sgp4: error: the output {target} is the input file {source}\n"
    assert source.read_bytes() == EXAMPLES.read_bytes()


# ---------------------------------------------------------------------------
# Diagnostics: one line each, on standard error only


def _close_stderr() -> None:
    os.close(2)


def _close_stdout() -> None:
    os.close(1)


@pytest.mark.parametrize(
    "args, status, diagnostic",
    [
        # A warning: UTC before 1960.
        (
            ["--sat", "25544", "--start", "1959-06-01T00:00:00", "--duration", "2"],
            0,
            "vantorel-sgp4: warning: UTC is not defined before 1960-01-01: TAI-UTC is taken "
            "as 0 s there\n",
        ),
        # Warnings and an error: no instant with a state.
        (
            [
                "--sat",
                "25544",
                "--start",
                "3950-01-01T00:00:00",
                "--duration",
                "1",
                "--format",
                "oem",
            ],
            1,
            "vantorel-sgp4: warning: ISS (ZARYA) (25544): none of its 2 instants has a state; "
            "no OEM segment written\n"
            "vantorel-sgp4: error: no element set has a state at any of its instants; "
            "no OEM written\n",
        ),
        (["--sat", "HUBBLE"], 1, "vantorel-sgp4: error: no element set matches --sat 'HUBBLE'\n"),
    ],
)
def test_diagnostics_never_reach_standard_output(args, status, diagnostic):
    shown = run_process(EXAMPLES, *args)
    assert (shown.returncode, shown.stderr) == (status, diagnostic)
    hidden = run_process(EXAMPLES, *args, preexec=_close_stderr)
    assert (hidden.returncode, hidden.stdout) == (status, shown.stdout)


@pytest.mark.parametrize("format", FORMATS)
def test_closed_standard_output_is_a_one_line_error(format):
    process = run_process(EXAMPLES, "--sat", "25544", "--format", format, preexec=_close_stdout)
    assert process.returncode == 2
    assert process.stderr == "vantorel-sgp4: error: standard output is closed; give -o FILE\n"


@pytest.mark.address_space_limit
def test_memory_limit_is_a_one_line_error(tmp_path):
    # The limit is set once the tool is imported: a little more than the
    # process has, far less than reading a catalogue of 3,000 sets needs.
    script = f"""
import re, resource, sys
from vantorel.cli import main
size = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 2**20, size + 2**20))
sys.exit(main([{str(CATALOGUE)!r}, "-o", {str(tmp_path / "out.csv")!r}]))
"""
    process = subprocess.run(
        [sys.executable, "-P", "-c", script], capture_output=True, text=True, timeout=120
    )
    assert (process.returncode, process.stdout) == (2, "")
    assert process.stderr.splitlines()[-1] == "vantorel-sgp4: error: out of memory"
    assert all(line.startswith("vantorel-sgp4: ") for line in process.stderr.splitlines())
    assert folder_listing(tmp_path) == []


def test_a_start_before_1960_warns_in_one_line(capsys):
    status, out, err = run_tool(
        capsys, EXAMPLES, "--sat", "25544", "--start", "1959-06-01T00:00:00", "--duration", "10"
    )
    assert status == 0 and len(out.splitlines()) == 12
    assert err == (
        "vantorel-sgp4: warning: UTC is not defined before 1960-01-01: TAI-UTC is taken as 0 s "
        "there\n"
    )


# ---------------------------------------------------------------------------
# OEM that an independent reader accepts


def read_oem(path: Path):
    """Segments of an OEM as the PyPI reader sees them: (metadata, epochs as
    ISO text, positions km, velocities km/s)."""
    oem = pytest.importorskip("oem")
    message = oem.OrbitEphemerisMessage.open(str(path))
    segments = []
    for segment in message.segments:
        states = list(segment.states)
        segments.append(
            (
                segment.metadata,
                [state.epoch.utc.isot for state in states],
                np.array([state.position for state in states]),
                np.array([state.velocity for state in states]),
            )
        )
    return segments


def test_one_file_per_object_each_read_by_an_independent_reader(tmp_path, capsys):
    status, _, err = run_tool(
        capsys,
        EXAMPLES,
        "--duration",
        60,
        "--step",
        600,
        "--format",
        "oem",
        "-o",
        tmp_path / "{name}.oem",
    )
    assert (status, err) == (0, "")
    # Names made safe as file names: blanks and the slash become '_'.
    assert folder_listing(tmp_path) == [
        "CZ-3B_R_B.oem",
        "GOES_16.oem",
        "GPS_BIIF-12_(PRN_32).oem",
        "ISS_(ZARYA).oem",
        "MOLNIYA_1-91.oem",
        "NOAA_20_(JPSS-1).oem",
    ]
    for tle in TLE.from_file(EXAMPLES):
        safe_name = "_".join(tle.name.replace("/", "_").split())
        [(meta, epochs, r_km, v_km_s)] = read_oem(tmp_path / f"{safe_name}.oem")
        assert meta["OBJECT_NAME"] == tle.name
        r, v = states_at(grid(tle, 7, 600), tle)
        assert len(epochs) == 7
        assert np.array_equal(r_km, r / 1000.0) and np.array_equal(v_km_s, v / 1000.0)


@pytest.mark.parametrize("start", [None, "2026-12-21T06:00:00"])
def test_a_history_of_one_object_switches_set_at_the_later_epoch(tmp_path, capsys, start):
    sets_path = tmp_path / "history.tle"
    # The later set first: the segments follow the epochs, not the file.
    sets_path.write_text(
        f"ISS (ZARYA)\n{ISS_LATER_LINE1}\n{ISS_LINE2}\nISS (ZARYA)\n{ISS_LINE1}\n{ISS_LINE2}\n"
    )
    later, earlier = TLE.from_file(sets_path)
    out_path = tmp_path / "iss.oem"
    args = [sets_path, "--duration", 1440, "--step", 600, "--format", "oem", "-o", out_path]
    if start is not None:
        args += ["--start", start]
    status, _, err = run_tool(capsys, *args)
    assert (status, err) == (0, "")
    (_, epochs_1, r1_km, _), (_, epochs_2, r2_km, _) = read_oem(out_path)

    first = earlier.epoch if start is None else Time(start, format="isot", scale="utc")
    # Instants of the earlier set's grid before the later epoch (half a day
    # after the first epoch, or 18:25:40.104 after the common start).
    before = 72 if start is None else 111
    r, _ = states_at(grid(earlier, before, 600, first), earlier)
    assert np.array_equal(r1_km, r / 1000.0)
    if start is None:
        # The later set's own grid, from its epoch, for a day.
        times_2 = grid(later, 145, 600)
    else:
        # The rest of the common grid (each instant counted from its start).
        times_2 = grid(later, 145, 600, first)[before:]
    r, _ = states_at(times_2, later)
    assert np.array_equal(r2_km, r / 1000.0)
    assert epochs_1[-1] < later.epoch.isot[0] <= epochs_2[0]


@pytest.mark.parametrize(
    "sets, output, message",
    [
        (
            "examples",
            None,
            "an OEM holds one object and the sets are of 6: give -o a pattern with "
            "{catalog_number} or {name}, or an output folder",
        ),
        (
            "examples",
            "{tmp}/all.oem",
            "an OEM holds one object and the sets are of 6: give -o a pattern with "
            "{catalog_number} or {name}, or an output folder",
        ),
        (
            "namesakes",
            "{tmp}/{name}.oem",
            "ISS (ZARYA) (25545) and ISS (ZARYA) (25544) would both be written to "
            "{tmp}/ISS_(ZARYA).oem; use {catalog_number} in -o",
        ),
    ],
)
def test_several_objects_need_a_file_each(tmp_path, capsys, sets, output, message):
    namesakes = tmp_path / "namesakes.tle"
    namesakes.write_text(
        f"ISS (ZARYA)\n{OTHER_LINE1}\n{OTHER_LINE2}\nISS (ZARYA)\n{ISS_LINE1}\n{ISS_LINE2}\n"
    )
    source = EXAMPLES if sets == "examples" else namesakes
    args = [source, "--duration", 0, "--format", "oem"]
    if output is not None:
        args += ["-o", output.replace("{tmp}", str(tmp_path))]
    status, out, err = run_tool(capsys, *args)
    assert (status, out) == (2, "")
    assert err == f"vantorel-sgp4: error: {message.replace('{tmp}', str(tmp_path))}\n"
    assert folder_listing(tmp_path) == ["namesakes.tle"]


def test_an_object_without_any_state_gets_no_file(monkeypatch, tmp_path, capsys):
    propagate_sets = propagation.propagate_sets

    def goes_without_states(times, sets, out, threads, precision):
        r, v, status = propagate_sets(times, sets, out, threads, precision)
        for k, element_set in enumerate(sets):
            if element_set.catalog_number == "41866":
                r[k], v[k], status[k] = np.nan, np.nan, Status.NO_PLACE_IN_TIME
        return r, v, status

    monkeypatch.setattr(propagation, "propagate_sets", goes_without_states)
    status, _, err = run_tool(
        capsys,
        EXAMPLES,
        "--sat",
        "41866",
        "--sat",
        "25544",
        "--duration",
        1,
        "--format",
        "oem",
        "-o",
        tmp_path / "{catalog_number}.oem",
    )
    assert (status, err) == (
        0,
        "vantorel-sgp4: warning: GOES 16 (41866): none of its 2 instants has a state; "
        "no OEM segment written\n",
    )
    assert folder_listing(tmp_path) == ["25544.oem"]


@pytest.mark.parametrize(
    "sat, output, files",
    [
        ([], "{tmp}", [f"{tle.catalog_number}.oem" for tle in TLE.from_file(EXAMPLES)]),
        ([], "{tmp}/", [f"{tle.catalog_number}.oem" for tle in TLE.from_file(EXAMPLES)]),
        # One object: the pattern is filled in too.
        (["25544"], "{tmp}/{catalog_number}-{name}.oem", ["25544-ISS_(ZARYA).oem"]),
        (["25544"], "{tmp}", ["25544.oem"]),
    ],
)
def test_patterns_and_folders_name_the_files(tmp_path, capsys, sat, output, files):
    args = [
        EXAMPLES,
        "--duration",
        0,
        "--format",
        "oem",
        "-o",
        output.replace("{tmp}", str(tmp_path)),
    ]
    for key in sat:
        args += ["--sat", key]
    assert run_tool(capsys, *args)[0] == 0
    assert folder_listing(tmp_path) == sorted(files)


@pytest.mark.parametrize(
    "start, step, expected",
    [
        # Across the leap second at the end of 2016.
        (
            "2016-12-31T23:59:59.500001",
            "0.25",
            [
                "2016-12-31T23:59:59.500001",
                "2016-12-31T23:59:59.750001",
                "2016-12-31T23:59:60.000001",
                "2016-12-31T23:59:60.250001",
                "2016-12-31T23:59:60.500001",
                "2016-12-31T23:59:60.750001",
                "2017-01-01T00:00:00.000001",
            ],
        ),
        # Beyond the nanosecond range of datetime64 (1678-2262).
        (
            "2300-01-01T00:00:00.000001",
            "30",
            ["2300-01-01T00:00:00.000001", "2300-01-01T00:00:30.000001"],
        ),
    ],
)
@pytest.mark.filterwarnings("ignore:ERFA function")
def test_oem_epochs_keep_their_microseconds(tmp_path, capsys, start, step, expected):
    duration = (len(expected) - 1) * float(step) / 60.0
    out_path = tmp_path / "out.oem"
    status, _, _ = run_tool(
        capsys,
        EXAMPLES,
        "--sat",
        "41866",
        "--start",
        start,
        "--duration",
        repr(duration),
        "--step",
        step,
        "--format",
        "oem",
        "-o",
        out_path,
    )
    assert status == 0
    data = [line.split()[0] for line in out_path.read_text().splitlines() if line[:1].isdigit()]
    assert data == expected
    [(meta, epochs, _, _)] = read_oem(out_path)
    assert (meta["START_TIME"], meta["STOP_TIME"]) == (expected[0], expected[-1])


def test_microsecond_texts_agree_with_datetime64():
    # Two independent routes to the same texts, away from leap seconds.
    start = Time("2026-03-01T23:59:59.9999996", format="isot", scale="utc")
    times = start + np.arange(2000) * np.timedelta64(1_000_123_457, "ns")
    assert ephemeris_columns.microsecond_texts(times) == ephemeris_columns.iso_times(times, 6)


# ---------------------------------------------------------------------------
# Parquet


def test_parquet_holds_the_csv_columns_with_utc_timestamps(tmp_path, capsys):
    parquet = pytest.importorskip("pyarrow.parquet")
    out_path = tmp_path / "out.parquet"
    status, _, err = run_tool(
        capsys, EXAMPLES, "--duration", 60, "--step", 600, "--format", "parquet", "-o", out_path
    )
    assert (status, err) == (0, "")
    table = parquet.read_table(out_path)
    assert table.column_names == list(cli.csv_writer.COLUMNS)
    assert str(table.schema.field("catalog_number").type) == "string"
    assert str(table.schema.field("time_utc").type) == "timestamp[us, tz=UTC]"
    columns = table.to_pydict()
    for index, tle in enumerate(TLE.from_file(EXAMPLES)):
        rows = slice(7 * index, 7 * (index + 1))
        assert set(columns["catalog_number"][rows]) == {tle.catalog_number}
        times = grid(tle, 7, 600)
        expected_us = (times.datetime64.astype("datetime64[ns]").astype(np.int64) + 500) // 1000
        got = np.array(table.column("time_utc").cast("int64").to_pylist()[rows])
        assert np.array_equal(got, expected_us)
        r, v = states_at(times, tle)
        values = np.column_stack([columns[name][rows] for name in cli.csv_writer.COLUMNS[4:]])
        assert np.array_equal(values, np.hstack([r, v]))


@pytest.mark.parametrize(
    "args, status, message",
    [
        (
            ["--start", "2016-12-31T23:59:00", "--duration", "2"],
            1,
            "the instant 2016-12-31T23:59:60.000000 lies in a leap second, which a UTC timestamp "
            "cannot hold; use --format csv or oem",
        ),
        (
            ["--duration", "2", "--pyarrow-missing"],
            2,
            "--format parquet needs pyarrow, which is not installed: pip install 'vantorel[parquet]'",
        ),
    ],
)
def test_parquet_refusals(monkeypatch, tmp_path, capsys, args, status, message):
    if "--pyarrow-missing" not in args:
        pytest.importorskip("pyarrow")
    else:
        args = [arg for arg in args if arg != "--pyarrow-missing"]
        monkeypatch.setitem(sys.modules, "pyarrow", None)
        monkeypatch.setitem(sys.modules, "pyarrow.parquet", None)
    out_path = tmp_path / "out.parquet"
    got_status, out, err = run_tool(
        capsys, EXAMPLES, "--sat", "25544", *args, "--format", "parquet", "-o", out_path
    )
    assert (got_status, out, err) == (status, "", f"vantorel-sgp4: error: {message}\n")
    assert folder_listing(tmp_path) == []


# ---------------------------------------------------------------------------
# Blocks and threads


def _without_creation_date(text: str) -> str:
    return "".join(line for line in text.splitlines(True) if not line.startswith("CREATION_DATE"))


@pytest.mark.parametrize(
    "args",
    [
        ["--duration", 100, "--step", 60],
        ["--start", "2026-12-22T00:00:00", "--duration", 100, "--step", 60],
        ["--sat", "25544", "--duration", 100, "--step", 7, "--format", "oem"],
        ["{history}", "--duration", 1440, "--step", 300, "--format", "oem"],
    ],
)
def test_output_is_the_same_whatever_the_blocks_and_threads(monkeypatch, tmp_path, capsys, args):
    history = tmp_path / "history.tle"
    history.write_text(f"{ISS_LINE1}\n{ISS_LINE2}\n{ISS_LATER_LINE1}\n{ISS_LINE2}\n")
    if args[0] == "{history}":
        args = [history, *args[1:]]
    else:
        args = [EXAMPLES, *args]
    outputs = []
    for block_states, threads in [(None, None), (7, 1), (1, 3), (1000, 2)]:
        if block_states is not None:
            monkeypatch.setattr(propagation, "BLOCK_STATES", block_states)
        thread_args = [] if threads is None else ["--threads", threads]
        status, out, err = run_tool(capsys, *args, *thread_args)
        assert (status, err) == (0, "")
        outputs.append(_without_creation_date(out))
    assert len(outputs[0].splitlines()) > 10
    assert outputs[1:] == outputs[:1] * 3


def test_csv_rows_without_a_state_across_blocks(monkeypatch, capsys):
    # Rows of instants beyond the model's range, each its own block.
    monkeypatch.setattr(propagation, "BLOCK_STATES", 2)
    status, out, _ = run_tool(
        capsys, EXAMPLES, "--sat", "25544", "--start", "3950-01-01T00:00:00", "--duration", 4
    )
    assert status == 0
    rows = list(csv.reader(io.StringIO(out)))[1:]
    assert len(rows) == 5 and all(row[4:] == ["nan"] * 6 for row in rows)


# ---------------------------------------------------------------------------
# Subcommands


@pytest.mark.parametrize("name", ["passes", "plot"])
def test_subcommands_go_to_their_modules(monkeypatch, capsys, name):
    calls = []
    fake = types.ModuleType(f"vantorel.cli.{name}_command")
    setattr(fake, f"{name}_main", lambda argv: calls.append(argv) or 3)
    monkeypatch.setitem(sys.modules, f"vantorel.cli.{name}_command", fake)
    assert run_tool(capsys, name, "sets.tle", "--station", "1,2,3") == (3, "", "")
    assert calls == [["sets.tle", "--station", "1,2,3"]]


@pytest.mark.parametrize("name", ["passes", "plot"])
def test_a_missing_subcommand_is_a_one_line_error(monkeypatch, capsys, name):
    monkeypatch.setitem(sys.modules, f"vantorel.cli.{name}_command", None)
    assert run_tool(capsys, name, "sets.tle") == (
        2,
        "",
        f"vantorel-sgp4: error: the {name} subcommand is not available in this installation\n",
    )


# ---------------------------------------------------------------------------
# Frames


@pytest.mark.parametrize("frame", ["itrs", "gcrs", "geodetic"])
def test_frame_columns_are_the_frames_api_on_the_propagated_states(capsys, frame):
    frames = pytest.importorskip("vantorel.frames")
    status, out, err = run_tool(
        capsys,
        EXAMPLES,
        "--sat",
        "25544",
        "--sat",
        "25485",
        "--duration",
        60,
        "--step",
        600,
        "--frame",
        frame,
    )
    assert status == 0
    # Without Earth orientation data: a warning in one line (once a process).
    lines = err.splitlines()
    assert len(lines) <= 1
    assert all(line.startswith("vantorel-sgp4: warning: no Earth orientation") for line in lines)
    rows = list(csv.reader(io.StringIO(out)))
    chosen = [tle for tle in TLE.from_file(EXAMPLES) if tle.catalog_number in ("25544", "25485")]
    for index, tle in enumerate(chosen):
        times = grid(tle, 7, 600)
        r, v = states_at(times, tle)
        if frame == "geodetic":
            r_itrs, _ = frames.teme_to_itrs(times, r)
            expected = np.column_stack(frames.itrs_to_geodetic(r_itrs))
        else:
            convert = frames.teme_to_itrs if frame == "itrs" else frames.teme_to_gcrs
            expected = np.hstack(convert(times, r, v))
        values = np.array(
            [[float(x) for x in row[4:]] for row in rows[1 + 7 * index : 8 + 7 * index]]
        )
        assert np.array_equal(values, expected)
    columns = (
        ["lat_deg", "lon_deg", "height_m"]
        if frame == "geodetic"
        else ["x_m", "y_m", "z_m", "vx_m_s", "vy_m_s", "vz_m_s"]
    )
    assert rows[0] == ["name", "catalog_number", "object_id", "time_utc", *columns]


def test_earth_orientation_from_astropy_needs_astropy(monkeypatch, capsys):
    pytest.importorskip("vantorel.frames")
    for name in ("astropy", "astropy.utils", "astropy.utils.iers"):
        monkeypatch.setitem(sys.modules, name, None)
    args = [EXAMPLES, "--sat", "25544", "--frame", "itrs", "--eop", "astropy", "--duration", 1]
    assert run_tool(capsys, *args) == (
        2,
        "",
        "vantorel-sgp4: error: --eop astropy needs astropy, which is not installed: "
        "pip install astropy\n",
    )


@pytest.mark.filterwarnings("ignore::UserWarning")
def test_oem_names_the_output_frame(tmp_path, capsys):
    pytest.importorskip("vantorel.frames")
    out_path = tmp_path / "iss.oem"
    args = [EXAMPLES, "--sat", "25544", "--duration", 10, "--format", "oem", "-o", out_path]
    assert run_tool(capsys, *args, "--frame", "gcrs")[0] == 0
    [(meta, epochs, _, _)] = read_oem(out_path)
    assert (meta["REF_FRAME"], len(epochs)) == ("GCRF", 11)
    assert run_tool(capsys, *args, "--frame", "geodetic") == (
        2,
        "",
        "vantorel-sgp4: error: --frame geodetic has no Cartesian states for an OEM; use "
        "--format csv or parquet\n",
    )


# ---------------------------------------------------------------------------
# On a Dask scheduler

CLUSTER_GRID = ["--start", "2026-12-22T00:00:00", "--duration", 60, "--step", 600]


def _common_grid_states() -> tuple[list[TLE], np.ndarray, np.ndarray]:
    sets = TLE.from_file(EXAMPLES)
    times = Time("2026-12-22T00:00:00", format="isot", scale="utc") + np.arange(7) * np.timedelta64(
        600, "s"
    )
    states = [states_at(times, tle) for tle in sets]
    return sets, np.array([r for r, _ in states]), np.array([v for _, v in states])


def test_zarr_through_dask_holds_every_state(tmp_path, capsys):
    pytest.importorskip("distributed")
    zarr = pytest.importorskip("zarr")
    out_path = tmp_path / "out.zarr"
    status, out, _ = run_tool(capsys, EXAMPLES, *CLUSTER_GRID, "--format", "zarr", "-o", out_path)
    assert (status, out) == (0, "")
    group = zarr.open_group(str(out_path), mode="r")
    sets, r, v = _common_grid_states()
    assert [str(n) for n in group["catalog_number"][:]] == [tle.catalog_number for tle in sets]
    for k, name in enumerate(("x_m", "y_m", "z_m")):
        assert np.array_equal(group[name][:], r[:, :, k])
    for k, name in enumerate(("vx_m_s", "vy_m_s", "vz_m_s")):
        assert np.array_equal(group[name][:], v[:, :, k])


def test_parquet_from_a_local_cluster_holds_every_state(tmp_path):
    pytest.importorskip("distributed")
    pytest.importorskip("vantorel.propagators.analytical.sgp4.dask")
    parquet = pytest.importorskip("pyarrow.parquet")
    out_path = tmp_path / "out"
    process = run_process(
        EXAMPLES,
        *CLUSTER_GRID,
        "--format",
        "parquet",
        "--scheduler",
        "local:2",
        "-o",
        out_path,
        timeout=300,
    )
    assert (process.returncode, process.stdout) == (0, ""), process.stderr
    table = parquet.read_table(out_path)
    columns = table.to_pydict()
    microseconds = table.column("time_utc").cast("int64").to_pylist()
    rows = {key: row for row, key in enumerate(zip(columns["catalog_number"], microseconds))}
    sets, r, v = _common_grid_states()
    assert len(rows) == table.num_rows == len(sets) * 7
    start_us = int(np.datetime64("2026-12-22T00:00:00", "us").astype(np.int64))
    for s, tle in enumerate(sets):
        for n in range(7):
            row = rows[(tle.catalog_number, start_us + n * 600_000_000)]
            got = [
                columns[name][row] for name in ("x_m", "y_m", "z_m", "vx_m_s", "vy_m_s", "vz_m_s")
            ]
            assert got == [*r[s, n], *v[s, n]]


@pytest.mark.parametrize(
    "args, status, message",
    [
        (
            ["--scheduler", "local:1", *CLUSTER_GRID, "-o", "{tmp}/out"],
            2,
            "--scheduler local:1 writes --format parquet or zarr, not csv",
        ),
        (
            ["--format", "zarr", *CLUSTER_GRID],
            2,
            "--format zarr writes an output folder: give -o FOLDER",
        ),
        (
            ["--format", "zarr", "--duration", "60", "-o", "{tmp}/out"],
            2,
            "--format zarr needs --start: every set runs over the same instants",
        ),
        (
            ["--format", "zarr", *CLUSTER_GRID, "-o", "{tmp}"],
            1,
            "the input file {tmp}/sets.tle is inside the output folder {tmp}",
        ),
        # A folder that is not an earlier output is never replaced.
        (
            ["--format", "zarr", *CLUSTER_GRID, "-o", "{tmp}/notes"],
            1,
            "cannot write {tmp}/notes: {tmp}/notes exists and is not an output of "
            "write_catalog: it is left as it is (give a new path, or remove it first)",
        ),
        (
            ["--format", "zarr", *CLUSTER_GRID, "-o", ""],
            2,
            "-o needs a file or folder name, not an empty one",
        ),
        *[
            (
                ["--scheduler", address, *CLUSTER_GRID, "--format", "zarr", "-o", "{tmp}/out"],
                2,
                f"argument --scheduler: not {wanted}: '{address}' (see vantorel-sgp4 --help)",
            )
            for address, wanted in [
                ("", "a scheduler address (tcp://host:8786) or local:N"),
                ("tcp://host", "a scheduler address (tcp://host:8786) or local:N"),
                ("local:0", "local:N with N at least 1 worker process"),
                ("local:two", "local:N with N at least 1 worker process"),
            ]
        ],
    ],
)
def test_cluster_runs_refused(monkeypatch, tmp_path, capsys, args, status, message):
    pytest.importorskip("distributed")
    sets_path = tmp_path / "sets.tle"
    sets_path.write_bytes(EXAMPLES.read_bytes())
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "keep.txt").write_text("mine\n")
    monkeypatch.chdir(tmp_path)
    got = run_tool(capsys, sets_path, *[str(a).replace("{tmp}", str(tmp_path)) for a in args])
    assert got == (status, "", f"vantorel-sgp4: error: {message.replace('{tmp}', str(tmp_path))}\n")
    assert folder_listing(tmp_path) == ["notes", "sets.tle"]
    assert (tmp_path / "notes" / "keep.txt").read_text() == "mine\n"
