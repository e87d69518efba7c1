"""Fitting SGP4 mean elements to states: from an ephemeris back to an OMM.

``fit_element_set(time, r, v)`` finds the element set whose SGP4 positions
come closest, in the least-squares sense, to the given TEME positions;
``fit_element_sets`` fits many objects at once, every iteration of all of
them in one propagation on every core. ``propagate_covariance`` carries a
fit's covariance to other instants.

The method: the osculating elements of the state nearest the epoch, turned
into mean elements by a few fixed-point iterations of the model, start a
Levenberg-Marquardt least-squares fit of the seven elements with the model's
partial derivatives. B* is held where the span cannot determine it.
"""

from __future__ import annotations

import concurrent.futures
import math
import operator
import os
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel._conventions import checked_progress, not_an_element_set, thread_count
from vantorel._threads import core_count
from vantorel.units import METRES_PER_KM

from . import fitting_start as start
from .catalog import ELEMENTS, Status, propagate_catalog
from .fitting_inputs import FitInputs, read_inputs
from .omm import OMM
from .omm import fields as omm_fields

__all__ = ["ElementSetFit", "fit_element_set", "fit_element_sets", "propagate_covariance"]

FloatArray = npt.NDArray[np.float64]
BoolArray = npt.NDArray[np.bool_]

# The fitted elements are the model's ELEMENTS, in the order and units of
# its derivatives and of a fit's covariance: mean_motion (rev/day),
# eccentricity, inclination, ra_of_asc_node, arg_of_pericenter, mean_anomaly
# (degrees) and bstar (1/earth radii).
_ELEMENT_COUNT = len(ELEMENTS)
_BSTAR = ELEMENTS.index("bstar")

# Fixed-point iterations from the osculating start (each one propagation).
_START_ITERATIONS = 8
# B* is held when the fit's standard deviation of it exceeds this (1/ER, a
# third of the space station's B*): the span then cannot tell drag from noise
# and model error, and a free B* would take whatever value the noise gives.
_BSTAR_SIGMA_LIMIT = 1.0e-4
# A fit whose RMS exceeds this fraction of the orbit's semi-major axis is no
# fit: the states do not follow one SGP4 orbit (a manoeuvre, a wrong frame).
_RMS_LIMIT_OF_AXIS = 0.01
_LAMBDA_START = 1.0e-3
_LAMBDA_LARGEST = 1.0e8  # no step this short reduces the cost: a minimum
# The cost of a fit is known to some parts in 1e9 (the rounding of the
# positions in its sum of squares): changes below these are no change.
_RELATIVE_DECREASE = 1.0e-8
_RMS_FLOOR_M = 1.0e-6
_MAX_ITERATIONS = 100


@dataclass(frozen=True, eq=False)
class ElementSetFit:
    """The result of fitting an element set to states (see
    :func:`fit_element_set`)."""

    #: The fitted mean elements, an OMM (``element_set.to_tle()`` where the
    #: catalogue number, epoch year and B* fit a TLE's columns).
    element_set: OMM
    #: Root mean square of the position residuals over the fitted instants
    #: (weighted where weights were given), m.
    rms_m: float
    #: (N, 3) model minus given positions, m, TEME; NaN at rows passed over.
    residuals_m: FloatArray
    #: (7, 7) covariance of the elements in ``ELEMENTS`` order and OMM units,
    #: s^2 (J^T W J)^-1 with s^2 the residual variance; the rows and columns
    #: of a held B* are zero, those of an element no position depends on NaN.
    covariance: FloatArray
    #: Propagations of the least-squares iteration (each with derivatives).
    iterations: int
    #: The convergence test held; False only for fits returned with
    #: ``strict=False`` after ``max_iterations``.
    converged: bool
    #: False where B* was held.
    bstar_fitted: bool


# ---------------------------------------------------------------------------
# Propagation of candidate element sets


_ELEMENT_INDEX = tuple(omm_fields.KEYWORDS).index("MEAN_MOTION")  # the six follow
_BSTAR_INDEX = tuple(omm_fields.KEYWORDS).index("BSTAR")


def _candidate(template: OMM, elements: Sequence[float]) -> OMM:
    """An OMM of `template` with other elements, unchecked: a trial of the fit
    (a value out of an OMM's ranges gives a status, not an exception)."""
    values = list(template._values)
    values[_ELEMENT_INDEX : _ELEMENT_INDEX + 6] = (float(x) for x in elements[:6])
    values[_BSTAR_INDEX] = float(elements[_BSTAR])
    return OMM._from_checked(tuple(values), None)


def _propagate(
    minutes: Any, templates: Sequence[OMM], x: FloatArray, threads: int | None
) -> tuple[FloatArray, BoolArray, FloatArray]:
    """Positions (S, N, 3) m, which rows hold one (S, N), and their derivatives
    by the elements (S, N, 3, 7) for candidates x (S, 7) at `minutes` (a Time
    shared by all or (S, N) minutes since each one's epoch)."""
    sets = [_candidate(t, e) for t, e in zip(templates, x, strict=True)]
    # One call for every object: states and their derivatives by the model's
    # own formulas (forward mode), on the worker threads.
    r, _, status, jacobian = propagate_catalog(minutes, sets, threads=threads, derivatives=True)
    jacobian = jacobian[:, :, :3, :]
    held = (status == Status.OK) | (status == Status.DECAYED)
    return r, held, jacobian


def _normalised(x: FloatArray) -> FloatArray:
    """Candidates with the eccentricity and inclination in their ranges: the
    same orbit described with e >= 0 and 0 <= i <= 180 deg, angles in [0, 360)."""
    x = x.copy()
    negative = x[:, 1] < 0.0
    x[negative, 1] = -x[negative, 1]
    x[negative, 4] += 180.0
    x[negative, 5] -= 180.0
    below = x[:, 2] < 0.0
    x[below, 2] = -x[below, 2]
    above = x[:, 2] > 180.0
    x[above, 2] = 360.0 - x[above, 2]
    flipped = below | above
    x[flipped, 3] += 180.0
    x[flipped, 4] += 180.0
    x[:, 3:6] %= 360.0
    return x


# ---------------------------------------------------------------------------
# The fit


def _start_elements(
    inputs: FitInputs, templates: list[OMM], bstar: FloatArray, threads: int | None
) -> FloatArray:
    """Mean elements (S, 7) whose model state at the used instant nearest each
    epoch is the given one: osculating elements, corrected by fixed-point
    iterations of the model in equinoctial elements."""
    count = inputs.minutes.shape[0]
    rows = np.arange(count)
    used = inputs.weights > 0.0
    at = np.argmin(np.where(used, np.abs(inputs.minutes), np.inf), axis=1)
    t_at = inputs.minutes[rows, at]
    r_at = inputs.r_m[rows, at]
    if inputs.v_m_s is not None:
        v_at = inputs.v_m_s[rows, at]
    else:
        v_at = start.velocity_from_positions(inputs.minutes, inputs.r_m, used, at)
    target = start.equinoctial_of_state(r_at, v_at)
    if not np.isfinite(target).all():
        s = int(np.flatnonzero(~np.isfinite(target).all(axis=1))[0])
        if inputs.v_m_s is not None:
            raise _Failure(s, "the state at the epoch is not on an ellipse about the Earth")
        raise _Failure(
            s,
            "the velocity taken from the positions nearest the epoch gives no "
            "ellipse about the Earth: give the velocities, or positions closer "
            "together",
        )
    mean = target.copy()
    # The state is at t_at, the elements at the epoch: back by the mean motion.
    mean[:, 5] = start.wrap_angle(mean[:, 5] - mean[:, 0] * t_at)
    x = np.empty((count, _ELEMENT_COUNT))
    x[:, _BSTAR] = bstar
    for _ in range(_START_ITERATIONS):
        x[:, :6] = start.elements_of_equinoctial(mean)
        sets = [_candidate(t, e) for t, e in zip(templates, x, strict=True)]
        r, v, status = propagate_catalog(t_at[:, None].copy(), sets, threads=threads)
        model = start.equinoctial_of_state(r[:, 0], v[:, 0])
        has_state = (status[:, 0] == Status.OK) | (status[:, 0] == Status.DECAYED)
        ok = has_state & np.isfinite(model).all(axis=1)
        correction = target - model
        correction[:, 5] = start.wrap_angle(correction[:, 5])
        mean = np.where(ok[:, None], mean + correction, mean)
    x[:, :6] = start.elements_of_equinoctial(mean)
    return _normalised(x)


class _Failure(Exception):
    def __init__(self, index: int, reason: str) -> None:
        super().__init__(reason)
        self.index = index
        self.reason = reason


def _normal_equations_of_rows(
    jacobian: FloatArray, residuals: FloatArray, weights: FloatArray, free: BoolArray
) -> tuple[FloatArray, FloatArray]:
    count = jacobian.shape[0]
    root = np.sqrt(weights)[:, :, None]
    used = (weights > 0.0)[:, :, None]
    # sqrt(W) J as (S, 3N, 7): the products go to the matrix library. Rows
    # passed over (weight 0) may have no derivatives (NaN): they are zeroed.
    weighted = jacobian * root[..., None]
    weighted_residuals = residuals * root
    if not used.all():
        weighted = np.where(used[..., None], weighted, 0.0)
        weighted_residuals = np.where(used, weighted_residuals, 0.0)
    components = 3 * jacobian.shape[1]
    weighted = weighted.reshape(count, components, _ELEMENT_COUNT)
    weighted_residuals = weighted_residuals.reshape(count, components, 1)
    transposed = np.swapaxes(weighted, 1, 2)
    a = np.matmul(transposed, weighted)
    g = np.matmul(transposed, weighted_residuals)[..., 0]
    held = ~free
    a[held[:, :, None] | held[:, None, :]] = 0.0
    idx = np.arange(_ELEMENT_COUNT)
    a[:, idx, idx] = np.where(held, 1.0, a[:, idx, idx])
    g[held] = 0.0
    return a, g


# Objects per block of the normal equations on the worker threads.
_ROWS_PER_BLOCK = 64
# The pools of this process by size (a child of fork gets pools of its own:
# its parent's threads are not there).
_POOLS: dict[tuple[int, int], concurrent.futures.ThreadPoolExecutor] = {}


def _worker_count(threads: int | None) -> int:
    if threads is not None:
        return threads
    return core_count()


def _normal_equations(
    jacobian: FloatArray,
    residuals: FloatArray,
    weights: FloatArray,
    free: BoolArray,
    threads: int | None = 1,
) -> tuple[FloatArray, FloatArray]:
    """J^T W J (S, 7, 7) and J^T W res (S, 7), the rows of held elements made
    an identity and zero; in blocks of objects on `threads` threads (NumPy's
    arithmetic and matrix products release the interpreter lock)."""
    count = jacobian.shape[0]
    workers = min(_worker_count(threads), -(-count // _ROWS_PER_BLOCK))
    if workers <= 1:
        return _normal_equations_of_rows(jacobian, residuals, weights, free)
    key = (os.getpid(), workers)
    pool = _POOLS.get(key)
    if pool is None:
        pool = _POOLS.setdefault(key, concurrent.futures.ThreadPoolExecutor(workers))
    bounds = np.linspace(0, count, workers + 1).astype(int)
    blocks = [
        pool.submit(
            _normal_equations_of_rows,
            jacobian[lo:hi],
            residuals[lo:hi],
            weights[lo:hi],
            free[lo:hi],
        )
        for lo, hi in zip(bounds[:-1], bounds[1:])
    ]
    parts = [block.result() for block in blocks]
    return np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])


def _damped_steps(a: FloatArray, g: FloatArray, damping: FloatArray) -> FloatArray:
    """Levenberg-Marquardt steps: (A + lambda diag A) delta = -g, solved in the
    variables scaled by sqrt(diag A) so that the units of the elements drop out."""
    idx = np.arange(_ELEMENT_COUNT)
    d = np.sqrt(np.maximum(a[:, idx, idx], 1e-300))
    scaled = a / d[:, :, None] / d[:, None, :]
    scaled[:, idx, idx] += damping[:, None]
    scaled[:, idx, idx] += 1e-14  # keeps degenerate elements (e = 0, i = 0) solvable
    step = np.linalg.solve(scaled, (-g / d)[..., None])[..., 0]
    return step / d


def _cost(
    r_model: FloatArray, held: BoolArray, inputs: FitInputs, rows: npt.NDArray[np.intp]
) -> tuple[FloatArray, FloatArray]:
    residuals = r_model - inputs.r_m[rows]
    w = inputs.weights[rows]
    missing = (w > 0.0) & ~held
    residuals = np.where((w > 0.0)[..., None], residuals, 0.0)
    cost = np.einsum("sn,snc,snc->s", w, residuals, residuals)
    cost[missing.any(axis=1) | ~np.isfinite(cost)] = np.inf
    return cost, residuals


@dataclass
class _Run:
    x: FloatArray
    cost: FloatArray
    residuals: FloatArray
    normal: FloatArray  # J^T W J at x, (S, 7, 7)
    gradient: FloatArray  # J^T W res at x, (S, 7)
    damping: FloatArray
    iterations: npt.NDArray[np.int64]
    active: BoolArray
    converged: BoolArray
    free: BoolArray


def _least_squares(
    run: _Run,
    inputs: FitInputs,
    templates: list[OMM],
    threads: int | None,
    max_iterations: Any,
    progress: Callable[[int, int], Any] | None,
) -> None:
    """Levenberg-Marquardt iterations of the active objects until each has
    converged or reached its `max_iterations` (one number, or one per object)."""
    limit = np.broadcast_to(np.asarray(max_iterations), run.iterations.shape).copy()
    total = len(templates)
    while run.active.any():
        rows = np.flatnonzero(run.active)
        step = _damped_steps(run.normal[rows], run.gradient[rows], run.damping[rows])
        trial = _normalised(run.x[rows] + step)
        r, held, jacobian = _propagate(
            inputs.instants(rows), [templates[s] for s in rows], trial, threads
        )
        cost, residuals = _cost(r, held, inputs, rows)
        run.iterations[rows] += 1
        old = run.cost[rows]
        accepted = cost < old
        better = rows[accepted]
        run.x[better] = trial[accepted]
        run.cost[better] = cost[accepted]
        run.residuals[better] = residuals[accepted]
        if not accepted.all():  # (a copy of the derivatives only where needed)
            jacobian, residuals = jacobian[accepted], residuals[accepted]
        run.normal[better], run.gradient[better] = _normal_equations(
            jacobian, residuals, inputs.weights[better], run.free[better], threads
        )
        small_step = run.damping[rows] <= 1.0
        # Settled: the cost falls no more than by a part in 1e8, or than a
        # micrometre of RMS (the rounding of the model's own positions).
        floor = _RELATIVE_DECREASE * old + _RMS_FLOOR_M**2 * inputs.weights[rows].sum(axis=1)
        settled = accepted & small_step & ((old - cost) <= floor)
        # Stuck: no step, however short, lowers the cost; or an undamped step
        # changes it by no more than its rounding.
        stuck = ~accepted & (
            (run.damping[rows] >= _LAMBDA_LARGEST) | (small_step & (cost - old <= floor))
        )
        exact = run.cost[rows] == 0.0
        # Settled too: at the new point an undamped step would lower the cost
        # by no more than its rounding (the reduction the normal equations
        # predict, -g . delta), so that no propagation is spent to see it.
        predicted = np.full(rows.size, np.inf)
        if better.size:
            step = _damped_steps(run.normal[better], run.gradient[better], np.zeros(better.size))
            predicted[accepted] = -np.einsum("si,si->s", run.gradient[better], step)
        settled |= accepted & small_step & (predicted <= floor)
        done = settled | stuck | exact
        run.damping[better] = np.maximum(run.damping[better] / 10.0, 1e-12)
        run.damping[rows[~accepted]] *= 10.0
        run.converged[rows[done]] = True
        run.active[rows[done]] = False
        run.active[rows[run.iterations[rows] >= limit[rows]]] = False
        if progress is not None:
            progress(int(total - run.active.sum()), total)


def _covariances(run: _Run, inputs: FitInputs) -> FloatArray:
    """s^2 (J^T W J)^-1 of every object, s^2 = res^T W res / (3 N - elements).

    An element on which no position depends (a zero column) has NaN variance:
    the data say nothing of it. Held elements have zero rows and columns.
    """
    a = run.normal.copy()
    bad = ~np.isfinite(a).all(axis=(1, 2))
    a[bad] = np.eye(_ELEMENT_COUNT)
    idx = np.arange(_ELEMENT_COUNT)
    diagonal = a[:, idx, idx]
    unseen = diagonal <= 0.0
    d = np.sqrt(np.where(unseen, 1.0, diagonal))
    scaled = a / d[:, :, None] / d[:, None, :]
    inverse = np.linalg.pinv(scaled, rcond=1e-15, hermitian=True) / d[:, :, None] / d[:, None, :]
    used = (inputs.weights > 0.0).sum(axis=1)
    freedom = 3 * used - run.free.sum(axis=1)
    inverse *= (run.cost / np.maximum(freedom, 1))[:, None, None]
    inverse[unseen[:, :, None] | unseen[:, None, :]] = np.nan
    held = ~run.free
    inverse[held[:, :, None] | held[:, None, :]] = 0.0
    inverse[bad] = np.nan
    return inverse


def _fit(
    time: Any,
    r: Any,
    v: Any,
    *,
    epoch: Any,
    initial: Any,
    fit_bstar: bool,
    weights: Any,
    norad_cat_id: Any,
    object_name: Any,
    object_id: Any,
    threads: int | None,
    progress: Callable[[int, int], Any] | None,
    max_iterations: int,
    strict: bool,
    single: bool,
) -> list[ElementSetFit | None | _Failure]:
    if not isinstance(fit_bstar, bool):
        raise TypeError(f"fit_bstar must be a bool, got {type(fit_bstar).__name__}")
    max_iterations = operator.index(max_iterations)
    if max_iterations < 1:
        raise ValueError(f"max_iterations must be at least 1, got {max_iterations}")
    inputs = read_inputs(time, r, v, epoch, weights, single, 7 if fit_bstar else 6)
    count = inputs.minutes.shape[0]

    from .tle import TLE

    def per_object(name: str, value: Any) -> list[Any]:
        # One value for all: text, a number, or one element set (a TLE or
        # OMM is no sequence of them).
        if single or value is None or isinstance(value, str | int | OMM | TLE):
            return [value] * count
        values = list(value)
        if len(values) != count:
            raise ValueError(f"{name} must have one value per object ({count}), got {len(values)}")
        return values

    initials = per_object("initial", initial)
    for index, item in enumerate(initials):
        if item is not None and not isinstance(item, OMM | TLE):
            once = item is initial  # one value for every object
            raise not_an_element_set("initial" if once else f"initial[{index}]", item)
    initials = [
        OMM.from_tle(i) if i is not None and not isinstance(i, OMM) else i for i in initials
    ]
    numbers = per_object("norad_cat_id", norad_cat_id)
    names = per_object("object_name", object_name)
    ids = per_object("object_id", object_id)
    templates = []
    for s in range(count):
        templates.append(
            OMM(
                epoch=inputs.epochs[s],
                mean_motion=15.0,
                eccentricity=0.0,
                inclination=0.0,
                ra_of_asc_node=0.0,
                arg_of_pericenter=0.0,
                mean_anomaly=0.0,
                norad_cat_id=0 if numbers[s] is None else numbers[s],
                object_name=names[s],
                object_id=ids[s],
            )
        )
    bstar = np.array([0.0 if i is None else i.bstar for i in initials])
    failures: dict[int, _Failure] = {}
    try:
        x = _start_elements(inputs, templates, bstar, threads)
    except _Failure as failure:
        if single:
            raise ValueError(f"cannot fit: {failure.reason}") from None
        raise ValueError(f"cannot fit object {failure.index}: {failure.reason}") from None

    free = np.ones((count, _ELEMENT_COUNT), dtype=bool)
    free[:, _BSTAR] = fit_bstar
    rows = np.arange(count)
    r_model, held, jacobian = _propagate(inputs.instants(rows), templates, x, threads)
    cost, residuals = _cost(r_model, held, inputs, rows)
    run = _Run(
        x,
        cost,
        residuals,
        *_normal_equations(jacobian, residuals, inputs.weights, free, threads),
        np.full(count, _LAMBDA_START),
        np.zeros(count, dtype=np.int64),
        np.isfinite(cost),
        np.zeros(count, dtype=bool),
        free,
    )
    for s in np.flatnonzero(~np.isfinite(cost)):
        failures[int(s)] = _Failure(
            int(s),
            "the model has no state for the start elements at "
            "every instant (they may decay within the span)",
        )
    _least_squares(run, inputs, templates, threads, max_iterations, progress)

    # B* the span cannot determine is held, and the fit finished without it.
    covariance = _covariances(run, inputs)
    unseen = run.free[:, _BSTAR] & ~(np.sqrt(covariance[:, _BSTAR, _BSTAR]) <= _BSTAR_SIGMA_LIMIT)
    unseen &= np.isfinite(run.cost) & run.converged
    if unseen.any():
        for s in np.flatnonzero(unseen):
            held_at = bstar[s]
            sigma = math.sqrt(covariance[s, _BSTAR, _BSTAR])
            why = (
                f"its standard deviation would be {sigma:.2g} per Earth radius"
                if math.isfinite(sigma)
                else "no position of the span depends on it"
            )
            warnings.warn(
                f"{'' if single else f'object {s}: '}B* held at {held_at:g}: a span of "
                f"{inputs.span_min[s] / 60.0:.1f} h cannot determine drag ({why})",
                stacklevel=3,
            )
        run.free[unseen, _BSTAR] = False
        run.x[unseen, _BSTAR] = bstar[unseen]
        rows = np.flatnonzero(unseen)
        r_model, held, jacobian = _propagate(
            inputs.instants(rows), [templates[s] for s in rows], run.x[rows], threads
        )
        run.cost[rows], run.residuals[rows] = _cost(r_model, held, inputs, rows)
        run.normal[rows], run.gradient[rows] = _normal_equations(
            jacobian, run.residuals[rows], inputs.weights[rows], run.free[rows], threads
        )
        run.damping[rows] = _LAMBDA_START
        run.active[rows] = True
        run.converged[rows] = False
        _least_squares(run, inputs, templates, threads, run.iterations + max_iterations, progress)
        covariance = _covariances(run, inputs)

    results: list[ElementSetFit | None | _Failure] = []
    for s in range(count):
        if s in failures:
            results.append(failures[s])
            continue
        xs = run.x[s]
        axis_m = (start.KE_ER15_PER_MIN / (xs[0] * start.RAD_PER_MIN_PER_REV_PER_DAY)) ** (
            2.0 / 3.0
        ) * start.EARTH_RADIUS_M
        used = inputs.weights[s] > 0.0
        rms = math.sqrt(run.cost[s] / inputs.weights[s].sum())
        if not run.converged[s] and strict:
            results.append(
                _Failure(
                    s,
                    f"no convergence in {run.iterations[s]} iterations "
                    f"(RMS {rms:.3g} m and still changing)",
                )
            )
            continue
        if not (0.0 <= xs[1] < 1.0) or xs[0] <= 0.0:
            results.append(
                _Failure(
                    s,
                    f"the fitted elements are no orbit (mean motion "
                    f"{xs[0]:.6g} rev/day, eccentricity {xs[1]:.6g})",
                )
            )
            continue
        if rms > _RMS_LIMIT_OF_AXIS * axis_m:
            results.append(
                _Failure(
                    s,
                    f"the best fit is {rms / METRES_PER_KM:.4g} km RMS, more than "
                    f"{_RMS_LIMIT_OF_AXIS:.0%} of the orbit's semi-major axis: "
                    "the states do not follow one SGP4 orbit (a manoeuvre, "
                    "another frame or time scale?)",
                )
            )
            continue
        element_set = OMM(
            epoch=inputs.epochs[s],
            mean_motion=xs[0],
            eccentricity=xs[1],
            inclination=min(xs[2], 180.0),
            ra_of_asc_node=xs[3],
            arg_of_pericenter=xs[4],
            mean_anomaly=xs[5],
            bstar=xs[6],
            norad_cat_id=templates[s].norad_cat_id,
            object_name=templates[s].object_name,
            object_id=templates[s].object_id,
        )
        residuals_m = np.where(used[:, None], run.residuals[s], np.nan)
        results.append(
            ElementSetFit(
                element_set=element_set,
                rms_m=rms,
                residuals_m=residuals_m,
                covariance=covariance[s],
                iterations=int(run.iterations[s]),
                converged=bool(run.converged[s]),
                bstar_fitted=bool(run.free[s, _BSTAR]),
            )
        )
    return results


def fit_element_set(
    time: Any,
    r: Any,
    v: Any = None,
    *,
    epoch: Any = None,
    initial: Any = None,
    fit_bstar: bool = True,
    weights: Any = None,
    norad_cat_id: int = 0,
    object_name: str | None = None,
    object_id: str | None = None,
    max_iterations: int = _MAX_ITERATIONS,
    strict: bool = True,
) -> ElementSetFit:
    """Fits SGP4 mean elements to the TEME positions of one object.

    Parameters
    ----------
    time
        The N instants: a ``Time`` (or astropy ``Time``), or a float array of
        minutes since ``epoch``. Increasing, no instant repeated.
    r, v
        Positions (m) and optionally velocities (m/s), (N, 3), TEME. The fit is
        to the positions; velocities, where given, make its start.
    epoch
        The element set's epoch (a ``Time`` of one instant, ISO text, a
        datetime or (year, day of year)); by default the instant nearest the
        middle of the span, on a TLE's 1e-8-day grid.
    initial
        An ``OMM`` or ``TLE`` whose B* is the one held when ``fit_bstar`` is
        False or the span cannot determine drag (0 without it). No initial
        elements are needed: the fit starts from the states.
    fit_bstar
        False holds B*.
    weights
        (N,) relative weights of the instants (inverse variances), >= 0.
    norad_cat_id, object_name, object_id
        Identification of the element set.
    max_iterations
        Propagations of the least-squares iteration at most.
    strict
        True: a fit that has not converged in ``max_iterations`` raises
        ValueError. False: it is returned with ``converged`` False.

    Returns
    -------
    ElementSetFit

    Raises
    ------
    ValueError
        Bad input (shapes, NaN or infinite states, fewer usable instants
        than fitted elements, instants repeated or out of order, positions
        below the Earth's surface), or no fit (the reason: no convergence,
        elements that are no orbit, an RMS beyond 1 % of the semi-major axis).

    Warns
    -----
    UserWarning
        B* held because the span cannot determine it (its standard deviation
        from the fit would exceed 1e-4 per Earth radius).
    """
    result = _fit(
        time,
        r,
        v,
        epoch=epoch,
        initial=initial,
        fit_bstar=fit_bstar,
        weights=weights,
        norad_cat_id=norad_cat_id,
        object_name=object_name,
        object_id=object_id,
        threads=1,
        progress=None,
        max_iterations=max_iterations,
        strict=strict,
        single=True,
    )[0]
    if isinstance(result, _Failure):
        raise ValueError(f"cannot fit: {result.reason}")
    assert result is not None
    return result


def fit_element_sets(
    time: Any,
    r: Any,
    v: Any = None,
    *,
    epoch: Any = None,
    initial: Any = None,
    fit_bstar: bool = True,
    weights: Any = None,
    norad_cat_id: Any = None,
    object_name: Any = None,
    object_id: Any = None,
    threads: int | None = None,
    progress: Callable[[int, int], Any] | None = None,
    max_iterations: int = _MAX_ITERATIONS,
    strict: bool = True,
    on_failure: str = "raise",
) -> list[ElementSetFit | None]:
    """Fits SGP4 mean elements to the TEME positions of S objects at once.

    Every iteration propagates all the objects' candidates in one
    ``propagate_catalog`` call on ``threads`` worker threads (None: every
    core), then solves their damped normal equations together.

    Parameters are those of :func:`fit_element_set`, for S objects:
    ``time`` a ``Time`` of N instants shared by all, a sequence of S Times of
    N instants, or minutes since ``epoch`` of shape (N,) or (S, N); ``r`` and
    ``v`` (S, N, 3), rows holding NaN passed over; ``weights`` (N,) or (S, N);
    ``initial``, ``norad_cat_id``, ``object_name`` and ``object_id`` one value
    for all or a sequence of S (e.g. an OEM's OBJECT_ID and OBJECT_NAME, so
    that fitted fleets keep their identities). ``progress(done, total)`` is
    called after each iteration with the number of objects finished.
    ``on_failure``: "raise" (a ValueError naming the first object that has no
    fit) or "none" (its entry is None, with a warning naming the reason).

    Returns
    -------
    list of ElementSetFit (or None, see ``on_failure``), in the order of ``r``.
    """
    if on_failure not in ("raise", "none"):
        raise ValueError(f"on_failure must be 'raise' or 'none', got {on_failure!r}")
    checked_progress(progress)
    if threads is not None:
        thread_count(threads)
    results = _fit(
        time,
        r,
        v,
        epoch=epoch,
        initial=initial,
        fit_bstar=fit_bstar,
        weights=weights,
        norad_cat_id=norad_cat_id,
        object_name=object_name,
        object_id=object_id,
        threads=threads,
        progress=progress,
        max_iterations=max_iterations,
        strict=strict,
        single=False,
    )
    fits: list[ElementSetFit | None] = []
    for result in results:
        if isinstance(result, _Failure):
            message = f"cannot fit object {result.index}: {result.reason}"
            if on_failure == "raise":
                raise ValueError(message)
            warnings.warn(message, stacklevel=2)
            fits.append(None)
        else:
            fits.append(result)
    return fits


def propagate_covariance(time: Any, fit: ElementSetFit) -> FloatArray:
    """The TEME state covariance of a fit at other instants, J P J^T.

    ``time`` is what ``propagate`` takes (a ``Time``, or minutes since the
    fit's epoch); returns (N, 6, 6) in m and m/s (x, y, z, vx, vy, vz), NaN
    at instants without a state.

    Its limits: the mapping is linear (the elements' errors are taken small
    enough for the model's derivatives to carry them), and the covariance is
    that of the fit, from its residuals, not SGP4's own model error, which
    grows beyond the span of the fit and is usually far larger.
    """
    if not isinstance(fit, ElementSetFit):
        raise TypeError(f"fit must be an ElementSetFit, got {type(fit).__name__}")
    jacobian = _state_jacobian(time, fit.element_set)
    return np.einsum("nai,ij,nbj->nab", jacobian, fit.covariance, jacobian)


def _state_jacobian(time: Any, element_set: OMM) -> FloatArray:
    """(N, 6, 7) derivatives of the state by the elements."""
    _, _, _, jacobian = propagate_catalog(time, [element_set], threads=1, derivatives=True)
    return jacobian[0]  # type: ignore[no-any-return]
