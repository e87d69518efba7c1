"""Where a fit starts: the osculating elements of a state, turned into SGP4
mean elements by iterating the model.

Everything here works on arrays of S objects at once. Lengths are in Earth
radii and times in minutes inside (the model's units, WGS-72), angles in
radians; the results are in the units of an OMM's fields (rev/day, degrees).
"""

from __future__ import annotations

import math

import numpy as np
import numpy.typing as npt

from vantorel.units import MINUTES_PER_DAY

FloatArray = npt.NDArray[np.float64]

# WGS-72, as the model forms them: ke = 60 / sqrt(R^3 / mu) in ER^1.5/min.
EARTH_RADIUS_M = 6378135.0
KE_ER15_PER_MIN = 60.0 / math.sqrt(650942.9922085947)
MU_ER3_PER_MIN2 = KE_ER15_PER_MIN * KE_ER15_PER_MIN
RAD_PER_MIN_PER_REV_PER_DAY = 2.0 * math.pi / MINUTES_PER_DAY


def wrap_angle(angle_rad: FloatArray) -> FloatArray:
    """The angle reduced to (-pi, pi]."""
    return np.asarray(-np.remainder(np.pi - angle_rad, 2.0 * np.pi) + np.pi)


def equinoctial_of_state(r_m: FloatArray, v_m_s: FloatArray) -> FloatArray:
    """Osculating equinoctial elements of Cartesian states.

    Given:    r_m, v_m_s  positions (m) and velocities (m/s), shape (..., 3)
    Returned:             (..., 6): mean motion (rad/min), h = e sin(w+W),
                          k = e cos(w+W), p = tan(i/2) sin W, q = tan(i/2) cos W,
                          mean longitude M + w + W (rad)
    Notes:    Nonsingular at e = 0 and i = 0 (singular only at i = 180 deg).
              A state that is not on an ellipse gives NaN.
    """
    r = r_m / EARTH_RADIUS_M
    v = v_m_s * (60.0 / EARTH_RADIUS_M)
    mu = MU_ER3_PER_MIN2
    radius = np.linalg.norm(r, axis=-1)
    speed2 = np.einsum("...i,...i->...", v, v)
    with np.errstate(invalid="ignore", divide="ignore"):
        a = 1.0 / (2.0 / radius - speed2 / mu)
        a = np.where(a > 0.0, a, np.nan)
        angular = np.cross(r, v)
        w = angular / np.linalg.norm(angular, axis=-1)[..., None]
        p = w[..., 0] / (1.0 + w[..., 2])
        q = -w[..., 1] / (1.0 + w[..., 2])
        scale = 1.0 + p * p + q * q
        f = np.stack([1.0 - p * p + q * q, 2.0 * p * q, -2.0 * p], axis=-1) / scale[..., None]
        g = np.stack([2.0 * p * q, 1.0 + p * p - q * q, 2.0 * q], axis=-1) / scale[..., None]
        e_vec = np.cross(v, angular) / mu - r / radius[..., None]
        k = np.einsum("...i,...i->...", e_vec, f)
        h = np.einsum("...i,...i->...", e_vec, g)
        x1 = np.einsum("...i,...i->...", r, f)
        y1 = np.einsum("...i,...i->...", r, g)
        root = np.sqrt(1.0 - h * h - k * k)
        beta = 1.0 / (1.0 + root)
        cos_f = k + ((1.0 - k * k * beta) * x1 - h * k * beta * y1) / (a * root)
        sin_f = h + ((1.0 - h * h * beta) * y1 - h * k * beta * x1) / (a * root)
        eccentric_longitude = np.arctan2(sin_f, cos_f)
        mean_longitude = eccentric_longitude + h * cos_f - k * sin_f
        mean_motion = KE_ER15_PER_MIN * a**-1.5
    return np.stack([mean_motion, h, k, p, q, wrap_angle(mean_longitude)], axis=-1)


def elements_of_equinoctial(equinoctial: FloatArray) -> FloatArray:
    """OMM elements of equinoctial ones.

    Given:    equinoctial  (..., 6) as equinoctial_of_state returns them
    Returned:              (..., 6): mean motion (rev/day), eccentricity,
                           inclination, node, argument of pericentre and mean
                           anomaly (degrees, the last three in [0, 360))
    """
    n, h, k, p, q, mean_longitude = np.moveaxis(equinoctial, -1, 0)
    eccentricity = np.hypot(h, k)
    longitude_of_pericentre = np.arctan2(h, k)
    node = np.arctan2(p, q)
    inclination = 2.0 * np.arctan(np.hypot(p, q))
    argument = longitude_of_pericentre - node
    anomaly = mean_longitude - longitude_of_pericentre
    return np.stack(
        [
            n / RAD_PER_MIN_PER_REV_PER_DAY,
            eccentricity,
            np.degrees(inclination),
            np.degrees(node) % 360.0,
            np.degrees(argument) % 360.0,
            np.degrees(anomaly) % 360.0,
        ],
        axis=-1,
    )


def equinoctial_of_elements(elements: FloatArray) -> FloatArray:
    """Equinoctial elements of OMM ones (the inverse of elements_of_equinoctial)."""
    n, e, i, node, argument, anomaly = np.moveaxis(elements, -1, 0)
    node = np.radians(node)
    pericentre = node + np.radians(argument)
    half_tan = np.tan(np.radians(i) / 2.0)
    return np.stack(
        [
            n * RAD_PER_MIN_PER_REV_PER_DAY,
            e * np.sin(pericentre),
            e * np.cos(pericentre),
            half_tan * np.sin(node),
            half_tan * np.cos(node),
            wrap_angle(pericentre + np.radians(anomaly)),
        ],
        axis=-1,
    )


def velocity_from_positions(
    minutes: FloatArray,
    r_m: FloatArray,
    valid: npt.NDArray[np.bool_],
    at: npt.NDArray[np.intp],
    points: int = 7,
) -> FloatArray:
    """Velocities at one instant of each object, from its nearest positions.

    Given:    minutes  (S, N) instants; r_m (S, N, 3) positions, m
              valid    (S, N) which rows hold a position
              at       (S,) the row of each object where the velocity is wanted
              points   how many nearest valid rows the interpolating polynomial
                       passes through (fewer where an object has fewer)
    Returned:          (S, 3) velocities, m/s: the derivative at `at` of the
                       Lagrange polynomial through the nearest rows
    Notes:    A start for the fit only: its error is that of the polynomial
              over the rows' span (metres per second for rows minutes apart).
    """
    count = r_m.shape[0]
    points = int(min(points, valid.sum(axis=1).min()))
    rows = np.arange(count)
    distance = np.abs(minutes - minutes[rows, at][:, None])
    distance = np.where(valid, distance, np.inf)
    nearest = np.argsort(distance, axis=1, kind="stable")[:, :points]  # column 0 is `at`
    t = minutes[rows[:, None], nearest] - minutes[rows, at][:, None]  # (S, m), t[:, 0] = 0
    x = r_m[rows[:, None], nearest]  # (S, m, 3)
    # Derivative at node 0 of the Lagrange basis polynomial of each node j.
    weights = np.empty_like(t)
    differences = t[:, :, None] - t[:, None, :]  # t_j - t_l
    np.einsum("sjj->sj", differences)[...] = 1.0
    for j in range(1, points):
        others = [m for m in range(1, points) if m != j]
        weights[:, j] = (
            np.prod(-t[:, others], axis=1) / np.prod(differences[:, j, others], axis=1) / t[:, j]
        )
    weights[:, 0] = np.sum(-1.0 / t[:, 1:], axis=1)
    return np.einsum("sm,smc->sc", weights, x) / 60.0
