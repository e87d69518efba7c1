"""What propagate_tle returns, with the package's Time and TLE: the result
arrays, the units and time scale of the rows, rows without a state, and the
element sets that cannot be propagated."""

import ctypes
import traceback

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

EARTH_RADIUS_M = 6378135.0  # WGS-72 equatorial radius
SECONDS_PER_DAY = 86400.0
MAX_PROPAGATION_MINUTES = 1.0e9  # the model's bound on |t|


def checksum(body):
    """Digits of columns 1-68 plus one per minus sign, modulo 10."""
    return str(sum(int(c) if c.isdigit() else c == "-" for c in body[:68]) % 10)


# Near-Earth: the space station.
ISS = (
    "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
    "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
)
# Deep space, 12-hour resonance: a navigation satellite.
GPS = (
    "1 41328U 16007A   26355.21340278 -.00000078  00000-0  00000+0 0  9984",
    "2 41328  54.8921 238.4125 0103817 228.1064 130.9840  2.00565871 79642",
)
# Deep space, one-day resonance: a geostationary satellite.
GEO = (
    "1 41866U 16071A   26355.60113426 -.00000254  00000-0  00000+0 0  9973",
    "2 41866   0.0673 262.1852 0001091 287.0468 190.3577  1.00273149 36902",
)
# Perigee inside the Earth: eccentricity 0.5 at 15 revolutions per day puts
# the perigee at about 3400 km from the centre; the epoch is at perigee.
_SUBSURFACE_1 = "1 99999U 26001A   26001.00000000  .00000000  00000-0  00000-0 0  999"
_SUBSURFACE_2 = "2 99999  51.6000 100.0000 5000000   0.0000   0.0000 15.00000000    1"
SUBSURFACE = (_SUBSURFACE_1 + checksum(_SUBSURFACE_1), _SUBSURFACE_2 + checksum(_SUBSURFACE_2))
# The space station's lines with ephemeris type 2 in column 63.
ISS_TYPE_2 = (
    ISS[0][:62] + "2" + ISS[0][63:68] + checksum(ISS[0][:62] + "2" + ISS[0][63:68]),
    ISS[1],
)


def epoch_jd(tle):
    return tle.epoch.jd[0]


def propagate(tle, jd):
    return propagate_tle(Time(np.asarray(jd, dtype=float), format="jd"), tle)


@pytest.fixture(scope="module")
def iss():
    return TLE(*ISS)


# ---------------------------------------------------------------------------
# The result arrays


@pytest.mark.parametrize("count", [0, 1, 7])
def test_result_arrays(iss, count):
    r, v = propagate(iss, epoch_jd(iss) + np.arange(count) * 0.01)
    for array in (r, v):
        assert type(array) is np.ndarray
        assert array.dtype == np.float64
        assert array.shape == (count, 3)
        assert array.flags.writeable and array.flags.c_contiguous
        # A view of the allocation, not a copy that owns its data.
        assert not array.flags.owndata
        assert array.base is not None
    assert not np.shares_memory(r, v)


def test_results_independent_of_the_module_and_of_each_other(iss):
    jd = epoch_jd(iss) + np.array([0.0, 0.5, 1.0])
    first = propagate(iss, jd)
    kept = (first[0].copy(), first[1].copy())
    first[0][:] = 0.0
    first[1][...] = np.nan
    second = propagate(iss, jd)
    np.testing.assert_array_equal(second[0], kept[0])
    np.testing.assert_array_equal(second[1], kept[1])
    assert not np.shares_memory(first[0], second[0])


def stored_lines(tle):
    """The two 70-character line buffers of a TLE, read from its memory."""
    address = id(tle) + 16 + ctypes.sizeof(ctypes.c_void_p)
    return ctypes.string_at(address, 140)


@pytest.mark.parametrize("lines", [ISS, GPS], ids=["near-Earth", "deep space"])
def test_two_calls_identical_and_lines_unchanged(lines):
    tle = TLE(*lines)
    before = stored_lines(tle)
    jd = epoch_jd(tle) + np.linspace(-2.0, 2.0, 50)
    first = propagate(tle, jd)
    second = propagate(tle, jd)
    np.testing.assert_array_equal(first[0], second[0])
    np.testing.assert_array_equal(first[1], second[1])
    assert stored_lines(tle) == before
    assert (tle.line1, tle.line2) == lines


@pytest.mark.parametrize(
    "lines", [ISS, GPS, GEO], ids=["near-Earth", "12-hour resonance", "one-day resonance"]
)
def test_rows_follow_their_instants(lines):
    # One record serves all instants; the deep-space integrator keeps its
    # state between them, yet each row depends on its own instant only.
    tle = TLE(*lines)
    jd = epoch_jd(tle) + np.linspace(-20.0, 20.0, 81)
    forward = propagate(tle, jd)
    backward = propagate(tle, jd[::-1])
    np.testing.assert_array_equal(backward[0], forward[0][::-1])
    np.testing.assert_array_equal(backward[1], forward[1][::-1])


# ---------------------------------------------------------------------------
# Units and the time scale of the rows


def test_metres_and_metres_per_second(iss):
    r, v = propagate(iss, epoch_jd(iss) + np.linspace(0.0, 1.0, 30))
    radius = np.linalg.norm(r, axis=1)
    speed = np.linalg.norm(v, axis=1)
    # The station flies 400-430 km above a 6378 km Earth at about 7.66 km/s.
    assert np.all((radius > EARTH_RADIUS_M + 350e3) & (radius < EARTH_RADIUS_M + 450e3))
    assert np.all((speed > 7.60e3) & (speed < 7.72e3))
    # Circular speed at that radius (GM = 398600.8 km^3/s^2, WGS-72).
    np.testing.assert_allclose(speed, np.sqrt(398600.8e9 / radius), rtol=2e-3)


@pytest.mark.parametrize("days_from_epoch", [-1.0, 0.0, 1.0])
def test_velocity_is_the_rate_of_the_position(iss, days_from_epoch):
    # Central differences over +-10 s: positions in m and instants converted
    # to minutes since the epoch must give the velocities in m/s, also a day
    # before and after the epoch (t = -1440 and +1440 minutes).
    step_s = 10.0
    centre = epoch_jd(iss) + days_from_epoch
    r, v = propagate(
        iss, [centre - step_s / SECONDS_PER_DAY, centre, centre + step_s / SECONDS_PER_DAY]
    )
    rate = (r[2] - r[0]) / (2.0 * step_s)
    np.testing.assert_allclose(rate, v[1], atol=1e-3 * np.linalg.norm(v[1]))


def test_a_day_later_is_not_a_day_earlier(iss):
    e = epoch_jd(iss)
    r, _ = propagate(iss, [e - 1.0, e + 1.0])
    assert not np.allclose(r[0], r[1], atol=1e3)


@pytest.mark.parametrize("seconds", [-600.0, -1.0, 1.0, 600.0])
def test_later_instants_lie_ahead_along_the_orbit(iss, seconds):
    # The direction of time, to which the test above is blind (minutes since
    # the epoch counted with the wrong sign pass it): an instant after the
    # epoch is reached by moving along the epoch's velocity, one before it
    # by moving against it.
    e = epoch_jd(iss)
    r, v = propagate(iss, [e, e + seconds / SECONDS_PER_DAY])
    displacement = r[1] - r[0]
    along = np.dot(displacement, v[0]) / np.linalg.norm(v[0])
    assert np.sign(along) == np.sign(seconds)
    # Nearly the whole displacement lies along the velocity over these spans.
    assert abs(along) > 0.9 * np.linalg.norm(displacement)


# ---------------------------------------------------------------------------
# Rows without a state


def assert_nan_row(r, v, row):
    assert np.all(np.isnan(r[row])) and np.all(np.isnan(v[row])), (r[row], v[row])


def assert_state_row(r, v, row):
    assert np.all(np.isfinite(r[row])) and np.all(np.isfinite(v[row])), (r[row], v[row])


BEYOND_BOUND_DAYS = MAX_PROPAGATION_MINUTES / 1440.0 + 1.0

# Nineteen years on, the station's drag term B* C4 t exceeds its
# eccentricity: the eccentricity after drag falls below -0.001 and the model
# refuses the instant (error code 1) without producing a state.
FAR_FUTURE_DAYS = 1.0e7 / 1440.0


@pytest.mark.parametrize(
    "offsets_days, rows_without_state",
    [
        pytest.param([0.0, np.nan, 0.1], {1}, id="nan"),
        pytest.param([0.0, np.inf, 0.1], {1}, id="inf"),
        pytest.param([0.0, -np.inf, 0.1], {1}, id="-inf"),
        pytest.param([0.0, BEYOND_BOUND_DAYS, 0.1], {1}, id="beyond the bound"),
        pytest.param([0.0, -BEYOND_BOUND_DAYS, 0.1], {1}, id="before the bound"),
        pytest.param([0.0, FAR_FUTURE_DAYS, 0.1], {1}, id="model failure"),
        pytest.param([FAR_FUTURE_DAYS, 0.0], {0}, id="model failure at the first instant"),
    ],
)
def test_rows_without_a_state_are_nan_and_leave_the_others_alone(
    iss, offsets_days, rows_without_state
):
    # An instant without a time (not finite, beyond the model's bound) or at
    # which the model fails gives a NaN row; every other row is the state of
    # its instant, as if propagated alone, never a copy of an earlier one.
    e = epoch_jd(iss)
    r, v = propagate(iss, e + np.array(offsets_days))
    for row, offset in enumerate(offsets_days):
        if row in rows_without_state:
            assert_nan_row(r, v, row)
        else:
            assert_state_row(r, v, row)
            alone_r, alone_v = propagate(iss, [e + offset])
            np.testing.assert_array_equal(r[row], alone_r[0])
            np.testing.assert_array_equal(v[row], alone_v[0])


@pytest.mark.parametrize("lines", [ISS, GPS, GEO, SUBSURFACE], ids=["iss", "gps", "geo", "decay"])
@pytest.mark.parametrize("count", [4, 7, 301])
def test_every_row_of_a_long_call_is_its_instant_alone(lines, count):
    # Long calls propagate runs of instants side by side and carry a
    # resonant integrator from run to run; each row must still be the bits
    # of its instant propagated alone: over years both ways, unevenly, going
    # back and forth, with instants that have no time or make the model fail.
    tle = TLE(*lines)
    e = epoch_jd(tle)
    offsets = np.sin(np.arange(count) * 0.7) * 400.0 + np.arange(count) * 3.1
    special = [np.nan, np.inf, BEYOND_BOUND_DAYS, FAR_FUTURE_DAYS, -2.0, 0.0]
    for k, value in enumerate(special):
        if 2 * k + 1 < count:
            offsets[2 * k + 1] = value
    r, v = propagate(tle, e + offsets)
    for row, offset in enumerate(offsets):
        alone_r, alone_v = propagate(tle, [e + offset])
        np.testing.assert_array_equal(r[row], alone_r[0], strict=True, err_msg=str(row))
        np.testing.assert_array_equal(v[row], alone_v[0], strict=True, err_msg=str(row))


def test_decayed_state_is_kept():
    # Below one Earth radius the model reports decay but computes the state.
    tle = TLE(*SUBSURFACE)
    r, v = propagate(tle, [epoch_jd(tle)])
    assert_state_row(r, v, 0)
    assert np.linalg.norm(r[0]) < EARTH_RADIUS_M


# ---------------------------------------------------------------------------
# Element sets that cannot be propagated


def test_ephemeris_type_2_refused(iss):
    tle = TLE(*ISS_TYPE_2)
    assert tle.ephemeris_type == 2
    with pytest.raises(ValueError) as raised:
        propagate(tle, [epoch_jd(iss)])
    assert (
        str(raised.value)
        == "Element set 25544 cannot be propagated: its ephemeris type is 2, not 0"
    )
    names = [frame.name for frame in traceback.extract_tb(raised.tb)]
    assert names[-2:] == [
        "vantorel.propagators.analytical.sgp4.sgp4imp.propagate_tle",
        "vantorel.propagators.analytical.sgp4.sgp4imp.c_propagate_TLE",
    ]


def test_instances_of_subclasses_of_the_package_types_give_the_same_rows(iss):
    class Epochs(Time):
        pass

    class NamedTLE(TLE):
        pass

    jd = epoch_jd(iss) + np.array([-0.5, 0.0, 0.25])
    expected = propagate(iss, jd)
    derived = propagate_tle(Epochs(jd, format="jd"), NamedTLE(*ISS))
    for ours, theirs in zip(derived, expected):
        np.testing.assert_array_equal(ours, theirs)


def test_more_element_sets_than_are_kept_initialised_give_their_own_rows():
    # Forty sets (more than the propagator keeps initialised) that differ
    # only in the mean anomaly, each propagated to the same instant: every
    # set gives its own state, the same in every round, whichever sets were
    # propagated before it.
    def with_mean_anomaly(degrees):
        body = ISS[1][:43] + f"{degrees:8.4f}" + ISS[1][51:68]
        return TLE(ISS[0], body + checksum(body))

    tles = [with_mean_anomaly(9.0 * k) for k in range(40)]
    instant = [epoch_jd(tles[0]) + 0.01]
    rounds = [
        [propagate(tle, instant)[0].tobytes() for tle in order]
        for order in (tles, tles, tles[::-1], tles[::3] + tles[1::3] + tles[2::3])
    ]
    first = dict(zip(map(id, tles), rounds[0]))
    assert len(set(rounds[0])) == 40
    assert rounds[1] == rounds[0]
    assert rounds[2] == [first[id(tle)] for tle in tles[::-1]]
    assert rounds[3] == [first[id(tle)] for tle in tles[::3] + tles[1::3] + tles[2::3]]
