"""propagate_tle against a second, independent transcription of the orbit
model (model_oracle.py), bit for bit.

Each element set of the table drives one branch of the model: the drag
regimes, the deep-space switch at a 225-minute period, the resonance
classes and the eccentricity ranges of the half-day fits, near-equatorial
and retrograde orbits, and every error code the text of an element set can
reach. The instants lie unevenly around the epoch, in several orders,
because the resonance integrator carries its state from one instant to the
next within a call. The table's own expectations (model kind, resonance
class, drag regime, error codes reached) are checked on the oracle's record,
so that a case that stopped exercising its branch is noticed.
"""

import model_oracle as oracle
import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle
from vantorel.time.time import Time


def _checksum(text):
    return sum(int(c) if c.isdigit() else (1 if c == "-" else 0) for c in text) % 10


def element_set(
    epoch="24001.50000000",
    ndot=" .00000000",
    nddot=" 00000-0",
    bstar=" 00000-0",
    inclination=51.6,
    raan=100.0,
    eccentricity="0001000",
    arg_perigee=90.0,
    mean_anomaly=0.0,
    mean_motion=15.5,
    catalog="99001",
    classification="U",
    designator="24001A",
    element_number=999,
    rev_number=1,
):
    """The two lines of an element set, fields as written in the columns
    (epoch, derivatives, B* and eccentricity as text), checksums computed."""
    line1 = (
        f"1 {catalog}{classification} {designator:8s} {epoch} {ndot} {nddot} {bstar} 0 "
        f"{element_number:4d}"
    )
    line2 = (
        f"2 {catalog} {inclination:8.4f} {raan:8.4f} {eccentricity} {arg_perigee:8.4f} "
        f"{mean_anomaly:8.4f} {mean_motion:11.8f}{rev_number:5d}"
    )
    assert len(line1) == 68 and len(line2) == 68
    return line1 + str(_checksum(line1)), line2 + str(_checksum(line2))


# Uneven offsets from the epoch, days: both sides, the epoch itself, half a
# day and a day (720 and 1440 minutes, integrator grid points), and a
# scatter that falls at every phase of an orbit.
_rng = np.random.default_rng(20261223)
AROUND_EPOCH = np.unique(
    np.concatenate(
        [
            [
                -5.0,
                -3.7,
                -2.02,
                -1.0,
                -0.5,
                -0.13,
                -0.0123,
                0.0,
                0.0004,
                0.0351,
                0.25,
                0.5,
                1.0,
                1.37,
                2.9,
                4.33,
                5.0,
                6.81,
            ],
            _rng.uniform(-5.0, 7.0, 30),
            _rng.uniform(0.0, 0.1, 12),
        ]
    )
)


def case(
    name, elements, kind, resonance=0, simple_drag=None, codes=(0,), extra_days=(), perigee_km=None
):
    """One element set of the table and what the oracle's record must show
    for it: model kind, resonance class, drag regime, perigee height range
    (km) and the error codes that must occur among its instants."""
    return pytest.param(
        dict(
            elements=elements,
            kind=kind,
            resonance=resonance,
            simple_drag=simple_drag,
            codes=set(codes),
            extra_days=np.asarray(extra_days, dtype=float),
            perigee_km=perigee_km,
        ),
        id=name,
    )


GEO = dict(
    inclination=0.05,
    eccentricity="0002000",
    mean_motion=1.0027,
    raan=80.0,
    arg_perigee=200.0,
    mean_anomaly=150.0,
    bstar=" 10000-4",
)
MOLNIYA = dict(
    inclination=63.4,
    eccentricity="7000000",
    mean_motion=2.006,
    raan=300.0,
    arg_perigee=270.0,
    mean_anomaly=10.0,
    bstar=" 20000-4",
)

CASES = [
    # near-Earth drag regimes
    case(
        "near_earth_full_drag",
        dict(
            mean_motion=15.5,
            eccentricity="0006000",
            bstar=" 30000-4",
            ndot=" .00001234",
            nddot=" 12345-5",
            inclination=51.64,
            arg_perigee=33.3,
            mean_anomaly=321.0,
        ),
        "n",
        simple_drag=0,
        perigee_km=(300, 500),
    ),
    case(
        "full_drag_perigee_just_above_220_km",
        dict(mean_motion=15.0, eccentricity="0500000", bstar=" 12000-3", arg_perigee=10.0),
        "n",
        simple_drag=0,
        perigee_km=(220, 221),
    ),
    case(
        "simple_drag_standard_atmosphere",
        dict(mean_motion=15.0, eccentricity="0550000", bstar="-12000-3", ndot="-.00001000"),
        "n",
        simple_drag=1,
        perigee_km=(156, 220),
    ),
    case(
        "simple_drag_perigee_under_156_km",
        dict(mean_motion=15.0, eccentricity="0600000", bstar=" 12000-3", raan=359.9),
        "n",
        simple_drag=1,
        perigee_km=(98, 156),
    ),
    case(
        "simple_drag_perigee_under_98_km",
        dict(mean_motion=15.0, eccentricity="0700000", bstar=" 12000-3", mean_anomaly=180.0),
        "n",
        simple_drag=1,
        perigee_km=(0, 98),
    ),
    # the same regimes at their perigee-height limits, 0.0007 km apart
    case(
        "perigee_220_km_full_drag",
        dict(mean_motion=15.0, eccentricity="0500179", bstar=" 12000-3"),
        "n",
        simple_drag=0,
        perigee_km=(220.0, 220.001),
    ),
    case(
        "perigee_just_under_220_km",
        dict(mean_motion=15.0, eccentricity="0500180", bstar=" 12000-3"),
        "n",
        simple_drag=1,
        perigee_km=(219.999, 220.0),
    ),
    case(
        "perigee_156_km",
        dict(mean_motion=15.0, eccentricity="0592326", bstar=" 12000-3"),
        "n",
        simple_drag=1,
        perigee_km=(156.0, 156.001),
    ),
    case(
        "perigee_just_under_156_km",
        dict(mean_motion=15.0, eccentricity="0592327", bstar=" 12000-3"),
        "n",
        simple_drag=1,
        perigee_km=(155.999, 156.0),
    ),
    case(
        "perigee_98_km",
        dict(mean_motion=15.0, eccentricity="0675834", bstar=" 12000-3"),
        "n",
        simple_drag=1,
        perigee_km=(98.0, 98.001),
    ),
    case(
        "perigee_just_under_98_km",
        dict(mean_motion=15.0, eccentricity="0675835", bstar=" 12000-3"),
        "n",
        simple_drag=1,
        perigee_km=(97.999, 98.0),
    ),
    case(
        "high_eccentricity_near_earth",
        dict(
            mean_motion=8.0,
            eccentricity="3500000",
            bstar=" 10000-3",
            arg_perigee=300.0,
            ndot="-.00000123",
            nddot="-12345-6",
            inclination=7.0,
        ),
        "n",
        simple_drag=0,
    ),
    case(
        "eccentricity_exactly_1e-4",
        dict(mean_motion=14.2, eccentricity="0001000", bstar=" 45678-4"),
        "n",
        simple_drag=0,
    ),
    case(
        "circular",
        dict(mean_motion=14.2, eccentricity="0000000", bstar=" 45678-4"),
        "n",
        simple_drag=0,
    ),
    case(
        "retrograde_sun_synchronous",
        dict(
            mean_motion=14.2,
            eccentricity="0012000",
            bstar=" 21000-4",
            inclination=98.7,
            raan=200.0,
            arg_perigee=80.0,
            mean_anomaly=280.0,
        ),
        "n",
        simple_drag=0,
    ),
    case(
        "inclination_exactly_180_degrees",
        dict(mean_motion=14.2, eccentricity="0012000", bstar=" 21000-4", inclination=180.0),
        "n",
        simple_drag=0,
    ),
    # epochs: year window, leap days, end of year, an epoch decades before 2000
    case(
        "epoch_1957",
        dict(epoch="57300.12345678", mean_motion=14.9, eccentricity="0040000", bstar=" 10000-3"),
        "n",
    ),
    case(
        "epoch_1980",
        dict(epoch="80123.98765432", mean_motion=14.9, eccentricity="0040000", bstar=" 10000-3"),
        "n",
    ),
    case(
        "epoch_2056",
        dict(epoch="56200.00000000", mean_motion=14.9, eccentricity="0040000", bstar=" 10000-3"),
        "n",
    ),
    case("epoch_leap_day", dict(epoch="24060.25000000", mean_motion=15.1, bstar=" 10000-3"), "n"),
    case(
        "epoch_day_60_common_year",
        dict(epoch="23060.75000000", mean_motion=15.1, bstar=" 10000-3"),
        "n",
    ),
    case("epoch_day_366", dict(epoch="24366.99999999", mean_motion=15.1, bstar=" 10000-3"), "n"),
    # the 225-minute switch: adjacent mean motions on either side
    case(
        "period_just_over_225_minutes",
        dict(mean_motion=6.40176071, eccentricity="0010000", inclination=30.0, bstar=" 10000-4"),
        "d",
        simple_drag=1,
    ),
    case(
        "period_just_under_225_minutes",
        dict(mean_motion=6.40176072, eccentricity="0010000", inclination=30.0, bstar=" 10000-4"),
        "n",
        simple_drag=0,
    ),
    # deep space without resonance
    case(
        "twelve_hour_navigation_orbit",
        dict(
            mean_motion=2.0056,
            eccentricity="0100000",
            inclination=55.0,
            raan=10.0,
            arg_perigee=40.0,
            mean_anomaly=300.0,
        ),
        "d",
        simple_drag=1,
    ),
    case(
        "transfer_orbit",
        dict(
            mean_motion=2.28,
            eccentricity="7300000",
            inclination=27.0,
            bstar=" 10000-3",
            arg_perigee=180.0,
        ),
        "d",
    ),
    case(
        "half_day_band_eccentricity_under_0_5",
        dict(MOLNIYA, eccentricity="4900000", mean_motion=2.0),
        "d",
    ),
    case(
        "deep_space_near_equatorial",
        dict(mean_motion=1.5, eccentricity="0050000", inclination=1.5, raan=250.0),
        "d",
    ),
    case(
        "deep_space_retrograde_near_180_degrees",
        dict(mean_motion=1.5, eccentricity="0050000", inclination=178.5, raan=20.0),
        "d",
    ),
    # one-day resonance
    case("geostationary", GEO, "d", resonance=1),
    case("geostationary_zero_inclination", dict(GEO, inclination=0.0), "d", resonance=1),
    case("geosynchronous_retrograde", dict(GEO, inclination=150.0), "d", resonance=1),
    # the 3-degree limits of the lunar-solar node rates, on either side
    case("inclination_3_degrees", dict(GEO, inclination=3.0), "d", resonance=1),
    case("inclination_just_under_3_degrees", dict(GEO, inclination=2.9999), "d", resonance=1),
    case("inclination_177_degrees", dict(GEO, inclination=177.0), "d", resonance=1),
    case("inclination_just_over_177_degrees", dict(GEO, inclination=177.0001), "d", resonance=1),
    case(
        "drifting_one_day",
        dict(
            mean_motion=1.1, eccentricity="0010000", inclination=5.0, raan=120.0, arg_perigee=10.0
        ),
        "d",
        resonance=1,
    ),
    # half-day resonance across the eccentricity ranges of its fits
    case(
        "half_day_e_exactly_0_5",
        dict(MOLNIYA, eccentricity="5000000", mean_motion=2.0),
        "d",
        resonance=2,
    ),
    case(
        "half_day_e_0_60", dict(MOLNIYA, eccentricity="6000000", mean_motion=2.0), "d", resonance=2
    ),
    case("half_day_e_exactly_0_65", dict(MOLNIYA, eccentricity="6500000"), "d", resonance=2),
    case("half_day_e_0_68", dict(MOLNIYA, eccentricity="6800000"), "d", resonance=2),
    case("molniya_e_0_70", MOLNIYA, "d", resonance=2),
    case("half_day_e_exactly_0_715", dict(MOLNIYA, eccentricity="7150000"), "d", resonance=2),
    case(
        "half_day_e_0_74", dict(MOLNIYA, eccentricity="7400000", mean_motion=2.01), "d", resonance=2
    ),
    # the sidereal angle's century terms matter only to resonant orbits
    case("geostationary_epoch_1980", dict(GEO, epoch="80123.98765432"), "d", resonance=1),
    case("geostationary_epoch_2056", dict(GEO, epoch="56001.00000000"), "d", resonance=1),
    case("molniya_epoch_1980", dict(MOLNIYA, epoch="80300.50000000"), "d", resonance=2),
    # one-day resonance at inclinations where every lunar-solar node rate counts
    case("one_day_15_degrees", dict(GEO, inclination=15.0), "d", resonance=1),
    case("one_day_60_degrees", dict(GEO, inclination=60.0, mean_motion=0.95), "d", resonance=1),
    case("one_day_100_degrees", dict(GEO, inclination=100.0, mean_motion=1.15), "d", resonance=1),
    case("one_day_180_degrees", dict(GEO, inclination=180.0), "d", resonance=1),
    # lunar-solar periodics on both sides of their 0.2 rad switch
    case(
        "deep_space_inclination_at_0_2_rad",
        dict(mean_motion=2.0056, eccentricity="0100000", inclination=11.4592),
        "d",
    ),
    case("one_day_inclination_at_0_2_rad", dict(GEO, inclination=11.4592), "d", resonance=1),
    # eccentricities under the 1e-6 floor
    case(
        "eccentricity_5e-7",
        dict(mean_motion=14.2, eccentricity="0000005", bstar=" 45678-4"),
        "n",
        simple_drag=0,
    ),
    case(
        "deep_space_eccentricity_5e-7",
        dict(mean_motion=2.0056, eccentricity="0000005", inclination=55.0),
        "d",
    ),
    # Kepler's equation needs all ten passes at the epoch
    case("kepler_ten_passes", dict(mean_motion=4.0, eccentricity="9900000", inclination=27.0), "d"),
    # element sets that reach the model's error codes
    case(
        "perigee_below_surface",
        dict(mean_motion=15.0, eccentricity="0900000"),
        "n",
        codes=(0, 6),
        extra_days=np.linspace(0.0, 0.1, 41),
    ),
    case(
        "drag_eccentricity_blow_up",
        dict(mean_motion=15.2, eccentricity="0010000", bstar=" 99999-1"),
        "n",
        simple_drag=0,
        codes=(0, 1, 6),
        extra_days=[-300.0, -100.0, -30.0, 30.0, 100.0, 300.0],
    ),
    case(
        "simple_drag_eccentricity_blow_up",
        dict(mean_motion=16.3, eccentricity="0005000", bstar=" 50000-2"),
        "n",
        simple_drag=1,
        codes=(0, 1),
    ),
    case("eccentricity_near_one", dict(mean_motion=10.0, eccentricity="9999999"), "n", codes=(4,)),
    case(
        "deep_space_drag_through_every_code",
        dict(mean_motion=2.28, eccentricity="7300000", inclination=27.0, bstar=" 99999+0"),
        "d",
        codes=(0, 1, 3, 4, 6),
        extra_days=np.concatenate(
            [np.linspace(38.60, 38.75, 31), [-16.0, -12.0, 34.2, 34.4, 36.0]]
        ),
    ),
]


def _epoch_and_record(lines):
    record = oracle.SatelliteRecord()
    initialised, _, _ = oracle.parse_tle_lines(lines[0], lines[1], record)
    assert initialised
    return record.jd_epoch_frac + record.jd_epoch, record


def _instants(epoch, days):
    """A Time of the Julian dates epoch + days, and the doubles the module
    reads back from it."""
    time = Time(epoch + np.asarray(days, dtype=np.float64), format="jd", scale="utc")
    return time, np.asarray(time.utc.jd, dtype=np.float64)


def _ordered(days, order):
    days = np.asarray(days, dtype=np.float64)
    if order == "ascending":
        return np.sort(days)
    if order == "descending":
        return np.sort(days)[::-1]
    return np.random.default_rng(len(days)).permutation(days)


def assert_rows_identical(lines, jd, codes=None):
    """propagate_tle and the oracle give the same doubles in every row (rows
    without a state are NaN in both). The oracle reads the same
    time.utc.jd doubles as the module."""
    time = Time(jd, format="jd", scale="utc")
    jd = np.asarray(time.utc.jd, dtype=np.float64)
    r, v = propagate_tle(time, TLE(*lines))
    oracle_codes = [] if codes is None else codes
    r_expected, v_expected = oracle.propagate_like_driver(lines[0], lines[1], jd, oracle_codes)
    r_expected = np.array(r_expected, dtype=np.float64).reshape(-1, 3)
    v_expected = np.array(v_expected, dtype=np.float64).reshape(-1, 3)
    assert r.shape == r_expected.shape and v.shape == v_expected.shape
    bad = np.zeros(len(jd), dtype=bool)
    for actual, expected in ((r, r_expected), (v, v_expected)):
        nan_expected = np.isnan(expected)
        same_bits = actual.view(np.uint64) == expected.view(np.uint64)
        bad |= (np.isnan(actual) != nan_expected).any(axis=1)
        bad |= (~same_bits & ~nan_expected).any(axis=1)
    if bad.any():
        rows = np.flatnonzero(bad)
        epoch, _ = _epoch_and_record(lines)
        report = [
            f"row {i}: t = {((jd[i] - epoch) * 24.0) * 60.0!r} min, oracle code "
            f"{oracle_codes[i] if oracle_codes else '?'}\n"
            f"  r module {r[i].tolist()}\n  r oracle {r_expected[i].tolist()}\n"
            f"  v module {v[i].tolist()}\n  v oracle {v_expected[i].tolist()}"
            for i in rows[:4]
        ]
        pytest.fail(
            f"{rows.size} of {len(jd)} rows differ\n{lines[0]}\n{lines[1]}\n" + "\n".join(report)
        )


@pytest.mark.parametrize("order", ["ascending", "descending", "shuffled"])
@pytest.mark.parametrize("element_case", CASES)
def test_matches_the_oracle_bit_for_bit(element_case, order):
    lines = element_set(**element_case["elements"])
    epoch, record = _epoch_and_record(lines)
    assert record.model_kind == element_case["kind"]
    assert record.resonance == element_case["resonance"]
    if element_case["simple_drag"] is not None:
        assert record.simple_drag == element_case["simple_drag"]
    if element_case["perigee_km"] is not None:
        low, high = element_case["perigee_km"]
        assert low <= record.perigee_alt * record.earth_radius_km < high

    days = _ordered(np.concatenate([AROUND_EPOCH, element_case["extra_days"]]), order)
    _, jd = _instants(epoch, days)
    codes = []
    assert_rows_identical(lines, jd, codes)
    assert element_case["codes"] <= set(codes), f"codes reached: {sorted(set(codes))}"


RESONANT = [p for p in CASES if p.values[0]["resonance"] != 0]

LONG_SPANS = {
    "thirty_days": np.arange(0.0, 30.0, 0.37),
    "one_year": np.arange(0.0, 365.25, 7.3),
    "one_year_back": -np.arange(0.0, 365.25, 7.3),
    "both_sides": np.concatenate([np.arange(-200.0, 200.0, 9.1), [0.5, -0.5, 0.25, 365.0]]),
    # whole multiples of 720 minutes, each twice: the integrator's own grid
    "grid_points": np.repeat(np.arange(-20.0, 21.0) * 0.5, 2),
}


@pytest.mark.parametrize("order", ["ascending", "shuffled"])
@pytest.mark.parametrize("span", sorted(LONG_SPANS))
@pytest.mark.parametrize("element_case", RESONANT)
def test_resonance_integration_over_long_spans(element_case, span, order):
    lines = element_set(**element_case["elements"])
    epoch, _ = _epoch_and_record(lines)
    _, jd = _instants(epoch, _ordered(LONG_SPANS[span], order))
    assert_rows_identical(lines, jd)


@pytest.mark.parametrize(
    "element_case",
    [p for p in CASES if p.id in ("near_earth_full_drag", "geostationary", "molniya_e_0_70")],
)
def test_instants_without_a_state_leave_the_others_unchanged(element_case):
    """Non-finite instants and instants more than 1.0e9 minutes from the
    epoch give NaN rows; the instants around them, the resonance
    integrator's included, come out as in a call without them."""
    lines = element_set(**element_case["elements"])
    epoch, _ = _epoch_and_record(lines)
    beyond = 694445.0  # days: 1.0000008e9 minutes
    _, jd = _instants(epoch, [3.1, beyond, 17.5, -beyond, 0.0, 0.0, 12.0, 0.0, 55.5])
    refused = [1, 3, 4, 5, 7]
    jd[[4, 5, 7]] = [np.nan, np.inf, -np.inf]
    codes = []
    assert_rows_identical(lines, jd, codes)
    assert [codes[i] for i in refused] == [None] * len(refused)

    r, v = propagate_tle(Time(jd, format="jd", scale="utc"), TLE(*lines))
    assert np.isnan(r[refused]).all() and np.isnan(v[refused]).all()
    kept = [0, 2, 6, 8]
    r_alone, v_alone = propagate_tle(Time(jd[kept], format="jd", scale="utc"), TLE(*lines))
    assert np.array_equal(r[kept].view(np.uint64), r_alone.view(np.uint64))
    assert np.array_equal(v[kept].view(np.uint64), v_alone.view(np.uint64))


def test_instant_just_inside_1e9_minutes_is_propagated():
    lines = element_set(mean_motion=15.5, eccentricity="0006000", bstar=" 30000-4")
    epoch, _ = _epoch_and_record(lines)
    _, jd = _instants(epoch, [694444.0, -694444.0, 0.0])
    codes = []
    assert_rows_identical(lines, jd, codes)
    assert None not in codes


def _edit(line, column, text):
    """The line with `text` written from `column` (counted from 1) on and
    its checksum digit recomputed."""
    line = line[: column - 1] + text + line[column - 1 + len(text) :]
    return line[:68] + str(_checksum(line[:68]))


# Ways of writing the fields that the reader repairs before scanning; a
# misread field shifts every later one and changes the propagated state.
TEXT_VARIANTS = {
    "blank_classification": [(1, 8, " ")],
    "classified": [(1, 8, "C")],
    "blank_designator": [(1, 10, "        ")],
    "short_designator": [(1, 10, "00001A  ")],
    "ephemeris_type_blank": [(1, 63, " ")],
    "short_element_number": [(1, 65, "   1")],
    "letter_catalogue_number": [(1, 3, "A1234"), (2, 3, "A1234")],
    "signed_derivatives": [(1, 34, "+.00001234"), (1, 45, "+12345-5")],
    "negative_derivatives": [(1, 34, "-.00001234"), (1, 45, "-12345-7")],
    "bstar_positive_exponent": [(1, 54, " 30000+0")],
    "bstar_negative": [(1, 54, "-30000-4")],
    "bstar_explicit_plus": [(1, 54, "+30000-4")],
    "short_revolution_number": [(2, 64, "    7")],
    "mean_motion_exactly_10": [(2, 53, "10.00000000")],
    "mean_motion_all_digits": [(2, 53, "15.12345678")],
    "mean_motion_under_10": [(2, 53, " 9.99999999")],
    "mean_motion_under_10_long_revolution_number": [(2, 53, " 9.99999999"), (2, 64, "12345")],
    "long_revolution_number": [(2, 64, "54321")],
}


@pytest.mark.parametrize("edits", TEXT_VARIANTS.values(), ids=list(TEXT_VARIANTS))
def test_text_variants_match_the_oracle(edits):
    lines = list(
        element_set(
            mean_motion=15.5,
            eccentricity="0006000",
            bstar=" 30000-4",
            ndot=" .00001234",
            arg_perigee=33.3,
            mean_anomaly=321.0,
        )
    )
    for line, column, text in edits:
        lines[line - 1] = _edit(lines[line - 1], column, text)
    epoch, _ = _epoch_and_record(lines)
    _, jd = _instants(epoch, AROUND_EPOCH)
    assert_rows_identical(lines, jd)
