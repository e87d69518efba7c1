"""Reading Orbit Ephemeris Messages: files written by this package's OEM
writer and by the PyPI `oem` package, states in every frame read brought to
TEME as astropy brings them, every time system read, covariances, and
hostile files refused with one line."""

from __future__ import annotations

import re
from pathlib import Path

import numpy as np
import pytest

from vantorel.io import oem as oem_module
from vantorel.io import read_oem, read_oem_text
from vantorel.propagators.analytical.sgp4 import TLE, cli, propagate, propagate_tle
from vantorel.time import Time

oem = pytest.importorskip("oem", reason="the PyPI oem package (the test extra) is not installed")
coordinates = pytest.importorskip("astropy.coordinates", reason="astropy is not installed")
astropy_time = pytest.importorskip("astropy.time")
units = pytest.importorskip("astropy.units")

from oem.components import EphemerisSegment, HeaderSection, MetaDataSection  # noqa: E402

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"

pytestmark = pytest.mark.usefixtures("offline_earth_orientation")


@pytest.fixture(scope="module")
def iss() -> TLE:
    return next(tle for tle in TLE.from_file(EXAMPLES) if tle.catalog_number == "25544")


def iss_track(iss: TLE, count: int = 31, step_s: int = 120):
    times = Time("2026-12-22T00:00:00") + np.arange(count) * np.timedelta64(step_s, "s")
    r, v = propagate_tle(times, iss)
    return times, r, v


def write_with_oem_package(
    path: Path,
    file_format: str,
    frame: str,
    time_system: str,
    epochs: list[str],
    states_km: np.ndarray,
    covariance_km: np.ndarray | None = None,
) -> None:
    """An OEM written by the `oem` package: epochs as texts in `time_system`,
    states in km and km/s in `frame`."""
    metadata = MetaDataSection(
        {
            "OBJECT_NAME": "ISS (ZARYA)",
            "OBJECT_ID": "1998-067A",
            "CENTER_NAME": "EARTH",
            "REF_FRAME": frame,
            "TIME_SYSTEM": time_system,
            "START_TIME": epochs[0],
            "STOP_TIME": epochs[-1],
        },
        version="2.0",
    )
    scale = {"GPS": "tai"}.get(time_system, time_system.lower())
    parsed = tuple(astropy_time.Time(epoch, scale=scale, precision=6) for epoch in epochs)
    covariances = None
    if covariance_km is not None:
        lower = covariance_km[np.tril_indices(6)]
        covariances = ((parsed[0],), (frame,), *[(value,) for value in lower])
    segment = EphemerisSegment(metadata, (parsed, *states_km.T), covariances, version="2.0")
    header = HeaderSection(
        {"CCSDS_OEM_VERS": "2.0", "CREATION_DATE": "2026-12-22T00:00:00", "ORIGINATOR": "TEST"}
    )
    oem.OrbitEphemerisMessage(header, [segment]).save_as(str(path), file_format=file_format)


def test_the_package_oem_writer_read_back_is_the_propagator(tmp_path, capsys, iss):
    path = tmp_path / "iss.oem"
    args = [EXAMPLES, "--sat", "25544", "--start", "2026-12-22T00:00:00", "--duration", "90"]
    assert cli.main([str(a) for a in args + ["--step", "60", "--format", "oem", "-o", path]]) == 0
    capsys.readouterr()
    (segment,) = read_oem(path)
    grid = Time("2026-12-22T00:00:00") + np.arange(91) * np.timedelta64(60, "s")
    assert (segment.object_name, segment.object_id, segment.norad_cat_id) == (
        "ISS (ZARYA)",
        "1998-067A",
        25544,
    )
    assert (segment.ref_frame, segment.time_system, segment.center) == ("TEME", "UTC", "EARTH")
    np.testing.assert_array_equal((segment.time - grid) / np.timedelta64(1, "ns"), 0.0)
    r, v, _ = propagate(grid, iss)
    # The writer's text holds every bit of a kilometre; metres are 1000 x it.
    np.testing.assert_allclose(segment.positions_m, r, rtol=2e-16, atol=0)
    np.testing.assert_allclose(segment.velocities_m_s, v, rtol=2e-16, atol=0)
    # The independent reader sees the same states.
    theirs = oem.OrbitEphemerisMessage.open(str(path))
    np.testing.assert_array_equal(
        np.array([state.position for state in theirs.states]) * 1000.0, segment.positions_m
    )


def _astropy_frame(frame: str, obstime):
    if frame == "GCRF":
        return coordinates.GCRS(obstime=obstime)
    if frame == "EME2000":
        return coordinates.PrecessedGeocentric(equinox="J2000", obstime=obstime)
    return coordinates.ITRS(obstime=obstime)


@pytest.mark.parametrize("file_format", ["kvn", "xml"])
@pytest.mark.parametrize("frame", ["TEME", "GCRF", "EME2000", "ITRF"])
def test_states_in_each_frame_come_back_to_teme(tmp_path, iss, file_format, frame):
    """astropy takes the propagator's TEME states to the frame; the oem
    package writes them; read_oem must bring them back."""
    times, r, v = iss_track(iss)
    obstime = astropy_time.Time(times.jd1, times.jd2, format="jd", scale="utc")
    if frame == "TEME":
        r_frame, v_frame = r, v
    else:
        teme = coordinates.TEME(
            coordinates.CartesianRepresentation(
                r.T * units.m,
                differentials=coordinates.CartesianDifferential(v.T * units.m / units.s),
            ),
            obstime=obstime,
        )
        moved = teme.transform_to(_astropy_frame(frame, obstime)).cartesian
        r_frame = moved.xyz.to_value(units.m).T
        v_frame = moved.differentials["s"].d_xyz.to_value(units.m / units.s).T
    path = tmp_path / f"iss.{file_format}"
    epochs = list(obstime.isot)
    write_with_oem_package(
        path, file_format, frame, "UTC", epochs, np.hstack([r_frame, v_frame]) / 1000.0
    )
    (segment,) = read_oem(path, eop="astropy")
    assert segment.ref_frame == frame
    # The oem package writes 15 significant digits (0.1 micrometre); the
    # ways back agree with astropy to a micrometre and, in velocity, the
    # slow turn of precession-nutation (some 1e-11 x |r| m/s).
    np.testing.assert_allclose(segment.positions_m, r, atol=2e-6, rtol=0)
    np.testing.assert_allclose(segment.velocities_m_s, v, atol=1e-4, rtol=0)


@pytest.mark.parametrize("time_system", ["UTC", "TAI", "TT", "GPS"])
# The oem package keeps GPS epochs as texts (astropy has no GPS scale).
@pytest.mark.filterwarnings("ignore:Unsupported TIME_SYSTEM:UserWarning")
def test_each_time_system_read_as_astropy_reads_it(tmp_path, time_system):
    utc = astropy_time.Time(["2016-12-31T23:59:59.5", "2017-01-01T00:00:00.25"], scale="utc")
    given = {"UTC": utc.utc, "TAI": utc.tai, "TT": utc.tt, "GPS": utc.tai - 19 * units.s}
    epochs = list(astropy_time.Time(given[time_system], precision=6).isot)
    states_km = np.array([[7000.0, 0, 0, 0, 7.5, 0], [7000.0, 5.6, 0, 0, 7.5, 0]])
    path = tmp_path / "t.oem"
    write_with_oem_package(path, "kvn", "TEME", time_system, epochs, states_km)
    (segment,) = read_oem(path)
    assert segment.time_system == time_system
    assert segment.time.scale == "utc"
    seconds = (segment.time - Time(utc)) / np.timedelta64(1, "s")
    np.testing.assert_allclose(seconds, 0.0, atol=1e-6)


def test_covariances_are_read_in_metres_and_match_the_oem_package(tmp_path):
    rng = np.random.default_rng(3)
    factor = rng.normal(size=(6, 6))
    covariance_km = factor @ factor.T * 1e-3
    path = tmp_path / "c.xml"
    epochs = ["2026-12-22T00:00:00", "2026-12-22T00:01:00"]
    states_km = np.array([[7000.0, 0, 0, 0, 7.5, 0], [7000.0, 450, 0, 0, 7.5, 0]])
    write_with_oem_package(path, "xml", "TEME", "UTC", epochs, states_km, covariance_km)
    (segment,) = read_oem(path)
    (covariance,) = segment.covariances
    theirs = oem.OrbitEphemerisMessage.open(str(path)).covariances[0].matrix
    np.testing.assert_allclose(covariance.matrix, theirs * 1e6, rtol=1e-14)
    np.testing.assert_allclose(covariance.matrix, covariance_km * 1e6, rtol=1e-13)
    assert covariance.ref_frame == "TEME" and covariance.time.isot[0] == "2026-12-22T00:00:00.000"
    assert len(segment.time) == 2


BASE = """CCSDS_OEM_VERS = 2.0
CREATION_DATE = 2026-12-22T00:00:00
ORIGINATOR = TEST

META_START
OBJECT_NAME = SAT
OBJECT_ID = 2020-001A
CENTER_NAME = EARTH
REF_FRAME = TEME
TIME_SYSTEM = UTC
START_TIME = 2026-12-22T00:00:00
STOP_TIME = 2026-12-22T00:02:00
META_STOP
COMMENT data
2026-12-22T00:00:00 7000.0 0.0 0.0 0.0 7.5 0.0
2026-12-22T00:01:00 6996.0 450.0 0.0 -0.5 7.5 0.0
2026-12-22T00:02:00 6984.0 899.0 0.0 -1.0 7.4 0.0
"""

COVARIANCE = """COVARIANCE_START
EPOCH = 2026-12-22T00:00:00
COV_REF_FRAME = RTN
1.0
0.1 2.0
0.0 0.0 3.0
0.0 0.0 0.0 4.0
0.0 0.0 0.0 0.0 5.0
0.0 0.0 0.0 0.0 0.0 6.0
EPOCH = 2026-12-22T00:02:00
1.0
0.0 1.0
0.0 0.0 1.0
0.0 0.0 0.0 1.0
0.0 0.0 0.0 0.0 1.0
0.0 0.0 0.0 0.0 0.0 1.0
COVARIANCE_STOP
"""


def test_two_segments_with_covariances_and_other_epoch_forms():
    second = (
        BASE.split("\n\n", 1)[1]
        .replace("TIME_SYSTEM = UTC", "TIME_SYSTEM = TAI")
        .replace("2026-12-22T", "2026-356T")
        .replace(" 7.5 0.0\n", " 7.5 0.0 0.001 0.0 0.0\n")
    )
    text = BASE + COVARIANCE.replace("COV_REF_FRAME = RTN", "COV_REF_FRAME = EME2000") + second
    first, other = read_oem_text(text, eop="astropy")
    assert len(first.time) == 3 and len(first.covariances) == 2
    assert [c.ref_frame for c in first.covariances] == ["EME2000", "TEME"]
    assert first.covariances[0].matrix[1, 0] == first.covariances[0].matrix[0, 1] == 1e5
    assert first.comments == ("data",)
    # Day 356 of 2026 is 22 December; TAI is 37 s ahead of UTC.
    assert list(other.time.isot) == [
        "2026-12-21T23:59:23.000",
        "2026-12-22T00:00:23.000",
        "2026-12-22T00:01:23.000",
    ]
    # A ninth number (accelerations) is read over.
    np.testing.assert_array_equal(other.velocities_m_s, first.velocities_m_s)


def _replace(old: str, new: str) -> str:
    assert old in BASE
    return BASE.replace(old, new, 1)


HOSTILE = [
    ("empty", "", "no CCSDS_OEM_VERS"),
    ("omm", BASE.replace("CCSDS_OEM_VERS", "CCSDS_OMM_VERS"), "starts with CCSDS_OEM_VERS"),
    ("version", _replace("= 2.0", "= 9.0"), r"line 1: CCSDS_OEM_VERS = '9.0'"),
    ("no originator", _replace("ORIGINATOR = TEST\n", ""), "header lacks ORIGINATOR"),
    ("missing id", _replace("OBJECT_ID = 2020-001A\n", ""), "line 5: .*lacks OBJECT_ID"),
    (
        "twice",
        _replace("CENTER_NAME", "OBJECT_NAME = B\nCENTER_NAME"),
        "OBJECT_NAME is given twice",
    ),
    ("unknown", _replace("CENTER_NAME", "COLOUR = RED\nCENTER_NAME"), "COLOUR is not a keyword"),
    ("centre", _replace("= EARTH", "= MOON"), "line 8: CENTER_NAME = MOON"),
    ("frame", _replace("= TEME", "= TOD"), "REF_FRAME = TOD: states are read in"),
    ("tdb", _replace("= UTC", "= TDB"), "TIME_SYSTEM = TDB is not read"),
    ("ut1", _replace("= UTC", "= UT1"), "TIME_SYSTEM = UT1 is not read"),
    ("epoch", _replace("2026-12-22T00:01:00 ", "2026-12-22 00:01:00 "), "line 16: .*not a state"),
    (
        "epoch text",
        _replace("2026-12-22T00:01:00 ", "yesterday "),
        "line 16: 'yesterday' is not an",
    ),
    ("day 366", _replace("2026-12-22T00:01:00 ", "2026-366T00:01:00 "), "day 366 of 2026"),
    ("feb 30", _replace("2026-12-22T00:01:00 ", "2026-02-30T00:01:00 "), "line 16: epoch.*day"),
    ("infinite", _replace("6996.0", "1e999"), "line 16: a number too large"),
    ("far", _replace("6996.0", "2e7"), "line 16: a position 2e\\+07 km"),
    ("fast", _replace("-0.5", "-5e3"), "line 16: a speed of 5e\\+03 km/s"),
    ("nan", _replace("6996.0", "nan"), "line 16: .*not a state"),
    ("underscore", _replace("6996.0", "6_996.0"), "line 16: .*not a state"),
    ("five numbers", _replace(" 7.5 0.0\n2026-12-22T00:02", " 7.5\n2026-12-22T00:02"), "line 16"),
    ("nul", _replace("SAT", "S\x00T"), "line 6: control character U\\+0000 at column 16"),
    ("escape", _replace("SAT", "S\x1b[2JT"), "line 6: control character U\\+001B"),
    ("c1", _replace("SAT", "S\x85T"), "line 6: control character U\\+0085"),
    ("carriage return", _replace("SAT", "S\rT"), "line 6: control character U\\+000D"),
    (
        "repeated",
        _replace("00:01:00 6996", "00:00:00 6996"),
        "line 16: .*repeats the epoch of line 15",
    ),
    ("unsorted", _replace("00:02:00 6984", "00:00:30 6984"), "line 17: .*comes before"),
    (
        "outside",
        _replace("STOP_TIME = 2026-12-22T00:02:00", "STOP_TIME = 2026-12-22T00:01:00"),
        "line 17: .*outside START_TIME",
    ),
    (
        "stop first",
        _replace("START_TIME = 2026-12-22T00:00:00", "START_TIME = 2026-12-23T00:00:00"),
        "STOP_TIME is before START_TIME",
    ),
    (
        "no stop",
        _replace("META_STOP\n", ""),
        "line 14: '2026-12-22T00:00:00 7000.0 .*is not KEYWORD",
    ),
    ("no states", BASE.split("COMMENT data")[0], "line 5: the segment has no states"),
    ("no segment", BASE.split("META_START")[0], "no segment"),
    ("long line", _replace("SAT", "S" * 5000), "line 6: a line of 5014 characters"),
    (
        "covariance row",
        BASE + COVARIANCE.replace("0.1 2.0", "0.1 2.0 9.0"),
        "line 22: row 2 of the covariance at line 19 must have 2 numbers, not 3",
    ),
    (
        "covariance short",
        BASE + COVARIANCE.replace("0.0 0.0 0.0 0.0 0.0 6.0\n", ""),
        "line 26: the covariance at line 19 has 5 of its 6 rows",
    ),
    ("covariance open", BASE + COVARIANCE.replace("COVARIANCE_STOP\n", ""), "no COVARIANCE_STOP"),
    ("covariance huge", BASE + COVARIANCE.replace("6.0", "1e400", 1), "too large to be held"),
    (
        "state in covariance",
        BASE + COVARIANCE.replace("1.0\n0.1", "2026-12-22T00:00:00 1.0\n0.1"),
        "line 21: .*is not a row of the covariance",
    ),
    (
        "after covariance",
        BASE + COVARIANCE + "2026-12-22T00:03:00 1 2 3 4 5 6\n",
        "after COVARIANCE_STOP",
    ),
]


@pytest.mark.parametrize(
    "text, pattern", [case[1:] for case in HOSTILE], ids=[c[0] for c in HOSTILE]
)
def test_hostile_keyword_value_files_are_refused_with_one_line(text, pattern):
    with pytest.raises(ValueError) as raised:
        read_oem_text(text, source="f.oem")
    message = str(raised.value)
    assert "\n" not in message and message.startswith("f.oem")
    assert re.search(pattern, message), message


@pytest.mark.parametrize("line_end", ["\n", "\r\n"], ids=["lf", "crlf"])
def test_the_base_of_the_hostile_cases_is_read(line_end):
    (segment,) = read_oem_text(BASE.replace("\n", line_end))
    assert segment.positions_m[1, 1] == 450e3 and segment.norad_cat_id == 0


XML = """<?xml version="1.0" encoding="UTF-8"?>
<oem id="CCSDS_OEM_VERS" version="2.0">
<header><CREATION_DATE>2026-12-22T00:00:00</CREATION_DATE><ORIGINATOR>T</ORIGINATOR></header>
<body><segment>
<metadata><OBJECT_NAME>SAT</OBJECT_NAME><OBJECT_ID>25544</OBJECT_ID>
<CENTER_NAME>EARTH</CENTER_NAME><REF_FRAME>TEME</REF_FRAME><TIME_SYSTEM>UTC</TIME_SYSTEM>
<START_TIME>2026-12-22T00:00:00</START_TIME><STOP_TIME>2026-12-22T00:00:00</STOP_TIME></metadata>
<data><stateVector><EPOCH>2026-12-22T00:00:00</EPOCH>
<X>7000</X><Y>0</Y><Z>0</Z><X_DOT>0</X_DOT><Y_DOT>7.5</Y_DOT><Z_DOT>0</Z_DOT></stateVector></data>
</segment></body></oem>
"""

XML_HOSTILE = [
    (
        "doctype",
        XML.replace("<oem ", '<!DOCTYPE oem [<!ENTITY a "aaaa">]>\n<oem '),
        "line 2: a document type declaration is not accepted",
    ),
    ("missing", XML.replace("<Z_DOT>0</Z_DOT>", ""), "line 9: the <stateVector> .*lacks Z_DOT"),
    ("not a number", XML.replace("<Y>0</Y>", "<Y>zero</Y>"), "line 9: Y = 'zero' is not a number"),
    ("broken", XML.replace("</data>", ""), "line 10: not well-formed XML"),
    (
        "other message",
        XML.replace("oem", "opm").replace("CCSDS_OEM_VERS", "CCSDS_OPM_VERS"),
        "root element <opm>",
    ),
]


@pytest.mark.parametrize(
    "text, pattern", [c[1:] for c in XML_HOSTILE], ids=[c[0] for c in XML_HOSTILE]
)
def test_hostile_xml_files_are_refused_with_one_line(text, pattern):
    with pytest.raises(ValueError) as raised:
        read_oem_text(text, source="f.xml")
    message = str(raised.value)
    assert "\n" not in message and re.search(pattern, message), message


def test_xml_object_id_of_digits_is_the_catalogue_number():
    (segment,) = read_oem_text(XML)
    assert segment.norad_cat_id == 25544 and segment.positions_m[0, 0] == 7e6


@pytest.mark.parametrize(
    "data, pattern",
    [
        (BASE.encode("utf-16"), "UTF-16"),
        (BASE.replace("SAT", "S\u00e9T").encode("latin-1"), "not UTF-8 \\(byte 102"),
    ],
    ids=["utf-16", "latin-1"],
)
def test_texts_that_are_not_utf8_are_refused(tmp_path, data, pattern):
    path = tmp_path / "x.oem"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=pattern):
        read_oem(path)


def test_a_file_over_the_size_limit_is_refused_before_it_is_read(tmp_path, monkeypatch):
    path = tmp_path / "big.oem"
    path.write_text(BASE)
    monkeypatch.setattr(oem_module, "MAX_FILE_BYTES", len(BASE) - 1)
    with pytest.raises(ValueError, match=f"big.oem: {len(BASE)} bytes is more than"):
        read_oem(path)


@pytest.mark.parametrize(
    "epoch, isot",
    [
        ("2016-12-31T23:59:60.5", "2016-12-31T23:59:60.500"),
        ("2016-366T23:59:60.25Z", "2016-12-31T23:59:60.250"),
        ("2024-060T12:00:00", "2024-02-29T12:00:00.000"),
        ("2026-12-22T00:00:00.123456789Z", "2026-12-22T00:00:00.123"),
    ],
)
def test_epoch_forms(epoch, isot):
    text = (
        BASE.replace("START_TIME = 2026-12-22T00:00:00", "START_TIME = 1990-01-01T00:00:00")
        .replace("STOP_TIME = 2026-12-22T00:02:00", "STOP_TIME = 2030-01-01T00:00:00")
        .split("2026-12-22T00:01:00")[0]
        .replace("2026-12-22T00:00:00 7000", f"{epoch} 7000")
    )
    (segment,) = read_oem_text(text)
    assert list(segment.time.isot) == [isot]
