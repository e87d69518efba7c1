"""TEME states in the Earth-fixed (ITRS) and inertial (GCRS) frames, and
ITRS positions as WGS-84 geodetic coordinates.

TEME (true equator, mean equinox) is the frame of SGP4 states. Its
pseudo-Earth-fixed companion turns with the 1982 Greenwich mean sidereal
angle of UT1; polar motion then takes it to the ITRS. The GCRS is reached
from the ITRS by the IAU 2006/2000A celestial-to-terrestrial matrix. The IAU
routines are ERFA's (via pyerfa); the loops over states are the package's.
"""

from __future__ import annotations

import warnings
from typing import Any

import erfa
import numpy as np
import numpy.typing as npt

from vantorel._conventions import time_type_error
from vantorel.frames import _earth
from vantorel.frames.earth_orientation import (
    EVERY_CORE,
    RADIANS_PER_ARCSECOND,
    Orientation,
    orientation_at,
    resolved_table,
    warn_outside,
)

Float64Array = npt.NDArray[np.float64]

#: What the frames take as their time, in their messages.
TIME_ACCEPTED = "a vantorel.time.Time or an astropy Time"


def instants(time: Any) -> tuple[Float64Array, Float64Array]:
    """The UTC two-part Julian dates of a vantorel or astropy Time, as 1-D
    arrays."""
    try:
        utc = time.utc
        jd1, jd2 = utc.jd1, utc.jd2
    except AttributeError:
        raise time_type_error(time, TIME_ACCEPTED) from None
    return (
        np.ascontiguousarray(np.ravel(jd1), dtype=np.float64),
        np.ascontiguousarray(np.ravel(jd2), dtype=np.float64),
    )


def _tt_instants(time: Any) -> tuple[Float64Array, Float64Array]:
    tt = time.tt
    return np.ravel(tt.jd1).astype(np.float64), np.ravel(tt.jd2).astype(np.float64)


def instant_span(jd1: Float64Array, jd2: Float64Array) -> tuple[float, float] | None:
    """The first and last of the finite instants (whole Julian dates), or
    None when there is none."""
    return _earth.finite_span(jd1, jd2, EVERY_CORE)


def sidereal_angles(ut1_jd1: Float64Array, ut1_jd2: Float64Array) -> Float64Array:
    """The 1982 Greenwich mean sidereal angles (radians, 0 to 2 pi) of UT1
    two-part Julian dates, as ERFA's gmst82 gives them."""
    jd1 = np.ascontiguousarray(ut1_jd1, dtype=np.float64)
    jd2 = np.ascontiguousarray(ut1_jd2, dtype=np.float64)
    angle = np.empty(jd1.shape)
    _earth.gmst82(jd1, jd2, angle, EVERY_CORE)
    return angle


def ut1_instants(
    utc_jd1: Float64Array,
    utc_jd2: Float64Array,
    orientation: Orientation,
    across_leap_second: bool,
) -> tuple[Float64Array, Float64Array]:
    """UT1 two-part Julian dates of UTC ones. Across a leap second the UTC
    day is not 86400 s long, so a span that holds one goes through ERFA's
    UTC to UT1 conversion (`orientation` then holds UT1 - UTC); elsewhere
    UT1 = UTC + (UT1 - UTC)."""
    if across_leap_second:
        assert orientation.ut1_utc_s is not None
        # One call of pyerfa's: its leap-second table is the one astropy
        # keeps up to date, and its statuses raise or warn as its own.
        with np.errstate(invalid="ignore"):
            ut1_jd1, ut1_jd2 = erfa.utcut1(utc_jd1, utc_jd2, orientation.ut1_utc_s)
        return ut1_jd1, ut1_jd2
    if orientation.ut1_jd2 is None:
        return utc_jd1, utc_jd2
    return utc_jd1, orientation.ut1_jd2


def holds_leap_second(span: tuple[float, float] | None) -> bool:
    """Whether a span of instants (see `instant_span`) holds a leap second."""
    return span is not None and _holds_leap_second(*span)


def _holds_leap_second(first: float, last: float) -> bool:
    """Whether TAI - UTC changes between the day of `first` and the day
    after `last` (whole UTC Julian dates)."""
    try:
        with np.errstate(invalid="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", erfa.ErfaWarning)
            dates = erfa.jd2cal(np.array([first, last + 1.0]), 0.0)
            dat = erfa.dat(dates[0], dates[1], dates[2], 0.0)
    except erfa.ErfaError:
        return False
    return bool(dat[0] != dat[1])


_KINDS = {"m": "a length", "m/s": "a speed", "deg": "an angle"}


def in_unit(values: Any, unit: str, name: str) -> Any:
    """`values` as numbers in `unit` ("m", "m/s", "deg"): an astropy Quantity is
    converted to it, and one of another kind refused with TypeError (taking
    its bare numbers would read kilometres as metres); anything else is
    returned as it is."""
    if not (hasattr(values, "unit") and hasattr(values, "to_value")):
        return values
    try:
        return values.to_value(unit)
    except (ValueError, TypeError):  # astropy's UnitConversionError is a ValueError
        kind = _KINDS[unit]
        raise TypeError(
            f"{name} is in {values.unit}, which is not {kind}: give it in {unit}, or as a "
            f"Quantity of {kind}"
        ) from None


def state_arrays(
    r: Any, v: Any, count: int
) -> tuple[Float64Array, Float64Array | None, tuple[int, ...]]:
    """Positions (m) and optional velocities (m/s) of shape (N, 3) or
    (S, N, 3) at `count` instants as C-ordered float64 arrays, and their
    shape; astropy Quantities converted (see `in_unit`)."""
    r = in_unit(r, "m", "r")
    v = None if v is None else in_unit(v, "m/s", "v")
    r_array = np.ascontiguousarray(r, dtype=np.float64)
    if r_array.ndim not in (2, 3) or r_array.shape[-1] != 3 or r_array.shape[-2] != count:
        raise ValueError(
            f"r must have shape (N, 3) or (S, N, 3) with N = {count} instants, not {r_array.shape}"
        )
    v_array = None
    if v is not None:
        v_array = np.ascontiguousarray(v, dtype=np.float64)
        if v_array.shape != r_array.shape:
            raise ValueError(f"v has shape {v_array.shape} where r has {r_array.shape}")
    return r_array, v_array, r_array.shape


def _rotate_to_itrs(
    utc: tuple[Float64Array, Float64Array],
    across_leap_second: bool,
    orientation: Orientation,
    r: Float64Array,
    v: Float64Array | None,
) -> tuple[Float64Array, Float64Array | None]:
    ut1_jd1, ut1_jd2 = ut1_instants(utc[0], utc[1], orientation, across_leap_second)
    r_out = np.empty_like(r)
    v_out = None if v is None else np.empty_like(v)
    _earth.teme_to_itrs(
        np.ascontiguousarray(ut1_jd1, dtype=np.float64),
        np.ascontiguousarray(ut1_jd2, dtype=np.float64),
        orientation.pole_x_rad,
        orientation.pole_y_rad,
        r,
        r_out,
        v,
        v_out,
        EVERY_CORE,
    )
    return r_out, v_out


def teme_to_itrs(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """TEME states in the ITRS (Earth-fixed).

    Parameters
    ----------
    time : vantorel.time.Time or astropy.time.Time, N instants
    r : array_like, shape (N, 3) or (S, N, 3), metres, TEME
    v : array_like, same shape as r, m/s, TEME, optional
        astropy Quantities are converted to metres and m/s (TypeError for
        a Quantity of another kind); the results are plain arrays.
    eop : None, "astropy" or EarthOrientation
        Earth orientation (see `vantorel.frames.earth_orientation`). None
        takes the pole at x = y = 0 and UT1 = UTC, and warns once.

    Returns
    -------
    r_itrs : ndarray, shape of r, metres
    v_itrs : ndarray, shape of r, m/s, or None without v
        The velocity relative to the rotating Earth (the Earth's rotation
        at the 1982 sidereal rate taken out).

    Notes
    -----
    r_itrs = W R3(GMST82(UT1)) r with W the polar-motion matrix (without the
    terrestrial-intermediate-origin locator, as TEME is defined). Rows of NaN
    stay NaN.
    """
    utc = instants(time)
    r_array, v_array, shape = state_arrays(r, v, len(utc[0]))
    span = instant_span(*utc)
    across_leap_second = holds_leap_second(span)
    table = resolved_table(eop)
    if table is not None and not across_leap_second:
        # The table read, and UT1 formed, instant by instant in the loop.
        r_out = np.empty_like(r_array)
        v_out = None if v_array is None else np.empty_like(v_array)
        outside = _earth.teme_to_itrs_with_table(
            table.mjd,
            table.x_arcsec,
            table.y_arcsec,
            table.ut1_utc_s,
            RADIANS_PER_ARCSECOND,
            table.pole_outside_arcsec,
            *utc,
            r_array,
            r_out,
            v_array,
            v_out,
            EVERY_CORE,
        )
        if outside:
            warn_outside(table, outside)
        return r_out, v_out
    orientation = orientation_at(table, *utc, span, with_ut1_utc=across_leap_second)
    return _rotate_to_itrs(utc, across_leap_second, orientation, r_array, v_array)


def teme_to_gcrs(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """TEME states in the GCRS (geocentric inertial).

    Parameters and returns as `teme_to_itrs`, in the GCRS.

    Notes
    -----
    r_gcrs = Q^T r_itrs with Q = W' R3(ERA) C the IAU 2006/2000A
    celestial-to-terrestrial matrix (C from ERFA's c2i06a, ERA of UT1, W'
    with the locator s'). The whole rotation from TEME turns slowly (under
    1e-11 rad/s), so velocities are rotated by it alone: they agree with a
    differentiated transform to about 1e-11 x |r| m/s. The precession-nutation
    series is evaluated at every instant, some 20 microseconds each (spread
    over the cores), which makes this much slower than `teme_to_itrs`.
    """
    utc = instants(time)
    count = len(utc[0])
    r_array, v_array, shape = state_arrays(r, v, count)
    span = instant_span(*utc)
    across_leap_second = holds_leap_second(span)
    orientation = orientation_at(eop, *utc, span, with_ut1_utc=across_leap_second)
    ut1 = ut1_instants(utc[0], utc[1], orientation, across_leap_second)
    tt = _tt_instants(time)
    pole_x: Float64Array = np.zeros(count)
    pole_y: Float64Array = np.zeros(count)
    if orientation.pole_x_rad is not None and orientation.pole_y_rad is not None:
        pole_x, pole_y = orientation.pole_x_rad, orientation.pole_y_rad
    celestial_to_intermediate = np.empty((count, 3, 3))
    _earth.c2i06a(*tt, celestial_to_intermediate, EVERY_CORE)
    polar_motion = erfa.pom00(pole_x, pole_y, erfa.sp00(*tt))
    gcrs_to_itrs = erfa.c2tcio(celestial_to_intermediate, erfa.era00(*ut1), polar_motion)
    teme_to_itrs_matrix = erfa.c2tcio(
        np.eye(3), sidereal_angles(*ut1), erfa.pom00(pole_x, pole_y, 0.0)
    )
    rotation = np.matmul(np.swapaxes(gcrs_to_itrs, -1, -2), teme_to_itrs_matrix)
    r_out = np.einsum("nij,...nj->...ni", rotation, r_array)
    v_out = None if v_array is None else np.einsum("nij,...nj->...ni", rotation, v_array)
    return r_out, v_out


def itrs_to_geodetic(r: npt.ArrayLike) -> tuple[Float64Array, Float64Array, Float64Array]:
    """WGS-84 geodetic coordinates of ITRS positions.

    Parameters
    ----------
    r : array_like, shape (..., 3), metres, ITRS (an astropy Quantity of
        length is converted to metres)

    Returns
    -------
    lat_deg, lon_deg, height_m : ndarray, shape r.shape[:-1]
        Geodetic latitude (degrees), longitude (degrees, -180 to 180) and
        height above the ellipsoid (m); NaN where r is not finite, and
        within some 40 km of the Earth's centre, where the ellipsoid's
        normals cross and no latitude is unique.
    """
    r_array = np.ascontiguousarray(in_unit(r, "m", "r"), dtype=np.float64)
    if r_array.ndim == 0 or r_array.shape[-1] != 3:
        raise ValueError(f"r must have shape (..., 3), not {r_array.shape}")
    shape = r_array.shape[:-1]
    latitude, longitude, height = _earth.itrs_to_geodetic(r_array, EVERY_CORE)
    return latitude.reshape(shape), longitude.reshape(shape), height.reshape(shape)
