"""OMM files through vantorel-sgp4: read beside TLE files by their content,
--sat by nine-digit catalogue number and OBJECT_ID, and the full catalogue
number and OBJECT_ID in the CSV, OEM and Parquet outputs."""

import csv
import io
import os

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import OMM, cli, propagate

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
TLE_FILE = os.path.join(EXAMPLES, "satellites.tle")


def _omm_file(encoding):
    return os.path.join(EXAMPLES, f"satellites_omm.{encoding}")


def run_tool(capsys, *args):
    status = cli.main([str(arg) for arg in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


def _rows(out):
    return list(csv.DictReader(io.StringIO(out)))


@pytest.mark.parametrize("encoding", ["xml", "kvn", "json", "csv"])
def test_omm_files_read_by_content_beside_tle_files(capsys, tmp_path, encoding):
    # A file name that says nothing: the content tells the encoding.
    renamed = tmp_path / "catalogue.txt"
    renamed.write_bytes(open(_omm_file(encoding), "rb").read())
    args = ["--duration", 60, "--step", 600]
    status, out, err = run_tool(capsys, TLE_FILE, renamed, *args)
    assert (status, err) == (0, "")
    rows = _rows(out)
    assert len(rows) == (6 + 7) * 7
    tle_rows, omm_rows = rows[: 6 * 7], rows[6 * 7 :]
    # The OMMs hold the TLEs' digits: the same satellites, the same states
    # to rounding.
    for tle_row, omm_row in zip(tle_rows, omm_rows[: 6 * 7], strict=True):
        assert (omm_row["name"], omm_row["catalog_number"], omm_row["object_id"]) == (
            tle_row["name"],
            tle_row["catalog_number"],
            tle_row["object_id"],
        )
        assert omm_row["time_utc"] == tle_row["time_utc"]
        difference = [float(omm_row[k]) - float(tle_row[k]) for k in ("x_m", "y_m", "z_m")]
        assert np.linalg.norm(difference) < 1e-3
    nine_digits = omm_rows[6 * 7 :]
    assert {(r["name"], r["catalog_number"], r["object_id"]) for r in nine_digits} == {
        ("LEO DEMO 9", "271234567", "2026-199B")
    }


def test_a_tle_file_whose_name_line_looks_like_xml_stays_a_tle_file(capsys, tmp_path):
    lines = open(TLE_FILE).read().splitlines()[1:3]
    path = tmp_path / "odd.tle"
    path.write_text("\n".join(["<ISS>", *lines]) + "\n")
    status, out, _ = run_tool(capsys, path, "--duration", 0)
    assert status == 0
    assert [row["name"] for row in _rows(out)] == ["<ISS>"]


def test_nine_digit_set_is_the_propagated_one(capsys):
    status, out, _ = run_tool(
        capsys, _omm_file("json"), "--sat", "271234567", "--duration", 30, "--step", 600
    )
    assert status == 0
    rows = _rows(out)
    leo = OMM.from_file(_omm_file("json"))[-1]
    r, _, _ = propagate(leo.epoch + np.arange(4) * np.timedelta64(600, "s"), leo)
    values = np.array([[float(row[k]) for k in ("x_m", "y_m", "z_m")] for row in rows])
    assert np.array_equal(values, r)


@pytest.mark.parametrize(
    ("wanted", "numbers"),
    [
        ("271234567", ["271234567"]),
        ("0271234567", ["271234567"]),
        ("2026-199b", ["271234567"]),
        ("1998-067A", ["25544", "25544"]),  # the TLE and the OMM of the ISS
        ("25544", ["25544", "25544"]),
        ("leo demo 9", ["271234567"]),
    ],
)
def test_sat_by_catalogue_number_object_id_or_name(capsys, wanted, numbers):
    status, out, _ = run_tool(capsys, TLE_FILE, _omm_file("xml"), "--sat", wanted, "--duration", 0)
    assert status == 0
    assert [row["catalog_number"] for row in _rows(out)] == numbers


def test_sat_matches_an_alpha5_tle_by_its_digits(capsys, tmp_path):
    # One object as a TLE (alpha-5 A0001) and as an OMM (100001).
    omm = OMM.from_file(_omm_file("xml"))[0]
    moved = OMM(
        **{
            name: getattr(omm, name)
            for name in ("epoch", "mean_motion", "eccentricity", "inclination", "ra_of_asc_node",
                         "arg_of_pericenter", "mean_anomaly", "bstar", "mean_motion_dot",
                         "object_name", "object_id")
        }
        | {"epoch": "2026-12-21T12:25:40.104192", "norad_cat_id": 100001},
    )  # fmt: skip
    tle = moved.to_tle()
    assert tle.catalog_number == "A0001"
    tle_path = tmp_path / "alpha5.tle"
    tle_path.write_text(f"{tle.name}\n{tle.line1}\n{tle.line2}\n")
    status, out, _ = run_tool(capsys, tle_path, "--sat", "100001", "--duration", 0)
    assert status == 0
    assert [row["catalog_number"] for row in _rows(out)] == ["100001"]


def test_oem_names_the_nine_digit_object(capsys, tmp_path):
    out_path = tmp_path / "leo.oem"
    args = [_omm_file("kvn"), "--sat", "271234567", "--duration", 10, "--format", "oem"]
    status, _, err = run_tool(capsys, *args, "-o", out_path)
    assert (status, err) == (0, "")
    text = out_path.read_text()
    assert "COMMENT catalog number 271234567, element set epoch 2026-12-21T06:14:09" in text
    # As an independent reader sees it: the object and the propagated states.
    oem = pytest.importorskip("oem")
    (segment,) = oem.OrbitEphemerisMessage.open(str(out_path)).segments
    assert (segment.metadata["OBJECT_NAME"], segment.metadata["OBJECT_ID"]) == (
        "LEO DEMO 9",
        "2026-199B",
    )
    states = list(segment.states)
    leo = OMM.from_file(_omm_file("kvn"))[-1]
    r, v, _ = propagate(leo.epoch + np.arange(11) * np.timedelta64(60, "s"), leo)
    np.testing.assert_allclose([s.position for s in states], r / 1e3, rtol=0, atol=1e-9)
    np.testing.assert_allclose([s.velocity for s in states], v / 1e3, rtol=0, atol=1e-12)


def test_parquet_holds_the_full_number_and_object_id(capsys, tmp_path):
    parquet = pytest.importorskip("pyarrow.parquet")
    out_path = tmp_path / "out.parquet"
    args = [_omm_file("csv"), "--duration", 0, "--format", "parquet", "-o", out_path]
    assert run_tool(capsys, *args)[0] == 0
    table = parquet.read_table(out_path).to_pydict()
    assert table["catalog_number"][-1] == "271234567"
    assert table["object_id"] == [
        "1998-067A", "2017-073A", "2016-007A", "2016-071A", "1998-054A", "2024-234B", "2026-199B",
    ]  # fmt: skip


def test_a_refused_omm_file_is_a_one_line_error(capsys, tmp_path):
    bad = tmp_path / "bad.kvn"
    text = (
        open(_omm_file("kvn"))
        .read()
        .replace("MEAN_ELEMENT_THEORY = SGP4", "MEAN_ELEMENT_THEORY = SGP4-XP", 1)
    )
    bad.write_text(text)
    status, out, err = run_tool(capsys, bad)
    assert (status, out) == (1, "")
    assert err == (
        f"vantorel-sgp4: error: {bad}, line 10: MEAN_ELEMENT_THEORY 'SGP4-XP' is not SGP4: SGP4-XP is a "
        "different theory, with its own elements and drag terms, which this propagator does not "
        "implement\n"
    )
