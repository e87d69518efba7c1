"""Fitting element sets to states: fit_element_set, fit_element_sets and
propagate_covariance.

The oracles: the model's own ephemeris (a fit from its states alone must
return to it), scipy.optimize.least_squares started from a fit (it must not
find a markedly better one), central differences and Monte Carlo sampling for
the covariance.
"""

import math
import os
import warnings

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    OMM,
    TLE,
    ElementSetFit,
    fit_element_set,
    fit_element_sets,
    propagate,
    propagate_catalog,
    propagate_covariance,
)
from vantorel.time.time import Time

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "satellites.tle")
SETS = {tle.catalog_number: OMM.from_tle(tle) for tle in TLE.from_file(EXAMPLES)}

# An inclined, eccentric geosynchronous orbit (Tundra-like): the 24-hour
# resonance away from the equator.
TUNDRA = OMM(
    epoch="2026-12-20T06:00:00",
    mean_motion=1.00270,
    eccentricity=0.2680,
    inclination=63.40,
    ra_of_asc_node=45.0,
    arg_of_pericenter=270.0,
    mean_anomaly=30.0,
    bstar=0.0,
    norad_cat_id=90001,
    object_name="TUNDRA TEST",
)

REGIMES = {
    "near-Earth with drag (ISS)": SETS["25544"],
    "sun-synchronous (NOAA 20)": SETS["43013"],
    "GPS (12-hour resonance)": SETS["41328"],
    "GEO (24-hour resonance)": SETS["41866"],
    "Molniya": SETS["25485"],
    "24-hour resonance, inclined and eccentric": TUNDRA,
}

STEP = np.timedelta64(300, "s")


def _grid(omm, count=288, step=STEP):
    return omm.epoch + np.arange(count) * step


def _rms(a, b):
    return math.sqrt(np.mean(np.sum((a - b) ** 2, axis=-1)))


def _quietly(function, *args, **kwargs):
    """Calls a fit, passing over the warning of a held B*."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="B\\* held")
        return function(*args, **kwargs)


# ---------------------------------------------------------------------------
# The model's own ephemeris


@pytest.mark.parametrize("with_velocity", [True, False], ids=["r and v", "r only"])
@pytest.mark.parametrize("truth", REGIMES.values(), ids=REGIMES.keys())
def test_a_fit_of_the_models_own_ephemeris_returns_to_it(truth, with_velocity):
    times = _grid(truth)
    r, v, _ = propagate(times, truth)
    fit = _quietly(fit_element_set, times, r, v if with_velocity else None, epoch=truth.epoch)
    assert fit.converged
    again, _, _ = propagate(times, fit.element_set)
    assert _rms(again, r) < 0.01
    assert fit.rms_m == pytest.approx(_rms(again, r), rel=1e-3, abs=1e-6)
    # Where the elements are well defined they come back too.
    assert fit.element_set.mean_motion == pytest.approx(truth.mean_motion, rel=1e-9)
    assert fit.element_set.inclination == pytest.approx(truth.inclination, abs=1e-6)


def test_a_fleet_fits_at_once_as_each_alone_and_keeps_its_identities():
    fleet = [SETS["25544"], SETS["43013"], TUNDRA]
    times = [_grid(omm) for omm in fleet]  # a Time per object
    r = np.stack([propagate(t, omm)[0] for t, omm in zip(times, fleet)])
    r[1, 40:45] = np.nan  # rows without a state are passed over
    progress = []
    batch = _quietly(
        fit_element_sets,
        times,
        r,
        epoch=[omm.epoch for omm in fleet],
        norad_cat_id=[omm.norad_cat_id for omm in fleet],
        object_name=[omm.object_name for omm in fleet],
        object_id=["1998-067A", "2017-073A", None],
        threads=2,
        progress=lambda done, total: progress.append((done, total)),
    )
    assert progress[-1] == (3, 3)
    for s, (fitted, omm) in enumerate(zip(batch, fleet)):
        keep = ~np.isnan(r[s, :, 0])
        alone = _quietly(
            fit_element_set, times[s][np.flatnonzero(keep)], r[s, keep], epoch=omm.epoch
        )
        # The same fit, to the rounding (at e ~ 0 the pericentre and the mean
        # anomaly trade freely, so their positions are compared).
        ours, _, _ = propagate(times[s], fitted.element_set)
        theirs, _, _ = propagate(times[s], alone.element_set)
        assert _rms(ours, theirs) < 1e-4
        assert fitted.element_set.mean_motion == pytest.approx(
            alone.element_set.mean_motion, rel=1e-12
        )
        assert (fitted.element_set.norad_cat_id, fitted.element_set.object_name) == (
            omm.norad_cat_id,
            omm.object_name,
        )
        assert np.isnan(fitted.residuals_m[:, 0]).tolist() == (~keep).tolist()
        again, _, _ = propagate(times[s], fitted.element_set)
        assert _rms(again[keep], r[s, keep]) < 0.01
    assert [f.element_set.object_id for f in batch] == ["1998-067A", "2017-073A", None]


@pytest.mark.parametrize("form", ["astropy Time", "minutes since the epoch"])
def test_other_forms_of_the_instants_fit_as_a_time_does(form):
    truth = SETS["43013"]
    times = _grid(truth)
    if form == "astropy Time":
        astropy_time = pytest.importorskip("astropy.time")
        other = astropy_time.Time(times.jd1, times.jd2, format="jd", scale="utc")
    else:
        other = np.arange(288) * 5.0  # the grid's minutes from the element set's epoch
    r, v, _ = propagate(other, truth)
    fit = fit_element_set(other, r, v, epoch=truth.epoch)
    again, _, _ = propagate(other, fit.element_set)
    assert _rms(again, r) < 0.01
    assert fit.element_set.mean_motion == pytest.approx(truth.mean_motion, rel=1e-9)


def test_a_batch_in_minutes_with_an_epoch_per_object_and_the_fewest_points():
    fleet = [SETS["25544"], SETS["41328"]]
    minutes = np.arange(7) * 240.0  # seven instants over a day: as many as elements
    states = [propagate(minutes, omm) for omm in fleet]
    r, v = np.stack([s[0] for s in states]), np.stack([s[1] for s in states])
    with pytest.raises(ValueError, match="object 1: the velocity taken from the positions"):
        fit_element_sets(minutes, r, epoch=fleet[0].epoch)  # four hours apart: too far
    fits = _quietly(fit_element_sets, minutes, r, v, epoch=[omm.epoch for omm in fleet])
    for fit, omm in zip(fits, fleet):
        again, _, _ = propagate(minutes, fit.element_set)
        assert _rms(again, r[fits.index(fit)]) < 0.01
        assert fit.element_set.epoch.jd == pytest.approx(omm.epoch.jd, abs=1e-9)


def test_the_default_epoch_is_inside_the_span_on_a_tles_grid():
    truth = SETS["25544"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    fit = fit_element_set(times, r)
    epoch = fit.element_set.epoch
    minutes = (epoch - times[0]).astype("timedelta64[ns]").astype(np.int64)[0] / 6e10
    assert 0.4 * 287 * 5 < minutes < 0.6 * 287 * 5
    tle = fit.element_set.to_tle()
    assert np.array_equal(tle.epoch.jd, epoch.jd)


# ---------------------------------------------------------------------------
# A numerically integrated orbit: no better fit for a general solver


def _j2_orbit(r0_m, v0_m_s, minutes):
    from scipy.integrate import solve_ivp

    mu = 398600.8e9
    radius = 6378135.0
    j2 = 0.001082616

    def derivative(_, y):
        r = y[:3]
        d = np.linalg.norm(r)
        z2 = (r[2] / d) ** 2
        factor = 1.5 * j2 * mu * radius**2 / d**5
        a = -mu * r / d**3 + factor * r * np.array([5 * z2 - 1, 5 * z2 - 1, 5 * z2 - 3])
        return np.concatenate([y[3:], a])

    seconds = minutes * 60.0
    solution = solve_ivp(
        derivative,
        (seconds[0], seconds[-1]),
        np.concatenate([r0_m, v0_m_s]),
        method="DOP853",
        t_eval=seconds,
        rtol=1e-12,
        atol=1e-6,
    )
    return solution.y[:3].T, solution.y[3:].T


def _elements(omm):
    return np.array(
        [
            omm.mean_motion,
            omm.eccentricity,
            omm.inclination,
            omm.ra_of_asc_node,
            omm.arg_of_pericenter,
            omm.mean_anomaly,
            omm.bstar,
        ]
    )


def _with_elements(omm, x):
    return OMM(
        epoch=omm.epoch.isot[0],
        mean_motion=x[0],
        eccentricity=min(max(x[1], 0.0), 0.999),
        inclination=min(max(x[2], 0.0), 180.0),
        ra_of_asc_node=x[3] % 360.0,
        arg_of_pericenter=x[4] % 360.0,
        mean_anomaly=x[5] % 360.0,
        bstar=x[6],
        norad_cat_id=1,
    )


@pytest.mark.parametrize("start", [SETS["25544"], SETS["25485"]], ids=["LEO", "Molniya"])
def test_no_general_solver_improves_on_a_fit_of_an_integrated_orbit(start):
    from scipy.optimize import least_squares

    epoch = Time("2026-12-21T00:00:00", scale="utc")
    minutes = np.arange(288) * (5.0 if start.mean_motion > 10 else 15.0)
    r0, v0, _ = propagate(np.array([0.0]), _with_elements(start, _elements(start)))
    r, v = _j2_orbit(r0[0], v0[0], minutes)
    fit = _quietly(fit_element_set, minutes, r, v, epoch=epoch)
    assert fit.converged

    def residuals(x):
        model, _, _ = propagate(minutes, _with_elements(fit.element_set, x))
        return (model - r).ravel()

    x0 = _elements(fit.element_set)
    if not fit.bstar_fitted:
        x0 = x0[:6]
        residuals_6 = residuals
        residuals = lambda x: residuals_6(np.append(x, fit.element_set.bstar))  # noqa: E731
    assert math.sqrt(np.mean(residuals(x0) ** 2) * 3) == pytest.approx(fit.rms_m, rel=1e-6)
    best = least_squares(residuals, x0, x_scale="jac", method="lm", xtol=1e-15, ftol=1e-15)
    best_rms = math.sqrt(np.mean(best.fun**2) * 3)
    assert best_rms >= 0.99 * fit.rms_m
    # A J2 orbit is not SGP4's, but close: metres to kilometres over the span.
    assert fit.rms_m < 0.002 * np.linalg.norm(r0)

    # The covariance is s^2 (J^T J)^-1 with the solver's own Jacobian.
    jacobian = best.jac
    variance = np.sum(best.fun**2) / (best.fun.size - x0.size)
    expected = variance * np.linalg.inv(jacobian.T @ jacobian)
    size = x0.size
    got = fit.covariance[:size, :size]
    sigma = np.sqrt(np.diag(expected))
    assert np.allclose(got / np.outer(sigma, sigma), expected / np.outer(sigma, sigma), atol=0.02)


def test_weights_are_relative_and_a_zero_weight_drops_the_instant():
    truth = SETS["43013"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    noisy = r + np.random.default_rng(3).normal(0.0, 10.0, r.shape)
    plain = fit_element_set(times, noisy, epoch=truth.epoch)
    scaled = fit_element_set(times, noisy, epoch=truth.epoch, weights=np.full(288, 4.0))
    # The same fit, to a small part of its uncertainty (the iterations stop
    # at the rounding of the cost, not at one point).
    sigma = np.sqrt(np.diag(plain.covariance))
    assert (
        np.abs(_elements(scaled.element_set) - _elements(plain.element_set)) < 0.01 * sigma
    ).all()
    assert np.allclose(scaled.covariance, plain.covariance, rtol=1e-3, atol=0.0)
    assert scaled.rms_m == pytest.approx(plain.rms_m, rel=1e-7)
    # An outlier weighted 0 is as if it were not there.
    weights = np.ones(288)
    weights[100] = 0.0
    spoiled = _with(noisy, 100, noisy[100] + 5e4)
    dropped = fit_element_set(times, spoiled, epoch=truth.epoch, weights=weights)
    keep = np.flatnonzero(weights)
    without = fit_element_set(times[keep], noisy[keep], epoch=truth.epoch)
    assert (
        np.abs(_elements(dropped.element_set) - _elements(without.element_set)) < 0.01 * sigma
    ).all()
    assert np.isnan(dropped.residuals_m[100]).all()


# ---------------------------------------------------------------------------
# Drag


def test_a_span_too_short_for_drag_holds_bstar_with_a_warning():
    truth = SETS["25544"]
    times = _grid(truth, count=13, step=np.timedelta64(300, "s"))  # one hour
    r, _, _ = propagate(times, truth)
    noisy = r + np.random.default_rng(5).normal(0.0, 5.0, r.shape)
    with pytest.warns(UserWarning, match=r"B\* held at 0: a span of 1\.0 h"):
        fit = fit_element_set(times, noisy)
    assert not fit.bstar_fitted and fit.element_set.bstar == 0.0
    assert fit.covariance[6].tolist() == [0.0] * 7
    with pytest.warns(UserWarning, match=r"B\* held at 0.0002986"):
        held = fit_element_set(times, noisy, initial=TLE.from_file(EXAMPLES)[0])
    assert held.element_set.bstar == truth.bstar
    # With drag, a day of the station is plenty: B* comes back.
    day = _grid(truth)
    r, _, _ = propagate(day, truth)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = fit_element_set(day, r + np.random.default_rng(6).normal(0.0, 5.0, r.shape))
    assert fit.bstar_fitted
    assert fit.element_set.bstar == pytest.approx(truth.bstar, rel=0.05)


def test_fit_bstar_false_holds_it_without_a_warning():
    truth = SETS["25544"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fit = fit_element_set(times, r, fit_bstar=False, initial=truth, epoch=truth.epoch)
    assert fit.element_set.bstar == truth.bstar and not fit.bstar_fitted
    assert fit.rms_m < 0.01


def test_one_initial_element_set_serves_every_object_of_a_fleet():
    # "One value for all": one OMM or TLE is no sequence of them, so it holds
    # B* for every object as the same set given once per object does.
    fleet = [SETS["25544"], SETS["43013"]]
    times = _grid(fleet[0], count=96)
    r, _, _ = propagate_catalog(times, fleet)
    held = SETS["25544"].replace(bstar=2.0e-4)
    per_object = fit_element_sets(times, r, fit_bstar=False, initial=[held, held])
    for initial in (held, held.to_tle()):
        once = fit_element_sets(times, r, fit_bstar=False, initial=initial)
        for a, b in zip(once, per_object):
            assert a.element_set.bstar == b.element_set.bstar == held.bstar
            assert a.element_set == b.element_set


# ---------------------------------------------------------------------------
# Covariance at other instants


def test_propagated_covariance_agrees_with_sampled_element_sets():
    truth = SETS["43013"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    noisy = r + np.random.default_rng(7).normal(0.0, 20.0, r.shape)
    fit = _quietly(fit_element_set, times, noisy, epoch=truth.epoch)
    later = fit.element_set.epoch + np.array([0, 6, 48], dtype="timedelta64[h]")
    linear = propagate_covariance(later, fit)
    assert linear.shape == (3, 6, 6)
    assert np.allclose(linear, np.swapaxes(linear, 1, 2))

    samples = np.random.default_rng(8).multivariate_normal(
        _elements(fit.element_set), fit.covariance, size=3000
    )
    sets = [_with_elements(fit.element_set, x) for x in samples]
    rs, vs, _ = propagate_catalog(later, sets)
    states = np.concatenate([rs, vs], axis=-1)  # (samples, 3, 6)
    for n in range(3):
        sampled = np.cov(states[:, n].T)
        sigma = np.sqrt(np.diag(linear[n]))
        # Diagonal within sampling error (3000 samples: about 2.6 %), the
        # correlations within 0.1.
        assert np.allclose(np.diag(sampled) / sigma**2, 1.0, atol=0.1)
        assert np.allclose(
            sampled / np.outer(sigma, sigma), linear[n] / np.outer(sigma, sigma), atol=0.1
        )
    # The uncertainty grows away from the fitted span.
    assert np.trace(linear[2, :3, :3]) > np.trace(linear[0, :3, :3])


def test_propagated_covariance_is_nan_without_a_state():
    truth = SETS["25544"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    fit = fit_element_set(times, r, epoch=truth.epoch)
    covariance = propagate_covariance(np.array([0.0, np.inf]), fit)
    assert np.isfinite(covariance[0]).all() and np.isnan(covariance[1]).all()
    with pytest.raises(TypeError, match="ElementSetFit"):
        propagate_covariance(times, truth)


# ---------------------------------------------------------------------------
# Input refused, and fits that are no fit


def _station():
    truth = SETS["25544"]
    times = _grid(truth, count=20)
    r, v, _ = propagate(times, truth)
    return times, r, v


def _with(array, index, value):
    array = array.copy()
    array[index] = value
    return array


_T, _R, _V = _station()

BAD_INPUT = [
    ("NaN position", lambda: (_T, _with(_R, (3, 1), np.nan)), {}, "NaN values \\(at instant 3\\)"),
    ("infinite velocity", lambda: (_T, _R, _with(_V, (2, 0), np.inf)), {}, "v holds infinite"),
    ("too few points", lambda: (_T[:6], _R[:6]), {}, "6 usable points, fewer than the 7"),
    ("too few without B*", lambda: (_T[:5], _R[:5]), {"fit_bstar": False}, "fewer than the 6"),
    ("repeated instant", lambda: (_T[[0, 1, 1, *range(3, 20)]], _R), {}, "instant 2 is repeated"),
    ("out of order", lambda: (_T[[0, 2, 1, *range(3, 20)]], _R), {}, "instant 2 is out of order"),
    ("shapes", lambda: (_T, _R, _V[:-1]), {}, "v must have shape \\(1, 20, 3\\)"),
    ("time length", lambda: (_T[:-1], _R), {}, "time must have 20 instants"),
    ("below the surface", lambda: (_T, _with(_R, 4, [6.3e6, 0, 0])), {}, "instant 4 is below"),
    ("minutes, no epoch", lambda: (np.arange(20.0), _R), {}, "needs the epoch"),
    ("weights shape", lambda: (_T, _R), {"weights": np.ones(3)}, "weights must have shape"),
    ("negative weight", lambda: (_T, _R), {"weights": -np.ones(20)}, "not negative"),
    ("a state on no ellipse", lambda: (_T, _R, _V * 2.0), {}, "not on an ellipse"),
]


@pytest.mark.parametrize(
    ("make", "options", "message"),
    [case[1:] for case in BAD_INPUT],
    ids=[case[0] for case in BAD_INPUT],
)
def test_bad_input_gets_one_clear_error(make, options, message):
    with pytest.raises(ValueError, match=message):
        fit_element_set(*make(), **options)


def test_states_of_two_orbits_are_no_fit():
    truth = SETS["25544"]
    times = _grid(truth)
    r, _, _ = propagate(times, truth)
    raised = OMM.from_tle(TLE.from_file(EXAMPLES)[0])
    raised = _with_elements(raised, _elements(raised) - [0.3, 0, 0, 0, 0, 0, 0])
    r2, _, _ = propagate(times, raised)
    r[144:] = r2[144:]  # a manoeuvre half-way
    with pytest.raises(ValueError, match="do not follow one SGP4 orbit|no convergence"):
        _quietly(fit_element_set, times, r)


def test_a_fit_out_of_iterations_raises_unless_asked_to_return_it():
    times, r, _ = _station()
    with pytest.raises(ValueError, match="no convergence in 1 iterations"):
        fit_element_set(times, r, max_iterations=1)
    fit = _quietly(fit_element_set, times, r, max_iterations=1, strict=False)
    assert isinstance(fit, ElementSetFit) and not fit.converged


def test_a_batch_names_the_object_that_has_no_fit_or_passes_it_over():
    times, r, v = _station()
    r = np.stack([r, r * 1.05])  # the second no Keplerian ellipse the model follows
    bad = np.stack([v, v * 2.0])
    with pytest.raises(ValueError, match="cannot fit object 1: the state at the epoch"):
        fit_element_sets(times, r, bad)
    times_long = _grid(SETS["25544"])
    good, _, _ = propagate(times_long, SETS["25544"])
    worse = good.copy()
    worse[144:] *= 1.05
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fits = fit_element_sets(times_long, np.stack([good, worse]), on_failure="none")
    failures = [str(w.message) for w in caught if "cannot fit" in str(w.message)]
    assert len(failures) == 1 and failures[0].startswith("cannot fit object 1: the best fit")
    assert fits[1] is None and fits[0].rms_m < 1.0


def test_a_child_of_fork_fits_a_fleet_on_threads_of_its_own(run_python):
    # A fleet of more than one block of objects is solved on a thread pool;
    # after fork the parent's pool has no threads in the child.
    result = run_python(
        f"""
        import os, warnings
        import numpy as np
        from vantorel.propagators.analytical.sgp4 import TLE, fit_element_sets, propagate_catalog

        warnings.simplefilter("ignore")
        sets = TLE.from_file({EXAMPLES!r}) * 12
        times = sets[0].epoch + np.arange(96) * np.timedelta64(900, "s")
        r, v, _ = propagate_catalog(times, sets)
        fit_element_sets(times, r, v, threads=4)
        pid = os.fork()
        if pid == 0:
            fits = fit_element_sets(times, r, v, threads=4)
            os._exit(0 if len(fits) == 72 else 1)
        _, status = os.waitpid(pid, 0)
        print(os.waitstatus_to_exitcode(status))
        """
    )
    assert (result.returncode, result.stdout.strip()) == (0, "0"), result.stderr
