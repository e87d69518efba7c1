"""Derivatives of the states by the mean elements (derivatives=True).

The oracle is central differences through OMM element sets: one element of
the OMM changed by +-h, the set propagated again without derivatives.
"""

from __future__ import annotations

import math

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    ELEMENTS,
    OMM,
    Status,
    propagate,
    propagate_catalog,
)
from vantorel.time.time import Time

EPOCH = "2026-12-21T12:25:40.104192"

# Regimes: mean elements, B* step of the differences (drag is tiny far out,
# so its differences need a larger step there), instants (min).
REGIMES = {
    "near-Earth with drag": (
        dict(
            mean_motion=15.5,
            eccentricity=0.0007,
            inclination=51.6,
            ra_of_asc_node=120.0,
            arg_of_pericenter=80.0,
            mean_anomaly=200.0,
            bstar=3e-4,
        ),
        1e-6,
        [0.0, 45.0, 1440.0, 4320.0],
    ),
    "low perigee, simplified drag": (
        dict(
            mean_motion=16.1,
            eccentricity=0.002,
            inclination=82.0,
            ra_of_asc_node=10.0,
            arg_of_pericenter=300.0,
            mean_anomaly=60.0,
            bstar=1e-4,
        ),
        1e-6,
        [0.0, 30.0, 720.0],
    ),
    "sun-synchronous": (
        dict(
            mean_motion=14.2,
            eccentricity=0.0012,
            inclination=98.6,
            ra_of_asc_node=250.0,
            arg_of_pericenter=100.0,
            mean_anomaly=260.0,
            bstar=5e-5,
        ),
        1e-6,
        [0.0, 100.0, 1440.0, 10080.0],
    ),
    "GPS": (
        dict(
            mean_motion=2.00565,
            eccentricity=0.01,
            inclination=55.0,
            ra_of_asc_node=30.0,
            arg_of_pericenter=40.0,
            mean_anomaly=50.0,
            bstar=0.0,
        ),
        1e-3,
        [0.0, 360.0, 1440.0, 14400.0],
    ),
    "GEO": (
        dict(
            mean_motion=1.0027,
            eccentricity=0.0003,
            inclination=0.05,
            ra_of_asc_node=90.0,
            arg_of_pericenter=100.0,
            mean_anomaly=170.0,
            bstar=0.0,
        ),
        1e-2,
        [0.0, 700.0, 1440.0, 14400.0],
    ),
    "Molniya (half-day resonance)": (
        dict(
            mean_motion=2.006,
            eccentricity=0.72,
            inclination=63.4,
            ra_of_asc_node=300.0,
            arg_of_pericenter=270.0,
            mean_anomaly=10.0,
            bstar=1e-5,
        ),
        1e-4,
        [0.0, 500.0, 1440.0, 14400.0],
    ),
    "24-h resonance, inclined": (
        dict(
            mean_motion=1.0028,
            eccentricity=0.07,
            inclination=40.0,
            ra_of_asc_node=200.0,
            arg_of_pericenter=270.0,
            mean_anomaly=90.0,
            bstar=0.0,
        ),
        1e-2,
        [0.0, 800.0, 2880.0, 20000.0],
    ),
}

STEPS = {
    "mean_motion": 1e-6,
    "eccentricity": 1e-7,
    "inclination": 1e-5,
    "ra_of_asc_node": 1e-5,
    "arg_of_pericenter": 1e-5,
    "mean_anomaly": 1e-5,
}


def _omm(elements: dict[str, float]) -> OMM:
    return OMM(epoch=EPOCH, norad_cat_id=1, **elements)


def _central_differences(elements, bstar_step, t):
    """(N, 6, 7) central differences of (r, v) by ELEMENTS, and (N, 6, 7)
    their resolution: a rounding of 1e-14 of the states' size over 2h."""
    columns = []
    resolution = []
    for name in ELEMENTS:
        h = bstar_step if name == "bstar" else STEPS[name]
        r_plus, v_plus, s_plus = propagate(t, _omm({**elements, name: elements[name] + h}))
        r_minus, v_minus, s_minus = propagate(t, _omm({**elements, name: elements[name] - h}))
        assert (s_plus == Status.OK).all() and (s_minus == Status.OK).all()
        columns.append(np.concatenate([r_plus - r_minus, v_plus - v_minus], axis=1) / (2 * h))
        size = np.concatenate(
            [
                np.repeat(np.linalg.norm(r_plus, axis=1, keepdims=True), 3, axis=1),
                np.repeat(np.linalg.norm(v_plus, axis=1, keepdims=True), 3, axis=1),
            ],
            axis=1,
        )
        resolution.append(1e-14 * size / (2 * h))
    return np.stack(columns, axis=2), np.stack(resolution, axis=2)


def _assert_matches_differences(jacobian, differences, where):
    # Position rows and velocity rows each within 1e-4 of the column's size,
    # or within what the differences can resolve where the column is tiny.
    differences, resolution = differences
    for rows, what in ((slice(0, 3), "position"), (slice(3, 6), "velocity")):
        exact = jacobian[:, rows, :]
        size = np.abs(exact).max(axis=1, keepdims=True)
        error = np.abs(differences[:, rows, :] - exact)
        bad = error > np.maximum(1e-4 * size, resolution[:, rows, :])
        assert not bad.any(), (
            f"{where}: {what} by {[ELEMENTS[k] for k in np.nonzero(bad.any(axis=(0, 1)))[0]]}"
        )


@pytest.mark.parametrize("regime", REGIMES)
def test_jacobian_matches_central_differences_in_every_regime(regime):
    elements, bstar_step, instants = REGIMES[regime]
    t = np.array(instants)
    r, v, status, jacobian = propagate(t, _omm(elements), derivatives=True)
    assert (status == Status.OK).all()
    assert jacobian.shape == (len(t), 6, 7)
    assert np.isfinite(jacobian).all()
    _assert_matches_differences(jacobian, _central_differences(elements, bstar_step, t), regime)


@pytest.mark.parametrize("regime", REGIMES)
def test_states_with_derivatives_are_bit_identical(regime):
    elements, _, instants = REGIMES[regime]
    t = np.array(instants + [-3000.0, 1e5])
    plain = propagate(t, _omm(elements))
    with_derivatives = propagate(t, _omm(elements), derivatives=True)
    for a, b in zip(plain, with_derivatives[:3]):
        np.testing.assert_array_equal(a.view(np.uint8), b.view(np.uint8))


def test_catalog_rows_without_state_are_nan_and_threads_agree():
    near, _, _ = REGIMES["near-Earth with drag"]
    molniya, _, _ = REGIMES["Molniya (half-day resonance)"]
    # Heavy drag decays the first set within days: status 1 or 6 rows later.
    decaying = _omm({**near, "mean_motion": 16.3, "bstar": 0.05})
    sets = [_omm(near), decaying, _omm(molniya), _omm(near).to_tle()] * 3
    t = np.array([0.0, 1440.0, 20000.0, np.nan, 2e9])
    one = propagate_catalog(t, sets, threads=1, derivatives=True)
    many = propagate_catalog(t, sets, threads=4, derivatives=True)
    plain = propagate_catalog(t, sets, threads=3)
    for a, b in zip(one, many):
        np.testing.assert_array_equal(a.view(np.uint8), b.view(np.uint8))
    for a, b in zip(plain, one[:3]):
        np.testing.assert_array_equal(a.view(np.uint8), b.view(np.uint8))
    r, _, status, jacobian = one
    assert jacobian.shape == (len(sets), len(t), 6, 7)
    has_state = (status == Status.OK) | (status == Status.DECAYED)
    assert (status[:, 3:] == Status.NO_PLACE_IN_TIME).all()
    assert (~has_state[1]).any(), "the decaying set should fail at the last instants"
    np.testing.assert_array_equal(np.isnan(jacobian).all(axis=(2, 3)), ~has_state)
    assert np.isfinite(jacobian[has_state]).all()
    # A TLE and the OMM it came from: the same derivatives.
    np.testing.assert_array_equal(jacobian[0], jacobian[3])


def test_long_runs_carry_the_same_rows_as_single_instants():
    # Many instants out of order: the engine hands them over in pieces and
    # a resonant integrator goes on or restarts; every row is the one an
    # instant propagated alone gives.
    sets = [_omm(elements) for elements, _, _ in REGIMES.values()]
    rng = np.random.default_rng(23)
    t = np.concatenate([np.linspace(-20000.0, 40000.0, 700), rng.uniform(-5e4, 5e4, 300)])
    r, v, status, jacobian = propagate_catalog(t, sets, threads=3, derivatives=True)
    for s, element_set in enumerate(sets):
        for i in rng.choice(len(t), 40, replace=False):
            alone = propagate(t[i : i + 1], element_set, derivatives=True)
            for whole, single in zip((r, v, status, jacobian), alone):
                np.testing.assert_array_equal(whole[s, i].view(np.uint8), single[0].view(np.uint8))


def test_instants_as_julian_dates_give_the_rows_of_their_minutes():
    # The same instants as a Time and as minutes since the epoch (which may
    # differ in the last place of the minutes).
    element_set = _omm(REGIMES["near-Earth with drag"][0])
    days = np.array([0.0, 0.5, 3.0])
    epoch_jd = element_set.epoch.utc.jd
    by_date = propagate(
        Time(epoch_jd + days, format="jd", scale="utc"), element_set, derivatives=True
    )
    by_minutes = propagate(days * 1440.0, element_set, derivatives=True)
    np.testing.assert_array_equal(by_date[2], by_minutes[2])
    for a, b in zip(by_date, by_minutes):
        np.testing.assert_allclose(a, b, rtol=1e-9, atol=1e-6)


def test_fast_precision_gives_the_exact_states_and_derivatives():
    sets = [_omm(elements) for elements, _, _ in REGIMES.values()]
    t = np.array([0.0, 100.0, 5000.0])
    exact = propagate_catalog(t, sets, derivatives=True)
    fast = propagate_catalog(t, sets, derivatives=True, precision="fast")
    for a, b in zip(exact, fast):
        np.testing.assert_array_equal(a.view(np.uint8), b.view(np.uint8))


def test_out_arrays_with_derivatives():
    sets = [_omm(REGIMES["GPS"][0])] * 2
    t = np.array([0.0, 60.0, 120.0])
    out = (
        np.empty((2, 3, 3)),
        np.empty((2, 3, 3)),
        np.empty((2, 3), dtype=np.uint8),
        np.empty((2, 3, 6, 7)),
    )
    returned = propagate_catalog(t, sets, out=out, derivatives=True)
    assert all(a is b for a, b in zip(returned, out))
    np.testing.assert_array_equal(out[3], propagate_catalog(t, sets, derivatives=True)[3])
    with pytest.raises(TypeError, match="four arrays"):
        propagate_catalog(t, sets, out=out[:3], derivatives=True)
    with pytest.raises(ValueError, match=r"jacobian must have shape \(2, 3, 6, 7\)"):
        propagate_catalog(t, sets, out=(*out[:3], np.empty((2, 3, 7, 6))), derivatives=True)
    with pytest.raises(TypeError, match="derivatives must be True or False"):
        propagate_catalog(t, sets, derivatives=1)


# ---------------------------------------------------------------------------
# Where the model switches between forms. Semi-major axes and periods here
# come from the un-Kozai mean motion computed in the test (WGS-72).

EARTH_RADIUS_KM = 6378.135
KE = 60.0 / math.sqrt(EARTH_RADIUS_KM**3 / 398600.8)
J2 = 0.001082616


def _brouwer(mean_motion_rev_day, eccentricity, inclination_deg):
    """Un-Kozai mean motion (rad/min) and semi-major axis (earth radii)."""
    n = mean_motion_rev_day * 2.0 * math.pi / 1440.0
    cos_i = math.cos(math.radians(inclination_deg))
    beta3 = (1.0 - eccentricity**2) ** 1.5
    d1 = 0.75 * J2 * (3.0 * cos_i**2 - 1.0) / beta3
    a1 = (KE / n) ** (2.0 / 3.0)
    delta1 = d1 / a1**2
    a0 = a1 * (1.0 - delta1 / 3.0 - delta1**2 - 134.0 / 81.0 * delta1**3)
    n0 = n / (1.0 + d1 / a0**2)
    return n0, (KE / n0) ** (2.0 / 3.0)


def _eccentricity_for_perigee(mean_motion, inclination, perigee_km):
    """The eccentricity that puts the perigee at `perigee_km` (fixed point)."""
    e = 0.0
    for _ in range(50):
        _, a = _brouwer(mean_motion, e, inclination)
        e = 1.0 - (1.0 + perigee_km / EARTH_RADIUS_KM) / a
    return e


def _mean_motion_for_period(period_min, eccentricity, inclination):
    """The Kozai mean motion (rev/day) whose un-Kozai period is `period_min`."""
    n = 1440.0 / period_min
    for _ in range(50):
        n0, _ = _brouwer(n, eccentricity, inclination)
        n = n * (2.0 * math.pi / period_min) / n0
    return n


def _low_orbit(perigee_km):
    return dict(
        mean_motion=14.0,
        eccentricity=_eccentricity_for_perigee(14.0, 65.0, perigee_km),
        inclination=65.0,
        ra_of_asc_node=40.0,
        arg_of_pericenter=120.0,
        mean_anomaly=30.0,
        bstar=2e-4,
    )


def _deep(mean_motion, eccentricity, inclination, bstar=0.0):
    return dict(
        mean_motion=mean_motion,
        eccentricity=eccentricity,
        inclination=inclination,
        ra_of_asc_node=75.0,
        arg_of_pericenter=250.0,
        mean_anomaly=140.0,
        bstar=bstar,
    )


def _period_orbit(period_min):
    return _deep(_mean_motion_for_period(period_min, 0.01, 30.0), 0.01, 30.0, bstar=1e-4)


# switch: (below, above) element sets, one on either side of it, and the B*
# step of the differences (small where heavy drag makes B* act nonlinearly).
BRANCH_POINTS = {
    "perigee 98 km": (_low_orbit(97.0), _low_orbit(99.0), 1e-8),
    "perigee 156 km": (_low_orbit(155.0), _low_orbit(157.0), 1e-8),
    "perigee 220 km (simplified drag)": (_low_orbit(219.0), _low_orbit(221.0), 1e-8),
    "eccentricity 1e-4 (drag terms)": (
        {**REGIMES["near-Earth with drag"][0], "eccentricity": 0.9e-4},
        {**REGIMES["near-Earth with drag"][0], "eccentricity": 1.1e-4},
        1e-6,
    ),
    "period 225 min (deep space)": (_period_orbit(224.9), _period_orbit(225.1), 1e-3),
    "inclination 3 deg (node rate)": (_deep(1.0, 0.001, 2.9), _deep(1.0, 0.001, 3.1), 1e-3),
    "inclination 11.46 deg (periodics form)": (
        _deep(1.5, 0.001, 11.0),
        _deep(1.5, 0.001, 12.0),
        1e-3,
    ),
    "one-day band, low edge": (_deep(0.795, 0.01, 20.0), _deep(0.805, 0.01, 20.0), 1e-3),
    "one-day band, high edge": (_deep(1.195, 0.01, 20.0), _deep(1.205, 0.01, 20.0), 1e-3),
    "half-day band, eccentricity 0.5": (_deep(2.006, 0.49, 63.4), _deep(2.006, 0.51, 63.4), 1e-3),
    "half-day band, low edge": (_deep(1.885, 0.68, 63.4), _deep(1.9, 0.68, 63.4), 1e-3),
    "half-day band, high edge": (_deep(2.11, 0.68, 63.4), _deep(2.125, 0.68, 63.4), 1e-3),
    "half-day e 0.65": (_deep(2.006, 0.645, 63.4), _deep(2.006, 0.655, 63.4), 1e-3),
    "half-day e 0.7": (_deep(2.006, 0.695, 63.4), _deep(2.006, 0.705, 63.4), 1e-3),
    "half-day e 0.715": (_deep(2.006, 0.71, 63.4), _deep(2.006, 0.72, 63.4), 1e-3),
}


@pytest.mark.parametrize("switch", BRANCH_POINTS)
def test_derivatives_finite_and_right_on_both_sides_of_each_switch(switch):
    t = np.array([0.0, 90.0, 1440.0, 7200.0])
    *sides, bstar_step = BRANCH_POINTS[switch]
    for side, elements in zip(("below", "above"), sides):
        r, v, status, jacobian = propagate(t, _omm(elements), derivatives=True)
        assert (status == Status.OK).all(), (switch, side, status)
        assert np.isfinite(jacobian).all(), (switch, side)
        differences = _central_differences(elements, bstar_step, t)
        _assert_matches_differences(jacobian, differences, f"{switch}, {side}")
