"""One vocabulary for element sets: a TLE answers to the OMM's keyword names
with the values, units and types an OMM of the same set gives, keeps its
first names as aliases, and TLE and OMM both satisfy the ElementSet
protocol."""

import json
import subprocess
import sys
import textwrap

import pytest

from vantorel.propagators.analytical.sgp4 import OMM, TLE, ElementSet, omm_fields


def _checksum(line):
    return str(sum(int(c) if c.isdigit() else c == "-" for c in line[:68]) % 10)


def _tle(line1, line2, name=None):
    """A TLE of two lines of 68 columns, with their checksums."""
    return TLE(line1 + _checksum(line1), line2 + _checksum(line2), name=name)


# Each set once as a TLE and once as the JSON an OMM catalogue publishes for
# it, written out by hand: an alpha-5 number with a negative drag term and a
# second derivative; a blank classification and designator with a 1957
# epoch; the last launch year two digits can state (2056) and the largest
# alpha-5 number.
SETS = [
    (
        ("1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  996",
         "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724 5877",
         "ISS (ZARYA)"),
        {"OBJECT_NAME": "ISS (ZARYA)", "OBJECT_ID": "1998-067A",
         "EPOCH": "2026-12-21T12:25:40.104192", "MEAN_MOTION": 15.49916724,
         "ECCENTRICITY": 0.0004923, "INCLINATION": 51.6393, "RA_OF_ASC_NODE": 172.842,
         "ARG_OF_PERICENTER": 106.1542, "MEAN_ANOMALY": 313.4189, "EPHEMERIS_TYPE": 0,
         "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": 25544, "ELEMENT_SET_NO": 996,
         "REV_AT_EPOCH": 5877, "BSTAR": 0.00029861, "MEAN_MOTION_DOT": 0.00016717,
         "MEAN_MOTION_DDOT": 0},
    ),
    (
        ("1 J0042C 23001AB  24060.50000000 -.00001234  12345-5 -11606-4 0    7",
         "2 J0042  97.4000 100.0000 0012345  90.0000 270.0000 15.20000000 1234",
         None),
        {"OBJECT_NAME": None, "OBJECT_ID": "2023-001AB", "EPOCH": "2024-060T12:00:00",
         "MEAN_MOTION": 15.2, "ECCENTRICITY": 0.0012345, "INCLINATION": 97.4,
         "RA_OF_ASC_NODE": 100.0, "ARG_OF_PERICENTER": 90.0, "MEAN_ANOMALY": 270.0,
         "EPHEMERIS_TYPE": 0, "CLASSIFICATION_TYPE": "C", "NORAD_CAT_ID": 180042,
         "ELEMENT_SET_NO": 7, "REV_AT_EPOCH": 1234, "BSTAR": -0.000011606,
         "MEAN_MOTION_DOT": -0.00001234, "MEAN_MOTION_DDOT": 0.0000012345},
    ),
    (
        ("1 00005           57274.75000000  .00000000  00000-0  00000+0 0    0",
         "2 00005  65.1000   0.0000 0500000   0.0001 359.9999 14.00000000 9999",
         "VANGUARD"),
        {"OBJECT_NAME": "VANGUARD", "OBJECT_ID": None, "EPOCH": "1957-10-01T18:00:00",
         "MEAN_MOTION": 14.0, "ECCENTRICITY": 0.05, "INCLINATION": 65.1,
         "RA_OF_ASC_NODE": 0.0, "ARG_OF_PERICENTER": 0.0001, "MEAN_ANOMALY": 359.9999,
         "EPHEMERIS_TYPE": 0, "CLASSIFICATION_TYPE": "U", "NORAD_CAT_ID": 5,
         "ELEMENT_SET_NO": 0, "REV_AT_EPOCH": 9999, "BSTAR": 0.0, "MEAN_MOTION_DOT": 0.0,
         "MEAN_MOTION_DDOT": 0.0},
    ),
    (
        ("1 Z9999S 56999ZZZ 56001.00000000  .12345678  00000-0  99999+9 0    1",
         "2 Z9999 180.0000 360.0000 9999999 360.0000   0.0000  0.05000000    0",
         None),
        {"OBJECT_NAME": None, "OBJECT_ID": "2056-999ZZZ", "EPOCH": "2056-001T00:00:00",
         "MEAN_MOTION": 0.05, "ECCENTRICITY": 0.9999999, "INCLINATION": 180.0,
         "RA_OF_ASC_NODE": 360.0, "ARG_OF_PERICENTER": 360.0, "MEAN_ANOMALY": 0.0,
         "EPHEMERIS_TYPE": 0, "CLASSIFICATION_TYPE": "S", "NORAD_CAT_ID": 339999,
         "ELEMENT_SET_NO": 1, "REV_AT_EPOCH": 0, "BSTAR": 0.99999e9,
         "MEAN_MOTION_DOT": 0.12345678, "MEAN_MOTION_DDOT": 0.0},
    ),
]  # fmt: skip
IDS = ["25544", "alpha-5 J", "1957 blank", "Z9999 2056"]

# The names an element set answers to: the OMM's keywords in snake case.
NAMES = [keyword.lower() for keyword in omm_fields.KEYWORDS]

# The TLE's first names and the shared names they stand for.
ALIASES = [
    ("name", "object_name"),
    ("classification", "classification_type"),
    ("inclination_deg", "inclination"),
    ("raan_deg", "ra_of_asc_node"),
    ("arg_perigee_deg", "arg_of_pericenter"),
    ("mean_anomaly_deg", "mean_anomaly"),
    ("mean_motion_rev_per_day", "mean_motion"),
    ("ndot", "mean_motion_dot"),
    ("nddot", "mean_motion_ddot"),
    ("element_number", "element_set_no"),
    ("rev_number", "rev_at_epoch"),
]

TLES = [_tle(*lines) for lines, _ in SETS]
# The sets as an OMM catalogue's JSON, read by the OMM reader.
JSON_OMMS = OMM.from_text(json.dumps([fields for _, fields in SETS]), format="json")


@pytest.mark.parametrize("index", range(len(SETS)), ids=IDS)
def test_a_tle_answers_each_name_as_the_omm_of_its_text(index):
    # Two readers of one set: the TLE's columns, and the OMM of the JSON
    # that states the same elements (numbers the TLE writes with an implied
    # point or an exponent may differ in the last bit).
    tle, omm = TLES[index], JSON_OMMS[index]
    for name in NAMES:
        tle_value, omm_value = getattr(tle, name), getattr(omm, name)
        assert type(tle_value) is type(omm_value), name
        if isinstance(tle_value, float):
            assert tle_value == pytest.approx(omm_value, rel=1e-15, abs=1e-300), name
        elif name == "epoch":
            # The JSON states the instant the TLE's day fraction does.
            assert (tle_value == omm_value).all()
        else:
            assert tle_value == omm_value, name


@pytest.mark.parametrize("index", range(len(SETS)), ids=IDS)
def test_a_tle_and_its_omm_give_the_same_values(index):
    # The OMM converted from the TLE keeps the TLE's values to the bit.
    tle = TLES[index]
    omm = OMM.from_tle(tle)
    for name in NAMES:
        tle_value, omm_value = getattr(tle, name), getattr(omm, name)
        assert (type(tle_value), tle_value) == (type(omm_value), omm_value), name


@pytest.mark.parametrize(("alias", "name"), ALIASES, ids=[alias for alias, _ in ALIASES])
def test_first_names_of_a_tle_are_aliases(alias, name):
    values = [(getattr(tle, alias), getattr(tle, name)) for tle in TLES]
    assert all(first == shared for first, shared in values)
    # The sets differ in each of these quantities, so a name reading another
    # field shows.
    assert len({first for first, _ in values}) >= 2
    assert getattr(TLE, alias).__doc__


@pytest.mark.parametrize(
    ("catalog_number", "norad_cat_id"),
    [("00000", 0), ("99999", 99999), ("A0000", 100000), ("H9999", 179999),
     ("J0000", 180000), ("N0001", 220001), ("P0000", 230000), ("Z9999", 339999)],
)  # fmt: skip
def test_catalogue_numbers_of_the_alpha5_letters(catalog_number, norad_cat_id):
    # The letters I and O are left out, so J follows H and P follows N.
    line1, line2, _ = SETS[0][0]
    tle = _tle(line1[:2] + catalog_number + line1[7:], line2[:2] + catalog_number + line2[7:])
    assert (tle.catalog_number, tle.norad_cat_id) == (catalog_number, norad_cat_id)


@pytest.mark.parametrize(
    ("designator", "object_id"),
    [("57001A  ", "1957-001A"), ("99365ZZZ", "1999-365ZZZ"), ("00001B  ", "2000-001B"),
     ("56123AB ", "2056-123AB"), ("        ", None)],
)  # fmt: skip
def test_object_ids_of_designators(designator, object_id):
    line1, line2, _ = SETS[0][0]
    tle = _tle(line1[:9] + designator + line1[17:], line2)
    assert tle.object_id == object_id


def test_the_record_of_a_tle_is_unchanged_by_the_names():
    assert TLE.__basicsize__ == 184
    with pytest.raises(AttributeError):
        TLES[0].inclination = 0.0


def test_the_protocol_holds_every_name_and_takes_both_types():
    protocol_names = {
        name for name, value in vars(ElementSet).items() if isinstance(value, property)
    }
    assert protocol_names == set(NAMES)
    assert all(isinstance(element_set, ElementSet) for element_set in (*TLES, *JSON_OMMS))

    class Partial:
        mean_motion = 15.0

    assert not isinstance(Partial(), ElementSet)
    assert not isinstance(SETS[0][1], ElementSet)


def test_the_stubs_satisfy_the_protocol(tmp_path):
    # A type checker sees both types as element sets, and a wrong type of a
    # shared name as an error.
    example = tmp_path / "element_sets.py"
    example.write_text(
        textwrap.dedent(
            """\
            from vantorel.propagators.analytical.sgp4 import OMM, TLE, ElementSet

            def inclination(element_set: ElementSet) -> float:
                return element_set.inclination

            def check(tle: TLE, omm: OMM) -> tuple[list[float], int, str | None]:
                catalogue: list[ElementSet] = [tle, omm]
                number: int = tle.norad_cat_id
                identifier: str | None = tle.object_id
                return [inclination(s) for s in catalogue], number, identifier

            wrong: str = TLE("", "").mean_motion
            """
        )
    )
    process = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--python-executable", sys.executable, str(example)],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )  # fmt: skip
    errors = [line for line in process.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1 and "element_sets.py:12:" in errors[0], process.stdout
