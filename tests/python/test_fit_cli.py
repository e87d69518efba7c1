"""vantorel-sgp4 fit: an OEM in, element sets out (TLE or OMM), the round
trip of the fitting guide, and the failures that stop it."""

import os
import re
import shlex

import numpy as np
import pytest

from vantorel.io import read_oem
from vantorel.propagators.analytical.sgp4 import OMM, TLE, cli, propagate
from vantorel.propagators.analytical.sgp4.omm_writers import omm_text

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXAMPLES = os.path.join(ROOT, "examples")
TLE_FILE = os.path.join(EXAMPLES, "satellites.tle")


def run_tool(capsys, *args):
    status = cli.main([str(arg) for arg in args])
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.fixture(scope="module")
def ephemeris(tmp_path_factory):
    """A day of the space station and the Molniya satellite, every 5 minutes,
    one OEM segment each."""
    folder = tmp_path_factory.mktemp("fit")
    status = cli.main(
        [
            TLE_FILE,
            "--sat",
            "25544",
            "--sat",
            "25485",
            "--duration",
            "1440",
            "--step",
            "300",
            "--start",
            "2026-12-21T12:00:00Z",
            "--format",
            "oem",
            "-o",
            str(folder / "{catalog_number}.oem"),
        ]
    )
    assert status == 0
    # The tool writes an OEM per object; a message may hold several.
    first = (folder / "25544.oem").read_text()
    second = (folder / "25485.oem").read_text()
    path = folder / "two.oem"
    path.write_text(first + "\n" + second[second.index("META_START") :])
    return path


def _rms_against(segment, element_set):
    r, _, _ = propagate(segment.time, element_set)
    return float(np.sqrt(np.mean(np.sum((r - segment.positions_m) ** 2, axis=1))))


# The TLE's columns round the elements (the mean anomaly to 1e-4 degrees is
# some 6 m along the station's track); an OMM keeps every digit.
@pytest.mark.parametrize(
    ("suffix", "reader", "bound_m"),
    [
        (".tle", lambda p: TLE.from_file(p), 30.0),
        (".xml", lambda p: OMM.from_file(p), None),
        (".kvn", lambda p: OMM.from_file(p), None),
        (".json", lambda p: OMM.from_file(p), None),
    ],
)
def test_round_trip_oem_fit_element_sets_ephemeris(
    capsys, tmp_path, ephemeris, suffix, reader, bound_m
):
    out = tmp_path / f"fitted{suffix}"
    status, stdout, stderr = run_tool(capsys, "fit", ephemeris, "-o", out)
    assert status == 0
    # The Molniya satellite's drag is too weak to be told from a metre of
    # residual in a day: its B* is held, and said so.
    assert stderr.splitlines() == [
        "vantorel-sgp4: warning: MOLNIYA 1-91: B* held at 0: a span of 24.0 h cannot determine "
        "drag (its standard deviation would be 0.00043 per Earth radius)"
    ]
    lines = stdout.splitlines()
    assert [re.match(r"(.*) \((.*?)\): 289 states, ", line).groups() for line in lines] == [
        ("ISS (ZARYA)", "1998-067A"),
        ("MOLNIYA 1-91", "1998-054A"),
    ]
    printed = [float(re.search(r"RMS ([0-9.]+) m", line).group(1)) for line in lines]
    sets = reader(out)
    segments = read_oem(ephemeris)
    assert [s.name for s in sets] == [s.object_name for s in segments]
    assert [s.catalog_number for s in sets] == ["25544", "25485"]
    for segment, element_set, rms in zip(segments, sets, printed):
        achieved = _rms_against(segment, element_set)
        if bound_m is None:
            assert achieved == pytest.approx(rms, abs=1.5e-3)
        else:
            assert achieved < bound_m
        # Fitted at the middle of the day rather than at the TLE's epoch: from
        # another epoch the model's trajectory differs by centimetres (the
        # station) to metres (the Molniya satellite's lunar-solar terms).
        assert rms < 10.0


def test_the_epoch_and_no_bstar_options_and_standard_output(capsys, ephemeris):
    status, stdout, stderr = run_tool(
        capsys, "fit", ephemeris, "--format", "kvn", "--epoch", "2026-12-21T18:00:00Z", "--no-bstar"
    )
    assert status == 0
    assert stderr.count("RMS") == 2 and "B* held" in stderr  # the summary goes to stderr
    sets = OMM.from_text(stdout)
    assert [s.epoch.isot[0] for s in sets] == ["2026-12-21T18:00:00.000"] * 2
    assert [s.bstar for s in sets] == [0.0, 0.0]


def test_a_failed_fit_leaves_the_output_as_it_was(capsys, tmp_path, ephemeris):
    # The station's second half 300 km higher: no one orbit.
    text = ephemeris.read_text()
    segment = read_oem(ephemeris)[0]
    kept = tmp_path / "kept.tle"
    kept.write_text("before\n")
    broken = tmp_path / "manoeuvre.oem"
    start = text.index("META_START")
    second = text.index("META_START", start + 1)
    lines = text[start:second].splitlines()
    data = [i for i, line in enumerate(lines) if line[:4] == "2026"]
    for i in data[len(data) // 2 :]:
        parts = lines[i].split()
        position = np.array([float(x) for x in parts[1:4]])
        position *= 1.0 + 300.0 / np.linalg.norm(position)
        lines[i] = " ".join([parts[0], *map(repr, position.tolist()), *parts[4:]])
    broken.write_text(text[:start] + "\n".join(lines) + "\n")
    status, stdout, stderr = run_tool(capsys, "fit", broken, "-o", kept)
    assert status == 1 and stdout == ""
    assert stderr.startswith(f"vantorel-sgp4: error: {broken}: segment of line ")
    assert f"({segment.object_name}): cannot fit: " in stderr and stderr.count("\n") == 1
    assert kept.read_text() == "before\n"


@pytest.mark.parametrize(
    ("args", "status", "message"),
    [
        (["{missing}"], 1, "cannot read"),
        (["{oem}", "-o", "out.txt2"], 2, "cannot tell the format"),
        (["{oem}", "--epoch", "noon"], 2, "--epoch: not an ISO 8601 instant"),
        (["{oem}", "-o", "{oem}"], 2, "would overwrite the ephemeris"),
        (["{not_oem}"], 1, "not_oem.oem"),
    ],
)
def test_bad_command_lines_and_files_get_one_line(
    capsys, tmp_path, ephemeris, args, status, message
):
    not_oem = tmp_path / "not_oem.oem"
    not_oem.write_text("CCSDS_OEM_VERS = 2.0\nthis is no OEM\n")
    names = {"oem": ephemeris, "missing": tmp_path / "missing.oem", "not_oem": not_oem}
    got, stdout, stderr = run_tool(capsys, "fit", *[a.format(**names) for a in args])
    assert (got, stdout) == (status, "")
    assert message in stderr and stderr.count("\n") == 1


def test_omm_text_reads_back_as_the_same_element_sets():
    sets = [OMM.from_tle(t) for t in TLE.from_file(TLE_FILE)]
    for format in ("xml", "kvn", "json"):
        again = OMM.from_text(omm_text(sets, format))
        assert again == sets, format
    with pytest.raises(ValueError, match="format must be one of xml, kvn, json"):
        omm_text(sets, "csv")


def test_the_guides_round_trip_runs_as_written(capsys, tmp_path, monkeypatch):
    # The vantorel-sgp4 lines of the fitting guide's shell example, run in a
    # scratch folder with the example file named from the repository.
    with open(os.path.join(ROOT, "docs", "fitting.md"), encoding="utf-8") as page:
        block = re.search(r"^```sh\n(.*?)^```", page.read(), re.S | re.M).group(1)
    commands = [shlex.split(line) for line in block.replace("\\\n", " ").splitlines()]
    assert [words[:2] for words in commands] == [
        ["vantorel-sgp4", "examples/satellites.tle"],
        ["vantorel-sgp4", "fit"],
        ["vantorel-sgp4", "iss-fitted.tle"],
    ]
    monkeypatch.chdir(tmp_path)
    for words in commands:
        arguments = [os.path.join(ROOT, w) if w.startswith("examples/") else w for w in words[1:]]
        status, _, stderr = run_tool(capsys, *arguments)
        assert (status, stderr) == (0, "")
    (given,) = read_oem(tmp_path / "iss.oem")
    (again,) = read_oem(tmp_path / "iss-again.oem")
    assert len(again.time) == len(given.time) == 289
    difference = np.linalg.norm(again.positions_m - given.positions_m, axis=1)
    assert np.sqrt(np.mean(difference**2)) < 30.0  # the TLE's rounding


@pytest.mark.parametrize("format", ["kvn", "xml"])
def test_omm_text_is_read_by_ccsds_ndm(format):
    ndm_io = pytest.importorskip("ccsds_ndm.ndm_io", reason="ccsds-ndm (the test extra) is missing")
    sets = [OMM.from_tle(t) for t in TLE.from_file(TLE_FILE)]
    # One message for KVN; an <ndm> of them all for XML.
    written = sets[:1] if format == "kvn" else sets
    message = ndm_io.NdmIo().from_string(omm_text(written, format))
    messages = [message] if format == "kvn" else message.omm
    assert len(messages) == len(written)
    for omm, read in zip(written, messages):
        segment = read.body.segment
        assert segment.metadata.object_name == omm.object_name
        assert segment.metadata.mean_element_theory == "SGP4"
        elements = segment.data.mean_elements
        assert elements.mean_motion.value == omm.mean_motion
        assert elements.eccentricity == omm.eccentricity
        assert elements.mean_anomaly.value == omm.mean_anomaly
        parameters = segment.data.tle_parameters
        assert int(parameters.norad_cat_id) == omm.norad_cat_id
        assert float(parameters.bstar.value) == omm.bstar
