"""A brute-force reference for conjunction screening, built from the exact
propagator alone: states of every set on a fine grid, every interior local
minimum of each pair's sampled distance that a rise of at least a centimetre
separates from any lower distance (rounding noise in the flat bottom of a
slow encounter and the model's own sub-millimetre steps make minima of no
depth), refined by a plain golden-section
search on the exact distance."""

from __future__ import annotations

import math

import numpy as np

from vantorel.propagators.analytical.sgp4 import propagate, propagate_catalog
from vantorel.time.time import Time

SECONDS_PER_DAY = 86400.0
SEPARATING_RISE_M = 0.01


def _rise(distance: np.ndarray, k: int, direction: int) -> float:
    """How far the distance rises above distance[k] going one way before it
    comes below it again (infinite when it never does within the window)."""
    side = distance[k + direction :: direction] if direction > 0 else distance[k - 1 :: -1]
    lower = np.nonzero(side < distance[k])[0]
    if not len(lower):
        return math.inf
    return float(np.max(side[: lower[0]], initial=distance[k]) - distance[k])


def instants(start: Time, seconds: np.ndarray) -> Time:
    return Time(
        np.full(len(seconds), start.jd1[0]),
        start.jd2[0] + seconds / SECONDS_PER_DAY,
        format="jd",
        scale="utc",
    )


def golden_section_minimum(f, lo: float, hi: float, tolerance: float = 1e-7):
    """(x, f(x)) of a minimum of f on [lo, hi], by golden sections alone."""
    ratio = (math.sqrt(5.0) - 1.0) / 2.0
    x1 = hi - ratio * (hi - lo)
    x2 = lo + ratio * (hi - lo)
    f1, f2 = f(x1), f(x2)
    while hi - lo > tolerance:
        if f1 <= f2:
            hi, x2, f2 = x2, x1, f1
            x1 = hi - ratio * (hi - lo)
            f1 = f(x1)
        else:
            lo, x1, f1 = x1, x2, f2
            x2 = lo + ratio * (hi - lo)
            f2 = f(x2)
    x = 0.5 * (lo + hi)
    return x, f(x)


def exact_distance(start: Time, one, other, seconds: float) -> float:
    """Distance (m) at `seconds` after start, inf where a state is not OK."""
    when = instants(start, np.array([seconds]))
    r1, _, s1 = propagate(when, one)
    r2, _, s2 = propagate(when, other)
    if s1[0] or s2[0]:
        return math.inf
    return float(np.linalg.norm(r2[0] - r1[0]))


def reference_events(
    sets,
    objects,
    start: Time,
    duration_s: float,
    threshold_m: float,
    step_s: float = 1.0,
    pairs=None,
):
    """(i, j, tca_s, miss_m) of every local minimum below the threshold with
    TCA strictly inside the window, for pairs of sets of distinct objects
    (or the pairs given)."""
    seconds = np.arange(0.0, duration_s + step_s / 2, step_s)
    seconds[-1] = min(seconds[-1], duration_s)
    r, _, status = propagate_catalog(instants(start, seconds), sets, precision="exact")
    events = []
    count = len(sets)
    chosen = pairs or [
        (i, j) for i in range(count) for j in range(i + 1, count) if objects[i] != objects[j]
    ]
    for i, j in chosen:
        distance = np.linalg.norm(r[j] - r[i], axis=1)
        distance[(status[i] != 0) | (status[j] != 0)] = np.inf
        inner = (
            np.nonzero(
                (distance[1:-1] <= distance[:-2])
                & (distance[1:-1] < distance[2:])
                & (distance[1:-1] < threshold_m + 2000.0)
            )[0]
            + 1
        )
        for k in inner:
            if min(_rise(distance, k, -1), _rise(distance, k, 1)) < SEPARATING_RISE_M:
                continue
            tca, miss = golden_section_minimum(
                lambda t, one=sets[i], other=sets[j]: exact_distance(start, one, other, t),
                seconds[k - 1],
                seconds[k + 1],
            )
            if miss < threshold_m and 0.0 < tca < duration_s:
                events.append((i, j, tca, miss))
    return events
