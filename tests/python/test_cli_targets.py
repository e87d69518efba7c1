"""Where the tool's commands write: never over an input, through a symbolic
link to its file (the link kept), to a FIFO as a stream, several OEM files
all or none; and the one-line errors of passes and plot for spans, stations
and pictures they cannot make."""

from __future__ import annotations

import os
import stat
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import cli
from vantorel.propagators.analytical.sgp4.cli import output

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples" / "satellites.tle"
ISS_ONLY = ["--sat", "25544"]


def run_tool(capsys, *args: object) -> tuple[int, str, str]:
    status = cli.main([str(arg) for arg in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.fixture
def sets(tmp_path) -> Path:
    path = tmp_path / "sets.tle"
    path.write_bytes(EXAMPLES.read_bytes())
    return path


def _plot_available() -> bool:
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return False
    return True


needs_matplotlib = pytest.mark.skipif(not _plot_available(), reason="matplotlib is not installed")


# ---------------------------------------------------------------------------
# An output that is an input


@pytest.mark.parametrize(
    ("command", "status", "message"),
    [
        (["passes", "{sets}", "--station", "51.5,0,0", "-o", "{sets}"], 1, "is the input file"),
        (["passes", "{sets}", "--station", "51.5,0,0", "-o", "{link}"], 1, "is the input file"),
        (["plot", "{sets}", *ISS_ONLY, "--ground-track", "{sets}"], 1, "is the input file"),
        (["plot", "{sets}", *ISS_ONLY, "--altitude", "{link}"], 1, "is the input file"),
        (
            ["plot", "{sets}", *ISS_ONLY, "--ground-track", "{png}", "--altitude", "{png}"],
            2,
            "are the same output file",
        ),
    ],
)
def test_no_command_writes_over_its_input(tmp_path, capsys, sets, command, status, message):
    if command[0] == "plot" and not _plot_available():
        pytest.skip("matplotlib is not installed")
    link = tmp_path / "link.png"
    link.symlink_to(sets)
    names = {"sets": sets, "link": link, "png": tmp_path / "a.png"}
    got, out, err = run_tool(capsys, *(part.format(**names) for part in command))
    assert (got, out) == (status, "")
    assert message in err and err.count("\n") == 1
    assert sets.read_bytes() == EXAMPLES.read_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.png", "sets.tle"]


# ---------------------------------------------------------------------------
# Symbolic links and FIFOs


COMMANDS = {
    "csv": lambda target: [str(EXAMPLES), *ISS_ONLY, "--duration", "30", "-o", str(target)],
    "oem": lambda target: [
        str(EXAMPLES), *ISS_ONLY, "--duration", "30", "--format", "oem", "-o", str(target)
    ],
    "passes": lambda target: [
        "passes", str(EXAMPLES), "--station", "51.5,0,0", "--start", "2026-12-21T12:00:00",
        "-o", str(target),
    ],
}  # fmt: skip


def _expected(tmp_path, capsys, command: str) -> str:
    plain = tmp_path / f"plain.{command}"
    status, _, _ = run_tool(capsys, *COMMANDS[command](plain))
    assert status == 0
    text = plain.read_text()
    plain.unlink()
    return text


def _without_creation_date(text: str) -> str:
    return "\n".join(line for line in text.splitlines() if not line.startswith("CREATION_DATE"))


@pytest.mark.parametrize("command", list(COMMANDS))
def test_a_symbolic_link_is_written_through_and_kept(tmp_path, capsys, command):
    expected = _expected(tmp_path, capsys, command)
    (tmp_path / "real").mkdir()
    real = tmp_path / "real" / "ephemeris.txt"
    real.write_text("old\n")
    os.chmod(real, 0o640)
    link = tmp_path / "out"
    link.symlink_to(real)
    status, _, err = run_tool(capsys, *COMMANDS[command](link))
    assert (status, err) == (0, "")
    assert link.is_symlink() and os.readlink(link) == str(real)
    assert _without_creation_date(real.read_text()) == _without_creation_date(expected)
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    # The temporary file was made beside the link's file, and is gone.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "real"]
    assert [p.name for p in (tmp_path / "real").iterdir()] == ["ephemeris.txt"]


@needs_matplotlib
def test_a_picture_through_a_symbolic_link_keeps_the_link(tmp_path, capsys):
    real = tmp_path / "picture.png"
    real.write_bytes(b"old")
    link = tmp_path / "track.png"
    link.symlink_to(real)
    status, _, err = run_tool(
        capsys, "plot", EXAMPLES, *ISS_ONLY, "--duration", "90", "--ground-track", link
    )
    assert (status, err) == (0, "")
    assert link.is_symlink() and real.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def _read_fifo(path: Path, into: list[bytes]) -> threading.Thread:
    def read() -> None:
        with open(path, "rb") as fifo:
            into.append(fifo.read())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return reader


@pytest.mark.parametrize("command", list(COMMANDS))
def test_a_fifo_is_written_as_a_stream_and_stays_a_fifo(tmp_path, capsys, command):
    expected = _expected(tmp_path, capsys, command)
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received: list[bytes] = []
    reader = _read_fifo(fifo, received)
    status, _, err = run_tool(capsys, *COMMANDS[command](fifo))
    reader.join(timeout=60)
    assert (status, err) == (0, "")
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert _without_creation_date(received[0].decode()) == _without_creation_date(expected)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pipe"]


def test_a_device_is_written_as_a_stream_not_replaced(tmp_path, capsys):
    # A terminal device (the far end of a pseudo-terminal) stands for any
    # device, /dev/null included: written to, never replaced by a file.
    tty = pytest.importorskip("tty")
    expected = _expected(tmp_path, capsys, "csv")
    master, slave = os.openpty()
    tty.setraw(slave)
    device = os.ttyname(slave)
    received = bytearray()

    def read() -> None:
        while True:
            try:
                chunk = os.read(master, 1 << 16)
            except OSError:  # the device closed
                return
            if not chunk:
                return
            received.extend(chunk)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        status, _, err = run_tool(capsys, *COMMANDS["csv"](Path(device)))
        assert stat.S_ISCHR(os.stat(device).st_mode)
        os.close(slave)
        reader.join(timeout=30)
    finally:
        os.close(master)
    assert (status, err) == (0, "")
    assert received.decode() == expected


@needs_matplotlib
def test_a_picture_to_a_fifo_is_streamed(tmp_path, capsys):
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    received: list[bytes] = []
    reader = _read_fifo(fifo, received)
    status, _, err = run_tool(
        capsys, "plot", EXAMPLES, *ISS_ONLY, "--duration", "90", "--altitude", fifo
    )
    reader.join(timeout=60)
    assert (status, err) == (0, "")
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and received[0][:4] == b"\x89PNG"


# ---------------------------------------------------------------------------
# Several OEM files: all or none


def test_a_target_that_is_a_folder_stops_the_run_before_any_file_is_replaced(tmp_path, capsys):
    # The ISS's file comes first; the second object's name is a folder.
    (tmp_path / "25544.oem").write_text("old ISS\n")
    (tmp_path / "43013.oem").mkdir()
    status, out, err = run_tool(
        capsys, EXAMPLES, "--format", "oem", "--duration", "10", "-o",
        tmp_path / "{catalog_number}.oem",
    )  # fmt: skip
    assert (status, out) == (1, "")
    assert err == f"vantorel-sgp4: error: cannot write {tmp_path / '43013.oem'}: Is a directory\n"
    assert (tmp_path / "25544.oem").read_text() == "old ISS\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["25544.oem", "43013.oem"]


def test_a_rename_that_fails_puts_back_the_files_already_replaced(tmp_path, capsys, monkeypatch):
    (tmp_path / "25544.oem").write_text("old ISS\n")
    (tmp_path / "41328.oem").write_text("old GPS\n")
    real_replace = os.replace
    calls = []

    def replace(source, target):
        calls.append(target)
        if len(calls) == 3:  # the third file: as if its folder had gone read-only
            raise PermissionError(13, "Permission denied")
        real_replace(source, target)

    monkeypatch.setattr(output.os, "replace", replace)
    status, _, err = run_tool(
        capsys, EXAMPLES, "--format", "oem", "--duration", "10", "-o",
        tmp_path / "{catalog_number}.oem",
    )  # fmt: skip
    monkeypatch.undo()
    assert status == 1 and err.endswith(": Permission denied\n")
    # The two replaced before the failure have their old content again, a
    # new one is removed, and nothing else is left.
    assert (tmp_path / "25544.oem").read_text() == "old ISS\n"
    assert (tmp_path / "41328.oem").read_text() == "old GPS\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["25544.oem", "41328.oem"]


# ---------------------------------------------------------------------------
# One-line errors of passes and plot


@pytest.mark.parametrize(
    ("command", "status", "message"),
    [
        (
            ["passes", EXAMPLES, "--station", "51.5,0,0", "--duration", "1e15"],
            2,
            "--duration 1000000000000000 minutes from 2026-12-21T12:25:40.104 ends beyond "
            "the range of the calendar",
        ),
        (
            ["plot", EXAMPLES, *ISS_ONLY, "--duration", "1e15", "--altitude", "a.png"],
            2,
            "ends beyond the range of the calendar",
        ),
        (
            ["plot", EXAMPLES, *ISS_ONLY, "--altitude", "a.xyz"],
            2,
            "a.xyz: matplotlib writes no .xyz pictures; give a name ending in one of",
        ),
        (
            ["plot", EXAMPLES, *ISS_ONLY, "--step", "0.001", "--altitude", "a.png"],
            2,
            "a plot of 8.64e+07 samples (--step 0.001 s over 86400 s) is more than the "
            "5,000,000 a picture is drawn from",
        ),
    ],
)
def test_spans_and_pictures_that_cannot_be_made_are_one_line_errors(
    tmp_path, capsys, monkeypatch, command, status, message
):
    if command[0] == "plot" and not _plot_available():
        pytest.skip("matplotlib is not installed")
    monkeypatch.chdir(tmp_path)
    got, out, err = run_tool(capsys, *command)
    assert (got, out) == (status, "")
    assert message in err and err.count("\n") == 1, err
    assert list(tmp_path.iterdir()) == []


@needs_matplotlib
def test_a_path_too_large_for_the_renderer_is_a_one_line_error(tmp_path, capsys, monkeypatch):
    from vantorel import plots

    def refuse(*_, **__):
        raise OverflowError("In draw_path: Exceeded cell block limit")

    monkeypatch.setattr(plots, "plot_ground_track", refuse)
    status, _, err = run_tool(
        capsys, "plot", EXAMPLES, *ISS_ONLY, "--ground-track", tmp_path / "t.png"
    )
    assert status == 1
    assert err == (
        f"vantorel-sgp4: error: cannot draw {tmp_path / 't.png'}: In draw_path: Exceeded cell "
        "block limit; use a longer --step or a shorter span\n"
    )


@pytest.mark.parametrize("station", ["-33.9,18.4,0", "-33.9,-18.4,-5", "-.5,0,0"])
def test_a_station_may_start_with_a_minus_sign(capsys, station):
    status, out, err = run_tool(
        capsys, "passes", EXAMPLES, *ISS_ONLY, "--station", station, "--format", "csv"
    )
    assert (status, err) == (0, "")
    assert out.startswith("catalog_number,name,rise_utc")
    # Given with "=", or as a value the parser would take for an option.
    assert run_tool(capsys, "passes", EXAMPLES, *ISS_ONLY, f"--station={station}", "--format",
                    "csv")[1] == out  # fmt: skip


def test_an_option_after_station_is_still_an_option(capsys):
    status, _, err = run_tool(capsys, "passes", EXAMPLES, "--station", "--format", "csv")
    assert status == 2 and "--station: expected one argument" in err


# ---------------------------------------------------------------------------
# Parquet parts from a cluster


def test_a_dead_attempts_temporary_file_is_not_left_among_the_parts(tmp_path, monkeypatch):
    pq = pytest.importorskip("pyarrow.parquet", reason="vantorel[parquet] is not installed")
    vdask = pytest.importorskip("vantorel.propagators.analytical.sgp4.dask")
    from vantorel.propagators.analytical.sgp4 import TLE
    from vantorel.time.time import Time

    sets = TLE.from_file(EXAMPLES)
    times = Time("2026-12-21T12:00:00") + np.arange(20) * np.timedelta64(60, "s")
    write_block = vdask._write_parquet_block

    def killed_first(block, names, instants, out, i, j):
        # What a worker killed mid-write leaves: the start of its temporary
        # file (a Parquet file begins with "PAR1"), before the task ran again.
        stale = os.path.join(out.folder, f"part.{i:05d}.{j:05d}.parquet.999999.partial")
        with open(stale, "wb") as file:
            file.write(b"PAR1")
        return write_block(block, names, instants, out, i, j)

    monkeypatch.setattr(vdask, "_write_parquet_block", killed_first)
    rows = vdask.write_catalog(times, sets, str(tmp_path / "out"), chunks=(3, 10))
    assert rows == len(sets) * 20
    assert sorted(os.listdir(tmp_path / "out")) == [
        f"part.{i:05d}.{j:05d}.parquet" for i in range(2) for j in range(2)
    ]
    assert pq.read_table(tmp_path / "out").num_rows == rows


if __name__ == "__main__":  # pragma: no cover
    sys.exit(pytest.main([os.path.abspath(__file__)]))
