"""OMM and TLE both ways: a TLE's own values come back as the same lines,
an OMM's fields are rounded into the TLE's columns, and what the columns
cannot hold is refused by name."""

import datetime
import os
import pickle

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vantorel.propagators.analytical.sgp4 import OMM, TLE

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def _checksum(line):
    return str(sum(int(c) if c.isdigit() else c == "-" for c in line[:68]) % 10)


def _tle(line1, line2):
    """A TLE of two lines of 68 columns, with their checksums."""
    return TLE(line1 + _checksum(line1), line2 + _checksum(line2))


# Lines whose fields take each form the columns have: alpha-5 numbers, a
# negative first derivative and B*, a second derivative, a day below 100, a
# 1990s epoch, a blank designator, an element set number of one digit.
EDGE_TLES = [
    ("1 A0001U 23001A   24060.50000000 -.00001234  12345-5 -11606-4 0  999",
     "2 A0001  97.4000 100.0000 0012345  90.0000 270.0000 15.20000000 1234"),
    ("1 Z9999S 99123ABC 99001.00000000  .12345678  00000-0  99999+9 0    1",
     "2 Z9999 180.0000 360.0000 9999999 360.0000   0.0000  0.05000000    0"),
    ("1 00005U          57274.99999999  .00000000  00000-0  00000+0 0    0",
     "2 00005  65.1000   0.0000 0500000   0.0001 359.9999 14.00000000 9999"),
]  # fmt: skip


@pytest.mark.parametrize(
    "tle",
    [*TLE.from_file(os.path.join(EXAMPLES, "satellites.tle")), *(_tle(*t) for t in EDGE_TLES)],
    ids=lambda tle: tle.catalog_number,
)
def test_tle_to_omm_and_back_gives_the_same_lines(tle):
    omm = OMM.from_tle(tle)
    back = omm.to_tle()
    assert (back.line1, back.line2, back.name) == (tle.line1, tle.line2, tle.name)


def test_tle_values_as_omm_fields():
    tle = _tle(*EDGE_TLES[0])
    omm = OMM.from_tle(tle)
    assert (omm.norad_cat_id, omm.catalog_number) == (100001, "100001")
    assert (omm.object_id, omm.classification_type) == ("2023-001A", "U")
    assert omm._mean_element_set[:2] == (2024, 60.5)
    # The TLE's own values to the bit (mantissa times power of ten).
    assert (omm.bstar, omm.mean_motion_dot, omm.mean_motion_ddot) == (
        tle.bstar,
        tle.ndot,
        tle.nddot,
    )
    assert omm.mean_motion_ddot == pytest.approx(0.12345e-5, rel=1e-15)
    assert omm.epoch == tle.epoch
    assert pickle.loads(pickle.dumps(omm)).epoch == tle.epoch
    assert OMM.from_tle(_tle(*EDGE_TLES[2])).object_id is None


@pytest.mark.parametrize("encoding", ["xml", "kvn", "json", "csv"])
def test_omm_to_tle_to_omm_keeps_the_values(encoding):
    # The example OMMs hold the TLEs' own digits: only rounding may differ.
    for omm in OMM.from_file(os.path.join(EXAMPLES, f"satellites_omm.{encoding}"))[:-1]:
        again = OMM.from_tle(omm.to_tle())
        for name in ("mean_motion", "eccentricity", "inclination", "ra_of_asc_node",
                     "arg_of_pericenter", "mean_anomaly", "bstar", "mean_motion_dot"):  # fmt: skip
            assert getattr(again, name) == pytest.approx(getattr(omm, name), rel=1e-15, abs=0)
        assert again._mean_element_set[:2] == omm._mean_element_set[:2]
        assert (again.norad_cat_id, again.object_id, again.name) == (
            omm.norad_cat_id,
            omm.object_id,
            omm.name,
        )


def test_fields_finer_than_the_columns_are_rounded():
    omm = OMM(
        epoch="2026-12-31T23:59:59.9999", mean_motion=15.123456789, eccentricity=0.00012345678,
        inclination=51.64999, ra_of_asc_node=359.99996, arg_of_pericenter=0.00004,
        mean_anomaly=123.456789, norad_cat_id=339999, bstar=9.999996e-5,
        mean_motion_dot=-0.000000004, mean_motion_ddot=1.23456789e-12, element_set_no=2345,
        rev_at_epoch=123456, object_id="2026-123XYZ",
    )  # fmt: skip
    line1, line2 = omm.to_tle().line1, omm.to_tle().line2
    # The epoch rounds up into the next year; B* rounds up to the next
    # power of ten; the tiny second derivative keeps the least exponent.
    assert (
        line1 == "1 Z9999U 26123XYZ 27001.00000000  .00000000  00123-9  10000-3 0 2345" + line1[68]
    )
    assert (
        line2 == "2 Z9999  51.6500 360.0000 0001235   0.0000 123.4568 15.1234567923456" + line2[68]
    )


@pytest.mark.parametrize(
    ("change", "message"),
    [
        ({"norad_cat_id": 340000}, r"catalogue number 340000 does not fit a TLE.*339999 \(alpha-5\)"),
        ({"norad_cat_id": 271234567}, r"catalogue number 271234567 does not fit a TLE"),
        ({"epoch": "2057-01-01T00:00:00"}, r"epoch year 2057 does not fit a TLE: .* 1957-2056"),
        ({"bstar": 2.5e9}, r"BSTAR 2500000000.0 does not fit a TLE"),
        ({"mean_motion_dot": -1.5}, r"MEAN_MOTION_DOT -1.5 does not fit a TLE"),
        ({"eccentricity": 0.99999999}, r"ECCENTRICITY 0.99999999 does not fit a TLE"),
        ({"mean_motion": 120.0}, r"MEAN_MOTION 120.0 does not fit a TLE"),
        ({"mean_motion": 4e-9}, r"MEAN_MOTION 4e-09 does not fit a TLE: it rounds to 0"),
    ],
)  # fmt: skip
def test_what_a_tle_cannot_hold_is_refused_by_name(change, message):
    arguments = dict(
        epoch="2026-12-21T12:00:00", mean_motion=15.5, eccentricity=0.001, inclination=51.6,
        ra_of_asc_node=10.0, arg_of_pericenter=20.0, mean_anomaly=30.0, norad_cat_id=25544,
    )  # fmt: skip
    omm = OMM(**{**arguments, **change})
    with pytest.raises(ValueError, match=message):
        omm.to_tle()


def test_a_tle_of_another_ephemeris_type_is_no_omm():
    tle = _tle(
        "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 2  996",
        "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.4991672458776",
    )
    with pytest.raises(ValueError, match=r"ephemeris_type: 2 is not SGP4"):
        OMM.from_tle(tle)
    with pytest.raises(TypeError, match=r"from_tle\(\) takes a TLE, not str"):
        OMM.from_tle(tle.line1)


# Any valid OMM either fits a TLE, coming back within the columns' rounding,
# or is refused by name; the values run up to each column's edges.
def _edges(low, high, *edges):
    return st.one_of(st.floats(low, high), st.sampled_from([low, high, *edges]))


@settings(max_examples=300, deadline=None)
@given(
    year=st.integers(1957, 2056),
    days=_edges(1.0, 366.999999, 365.999999999, 366.999999996),
    mean_motion=_edges(1e-9, 99.99999999, 9.999999996),
    eccentricity=_edges(0.0, 0.99999994),
    angles=st.tuples(*[_edges(0.0, 360.0, 359.99996)] * 3),
    inclination=_edges(0.0, 180.0, 179.99996),
    drag=st.tuples(*[_edges(-1e-3, 1e-3, 0.0, 9.999996e-5, 4e-15, 1.5e-11)] * 2),
    mean_motion_dot=_edges(-0.99999999, 0.99999999, 4e-9),
    number=st.integers(0, 339_999),
)
def test_omm_to_tle_to_omm_within_the_columns(
    year, days, mean_motion, eccentricity, angles, inclination, drag, mean_motion_dot, number
):
    omm = OMM(
        epoch=(year, days), mean_motion=mean_motion, eccentricity=eccentricity,
        inclination=inclination, ra_of_asc_node=angles[0], arg_of_pericenter=angles[1],
        mean_anomaly=angles[2], bstar=drag[0], mean_motion_ddot=drag[1],
        mean_motion_dot=mean_motion_dot, norad_cat_id=number,
    )  # fmt: skip
    try:
        tle = omm.to_tle()
    except ValueError as error:
        assert "does not fit a TLE" in str(error)
        return
    back = OMM.from_tle(tle)
    instants = [
        datetime.datetime(y, 1, 1) + datetime.timedelta(days=d - 1)
        for y, d in (omm._mean_element_set[:2], back._mean_element_set[:2])
    ]
    assert abs((instants[1] - instants[0]).total_seconds()) <= 86400 * 0.5e-8 + 2e-6
    assert back.norad_cat_id == number
    assert back.mean_motion == pytest.approx(mean_motion, abs=0.5e-8 + 1e-15)
    assert back.eccentricity == pytest.approx(eccentricity, abs=0.5e-7 + 1e-16)
    for name, value in zip(("ra_of_asc_node", "arg_of_pericenter", "mean_anomaly"), angles):
        assert getattr(back, name) == pytest.approx(value, abs=0.5e-4 + 1e-12)
    assert back.inclination == pytest.approx(inclination, abs=0.5e-4 + 1e-12)
    assert back.mean_motion_dot == pytest.approx(mean_motion_dot, abs=0.5e-8 + 1e-16)
    for name, value in zip(("bstar", "mean_motion_ddot"), drag):
        # Five significant digits, down to the least exponent (1e-14).
        assert getattr(back, name) == pytest.approx(value, rel=0.5e-4 + 1e-12, abs=0.5e-14)
