"""The screen subcommand of vantorel-sgp4: what it writes in each format
(read back by independent readers) and how it refuses bad command lines."""

from __future__ import annotations

import csv
import io
from pathlib import Path

import numpy as np
import pytest

from vantorel.conjunctions import screen
from vantorel.propagators.analytical.sgp4 import TLE
from vantorel.propagators.analytical.sgp4.cli import main

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "catalogue.tle"
START, STOP = "2026-12-25T00:00:00", "2026-12-25T08:00:00"
THRESHOLD_KM = 25.0


@pytest.fixture(scope="module")
def catalogue_file(tmp_path_factory):
    """The first 600 sets of the example catalogue, with their names."""
    path = tmp_path_factory.mktemp("screen") / "sets.tle"
    path.write_text("".join(EXAMPLES.read_text().splitlines(keepends=True)[: 3 * 600]))
    return path


@pytest.fixture(scope="module")
def expected(catalogue_file):
    sets = TLE.from_file(catalogue_file)
    return sets, screen(sets, START, STOP, threshold_m=THRESHOLD_KM * 1000.0, on_refused="skip")


def run(capsys, *arguments):
    status = main(["screen", *(str(a) for a in arguments)])
    out, err = capsys.readouterr()
    return status, out, err


def window(catalogue_file):
    return [catalogue_file, "--start", START, "--stop", STOP, "--threshold-km", THRESHOLD_KM]


def test_the_table_lists_every_event(capsys, catalogue_file, expected):
    sets, table = expected
    status, out, err = run(capsys, *window(catalogue_file))
    assert status == 0 and err == ""
    lines = out.splitlines()
    assert len(table) > 3 and len(lines) == len(table) + 2
    assert lines[-1] == f"{len(table)} conjunctions below {THRESHOLD_KM:g} km"
    for line, event in zip(lines[1:], table):
        assert line.startswith(event.tca.isot[0])
        assert f"({sets[event.first].catalog_number})" in line
        assert f"{event.miss_distance_m / 1000:10.3f}" in line


def test_csv_holds_the_events_to_the_last_bit(capsys, tmp_path, catalogue_file, expected):
    sets, table = expected
    target = tmp_path / "events.csv"
    status, _, _ = run(capsys, *window(catalogue_file), "--format", "csv", "-o", target)
    assert status == 0
    rows = list(csv.DictReader(io.StringIO(target.read_text())))
    assert [row["tca_utc"] for row in rows] == list(table.tca.isot)
    assert [row["first_catalog_number"] for row in rows] == [
        sets[k].catalog_number for k in table.first
    ]
    np.testing.assert_array_equal(
        [float(r["miss_distance_m"]) for r in rows], table.miss_distance_m
    )
    np.testing.assert_array_equal(
        [float(r["relative_velocity_n_m_s"]) for r in rows], table.relative_velocity_rtn_m_s[:, 2]
    )


def test_parquet_is_read_by_pyarrow(capsys, tmp_path, catalogue_file, expected):
    parquet = pytest.importorskip("pyarrow.parquet")
    sets, table = expected
    target = tmp_path / "events.parquet"
    assert run(capsys, *window(catalogue_file), "--format", "parquet", "-o", target)[0] == 0
    read = parquet.read_table(target)
    assert read.column("miss_distance_m").to_pylist() == table.miss_distance_m.tolist()
    assert read.column("second_catalog_number").to_pylist() == [
        sets[k].catalog_number for k in table.second
    ]


@pytest.mark.parametrize("encoding", ["kvn", "xml"])
def test_cdm_files_are_read_by_ccsds_ndm(capsys, tmp_path, catalogue_file, expected, encoding):
    ndm_io = pytest.importorskip("ccsds_ndm.ndm_io", reason="ccsds-ndm (test extra) missing")
    _, table = expected
    status, _, err = run(
        capsys,
        *window(catalogue_file),
        "--format",
        "cdm",
        "--cdm-encoding",
        encoding,
        "-o",
        tmp_path,
    )
    assert status == 0, err
    files = sorted(tmp_path.glob(f"cdm-*.{encoding}"))
    assert len(files) == len(table)
    for path, event in zip(files, table):
        message = ndm_io.NdmIo().from_string(path.read_text())
        assert type(message).__name__ == "Cdm"
        miss = message.body.relative_metadata_data.miss_distance
        assert float(getattr(miss, "value", miss)) == event.miss_distance_m


def test_primary_screens_one_satellite_against_all(capsys, tmp_path, catalogue_file, expected):
    sets, table = expected
    number = sets[table.first[0]].catalog_number
    target = tmp_path / "events.csv"
    status, _, _ = run(
        capsys, *window(catalogue_file), "--primary", number, "--format", "csv", "-o", target
    )
    assert status == 0
    rows = list(csv.DictReader(io.StringIO(target.read_text())))
    involving = [
        event
        for event in table
        if number in (sets[event.first].catalog_number, sets[event.second].catalog_number)
    ]
    assert len(rows) == len(involving) > 0
    assert all(row["first_catalog_number"] == number for row in rows)


@pytest.mark.parametrize(
    ("arguments", "status", "message"),
    [
        (["--start", START], 2, "--stop"),
        (["--start", START, "--stop", START], 2, "stop after its start"),
        (["--start", START, "--stop", STOP, "--threshold-km", "0"], 2, "positive finite"),
        (["--start", START, "--stop", STOP, "--threshold-km", "nan"], 2, "positive finite"),
        (["--start", START, "--stop", STOP, "--primary", "NO SUCH SAT"], 1, "--primary"),
        (["--start", START, "--stop", STOP, "--format", "cdm"], 2, "-o FOLDER"),
        (["--start", START, "--stop", STOP, "--threads", "0"], 2, "threads"),
    ],
)
def test_bad_command_lines_get_one_line_and_their_status(
    capsys, catalogue_file, arguments, status, message
):
    got, out, err = run(capsys, catalogue_file, *arguments)
    assert got == status and out == ""
    assert err.count("\n") == 1 and message in err and err.startswith("vantorel-sgp4: error:")


def test_an_output_that_cannot_be_written_leaves_nothing(capsys, tmp_path, catalogue_file):
    target = tmp_path / "missing-folder" / "events.csv"
    status, _, err = run(capsys, *window(catalogue_file), "--format", "csv", "-o", target)
    assert status == 1 and "events.csv" in err
    assert not target.parent.exists()
