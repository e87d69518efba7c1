"""The Sun and the Moon from the Earth, and the Earth's shadow on satellites.

Positions come from ERFA (pyerfa): the Sun from the Earth's heliocentric and
barycentric ephemeris (``epv00``), the Moon from its series (``moon98``).
The Earth's shadow is that of a sphere of the WGS-84 equatorial radius, in
one of two models:

- ``"cylindrical"``: a cylinder of the Earth's radius behind the Earth,
  along the Sun's direction; a satellite inside it is dark, any other lit.
  The Sun is a point at infinity, so there is no penumbra.
- ``"conical"``: the Sun a disc of its nominal radius at its distance; the
  illumination is the part of the Sun's disc the Earth's disc leaves
  visible from the satellite, 0 in the umbra, 1 in full sunlight, between
  the two in the penumbra (the overlap of two circles of the two apparent
  radii). Refraction and the atmosphere are not modelled.
"""

from __future__ import annotations

import math
import warnings
from typing import Any

import erfa
import numpy as np
import numpy.typing as npt

from vantorel._conventions import renamed
from vantorel.frames.earth_orientation import EarthOrientationWarning
from vantorel.frames.stations import Station, topocentric
from vantorel.frames.transforms import instants, state_arrays, teme_to_gcrs, teme_to_itrs

Float64Array = npt.NDArray[np.float64]

AU_M = erfa.DAU  # the astronomical unit, metres
SPEED_OF_LIGHT_AU_PER_DAY = erfa.DC
SUN_RADIUS_M = 695_700_000.0  # IAU 2015 nominal solar radius
EARTH_RADIUS_M = 6_378_137.0  # WGS-84 equatorial radius
SHADOW_MODELS = ("cylindrical", "conical")


def _tt(time: Any) -> tuple[Float64Array, Float64Array]:
    instants(time)  # a clear TypeError for something that is not a Time
    tt = time.tt
    return np.ravel(tt.jd1).astype(np.float64), np.ravel(tt.jd2).astype(np.float64)


def sun_gcrs(time: Any) -> Float64Array:
    """The Sun's apparent geocentric position, GCRS, metres, (N, 3).

    Its direction as an observer at the Earth's centre sees it (light time
    and the annual aberration applied, as astropy's ``get_sun``), at its
    geometric distance. TDB is taken as TT (under 2 ms apart)."""
    tt1, tt2 = _tt(time)
    heliocentric, barycentric = erfa.epv00(tt1, tt2)
    earth_from_sun = heliocentric["p"]  # the Earth from the Sun, au
    distance_au = np.linalg.norm(earth_from_sun, axis=-1)
    direction = -earth_from_sun / distance_au[:, None]
    # The annual aberration: the Earth's barycentric velocity over c.
    velocity = barycentric["v"] / SPEED_OF_LIGHT_AU_PER_DAY
    inverse_lorentz = np.sqrt(1.0 - np.sum(velocity * velocity, axis=-1))
    apparent = erfa.ab(direction, velocity, distance_au, inverse_lorentz)
    result: Float64Array = apparent * (distance_au * AU_M)[:, None]
    return result


def moon_gcrs(time: Any) -> Float64Array:
    """The Moon's geometric geocentric position, GCRS, metres, (N, 3), from
    ERFA's moon98 (a few arcseconds, some km)."""
    tt1, tt2 = _tt(time)
    pv = erfa.moon98(tt1, tt2)
    result: Float64Array = pv["p"] * AU_M
    return result


def _gcrs_to_teme(time: Any, r_gcrs: Float64Array) -> Float64Array:
    """GCRS vectors (N, 3) in TEME. The rotation between the two frames is
    precession-nutation and the equation of the equinoxes: the Earth's
    rotation and polar motion cancel out of it (to 1e-10 rad), so it needs
    no Earth orientation."""
    count = r_gcrs.shape[0]
    basis = np.broadcast_to(np.eye(3)[:, None, :], (3, count, 3))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", EarthOrientationWarning)
        columns, _ = teme_to_gcrs(time, basis)
    # columns[k, n] is the TEME axis k in the GCRS: the transpose rotates back.
    result: Float64Array = np.einsum("kni,ni->nk", columns, r_gcrs)
    return result


def sun_teme(time: Any) -> Float64Array:
    """The Sun's apparent geocentric position (see `sun_gcrs`) in TEME,
    metres, (N, 3): the frame of the propagators' states."""
    return _gcrs_to_teme(time, sun_gcrs(time))


def moon_teme(time: Any) -> Float64Array:
    """The Moon's geocentric position (see `moon_gcrs`) in TEME, metres."""
    return _gcrs_to_teme(time, moon_gcrs(time))


@renamed(r_teme="r")
def illumination(time: Any, r: npt.ArrayLike, *, shadow: str = "conical") -> Float64Array:
    """The part of the Sun's light reaching satellites: 1 in full sunlight,
    0 in the Earth's umbra, between in the penumbra (conical shadow).

    Parameters
    ----------
    time : Time, N instants
    r : array_like, (N, 3) or (S, N, 3), metres, TEME (``r_teme`` before,
        accepted with a DeprecationWarning)
    shadow : "conical" (the default) or "cylindrical"; see the module.

    Returns
    -------
    ndarray of shape r.shape[:-1], in [0, 1]; NaN for a row of NaN.
    """
    if shadow not in SHADOW_MODELS:
        raise ValueError(f"shadow must be one of {', '.join(SHADOW_MODELS)}, not {shadow!r}")
    r_array, _, _ = state_arrays(r, None, len(instants(time)[0]))
    sun = sun_teme(time)
    return shadow_fraction(r_array, sun, shadow)


def shadow_fraction(r: Float64Array, sun: Float64Array, shadow: str) -> Float64Array:
    """`illumination` of geocentric positions r (..., N, 3) with the Sun at
    `sun` (N, 3), both metres in one frame."""
    with np.errstate(invalid="ignore", divide="ignore"):
        if shadow == "cylindrical":
            sun_direction = sun / np.linalg.norm(sun, axis=-1, keepdims=True)
            along = np.sum(r * sun_direction, axis=-1)
            across = np.linalg.norm(r - along[..., None] * sun_direction, axis=-1)
            lit = (along >= 0.0) | (across >= EARTH_RADIUS_M)
            result = np.where(lit, 1.0, 0.0)
        else:
            to_sun = sun - r
            distance_sun = np.linalg.norm(to_sun, axis=-1)
            distance_earth = np.linalg.norm(r, axis=-1)
            # Apparent radii of the Sun (a) and the Earth (b) from the
            # satellite, and the angle between their centres (c).
            a = np.arcsin(np.minimum(SUN_RADIUS_M / distance_sun, 1.0))
            b = np.arcsin(np.minimum(EARTH_RADIUS_M / distance_earth, 1.0))
            cos_c = -np.sum(r * to_sun, axis=-1) / (distance_earth * distance_sun)
            c = np.arccos(np.clip(cos_c, -1.0, 1.0))
            # The overlap of the two discs, in the penumbra.
            x = (c * c + a * a - b * b) / (2.0 * c)
            y = np.sqrt(np.maximum(a * a - x * x, 0.0))
            overlap = (
                a * a * np.arccos(np.clip(x / a, -1.0, 1.0))
                + b * b * np.arccos(np.clip((c - x) / b, -1.0, 1.0))
                - c * y
            )
            partial = 1.0 - overlap / (math.pi * a * a)
            result = np.where(
                c >= a + b,
                1.0,
                np.where(
                    c <= b - a,
                    0.0,
                    # The Earth's disc wholly inside the Sun's (far away).
                    np.where(c <= a - b, 1.0 - (b * b) / (a * a), np.clip(partial, 0.0, 1.0)),
                ),
            )
        nan_row = np.isnan(r).any(axis=-1)
    result = np.where(nan_row, np.nan, result)
    out: Float64Array = result
    return out


@renamed(r_teme="r")
def sunlit(time: Any, r: npt.ArrayLike, *, shadow: str = "conical") -> npt.NDArray[np.bool_]:
    """Whether satellites see any part of the Sun (outside the umbra; with
    the cylindrical shadow, outside the cylinder). Shape r.shape[:-1];
    a row of NaN is not sunlit."""
    fraction = illumination(time, r, shadow=shadow)
    result: npt.NDArray[np.bool_] = np.nan_to_num(fraction, nan=0.0) > 0.0
    return result


def sun_elevation_deg(time: Any, station: Any, *, eop: Any = None) -> Float64Array:
    """The Sun's elevation (degrees, geometric: no refraction) above a
    station's WGS-84 horizon, at N instants."""
    station = Station.of(station)
    r_itrs, _ = teme_to_itrs(time, sun_teme(time), eop=eop)
    enu, _ = topocentric(station, r_itrs, None)
    result: Float64Array = np.degrees(np.arctan2(enu[:, 2], np.hypot(enu[:, 0], enu[:, 1])))
    return result
