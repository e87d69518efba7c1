"""States given in the ITRS, the GCRS or EME2000 brought back to TEME, and
TEME states in EME2000.

Each way back is the inverse of the package's own way out
(`teme_to_itrs`, `teme_to_gcrs`), built from it: the forward transform is
linear in the state at each instant, so applying it to the unit vectors
gives its matrices, and their transposes (the rotations are orthonormal)
undo it. A state taken out and brought back returns to within a few
rounding errors of its TEME value, whatever Earth orientation is used, as
long as the same one is used both ways.

EME2000 is the mean equator and equinox of J2000.0, reached from the GCRS
by the IAU 2006 frame bias (a fixed rotation of some 23 milliarcseconds,
0.8 m at 7,000 km): r_eme2000 = B r_gcrs.
"""

from __future__ import annotations

from typing import Any

import erfa
import numpy as np
import numpy.typing as npt

from vantorel.frames.transforms import instants, state_arrays, teme_to_gcrs, teme_to_itrs

Float64Array = npt.NDArray[np.float64]

# The IAU 2006 frame bias, GCRS to the mean equator and equinox of J2000.0
# (the first matrix of ERFA's bias-precession at J2000.0, where the
# precession is the identity).
GCRS_TO_EME2000 = erfa.bp06(2451545.0, 0.0)[0]


def _as_states(
    r: npt.ArrayLike, v: npt.ArrayLike | None, count: int
) -> tuple[Float64Array, Float64Array | None]:
    r_array, v_array, _ = state_arrays(r, v, count)
    return r_array, v_array


def _unit_vectors(count: int) -> Float64Array:
    """Shape (3, N, 3): set j holds the unit vector e_j at every instant."""
    return np.ascontiguousarray(np.broadcast_to(np.eye(3)[:, None, :], (3, count, 3)))


def _columns_to_matrices(images: Float64Array) -> Float64Array:
    """(3, N, 3) images of the unit vectors to (N, 3, 3) matrices."""
    return np.ascontiguousarray(np.transpose(images, (1, 2, 0)))


def _apply_transposed(matrices: Float64Array, x: Float64Array) -> Float64Array:
    """M_n^T x_n for every instant n, x of shape (N, 3) or (S, N, 3)."""
    result: Float64Array = np.einsum("nji,...nj->...ni", matrices, x)
    return result


def gcrs_to_teme(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """GCRS states in TEME: the inverse of `teme_to_gcrs`.

    Parameters
    ----------
    time : vantorel.time.Time or astropy.time.Time, N instants
    r : array_like, shape (N, 3) or (S, N, 3), metres, GCRS
    v : array_like, same shape as r, m/s, GCRS, optional
    eop : None, "astropy" or EarthOrientation (see `teme_to_gcrs`)

    Returns
    -------
    r_teme, v_teme : ndarray, shape of r (v_teme None without v)
        As `teme_to_gcrs`, velocities are rotated by the same matrix as the
        positions (the rotation turns by under 1e-11 rad/s).
    """
    count = len(instants(time)[0])
    r_array, v_array = _as_states(r, v, count)
    images, _ = teme_to_gcrs(time, _unit_vectors(count), eop=eop)
    matrices = _columns_to_matrices(images)
    r_teme = _apply_transposed(matrices, r_array)
    v_teme = None if v_array is None else _apply_transposed(matrices, v_array)
    return r_teme, v_teme


def eme2000_to_teme(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """EME2000 (J2000.0 mean equator and equinox) states in TEME.

    Parameters and returns as `gcrs_to_teme`, with r and v in EME2000.
    """
    count = len(instants(time)[0])
    r_array, v_array = _as_states(r, v, count)
    # r_gcrs = B^T r_eme2000: row vectors times B.
    r_gcrs = r_array @ GCRS_TO_EME2000
    v_gcrs = None if v_array is None else v_array @ GCRS_TO_EME2000
    return gcrs_to_teme(time, r_gcrs, v_gcrs, eop=eop)


def teme_to_eme2000(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """TEME states in EME2000: `teme_to_gcrs` followed by the frame bias.

    Parameters and returns as `teme_to_gcrs`, the results in EME2000.
    """
    r_gcrs, v_gcrs = teme_to_gcrs(time, r, v, eop=eop)
    r_eme = r_gcrs @ GCRS_TO_EME2000.T
    v_eme = None if v_gcrs is None else v_gcrs @ GCRS_TO_EME2000.T
    return r_eme, v_eme


def itrs_to_teme(
    time: Any, r: npt.ArrayLike, v: npt.ArrayLike | None = None, *, eop: Any = None
) -> tuple[Float64Array, Float64Array | None]:
    """ITRS (Earth-fixed) states in TEME: the inverse of `teme_to_itrs`.

    Parameters
    ----------
    time : vantorel.time.Time or astropy.time.Time, N instants
    r : array_like, shape (N, 3) or (S, N, 3), metres, ITRS
    v : array_like, same shape as r, m/s, relative to the rotating Earth
    eop : None, "astropy" or EarthOrientation (see `teme_to_itrs`)

    Returns
    -------
    r_teme, v_teme : ndarray, shape of r (v_teme None without v)

    Notes
    -----
    `teme_to_itrs` is r_itrs = M r, v_itrs = M v + K r at each instant (K
    the Earth's rotation taken out); so r = M^T r_itrs and
    v = M^T (v_itrs - K r).
    """
    count = len(instants(time)[0])
    r_array, v_array = _as_states(r, v, count)
    basis = _unit_vectors(count)
    if v_array is None:
        images, _ = teme_to_itrs(time, basis, eop=eop)
        return _apply_transposed(_columns_to_matrices(images), r_array), None
    # One call with r = e_j, v = 0 gives M's columns in r and K's in v.
    images, rate_images = teme_to_itrs(time, basis, np.zeros_like(basis), eop=eop)
    assert rate_images is not None
    rotation = _columns_to_matrices(images)
    rate = _columns_to_matrices(rate_images)
    r_teme = _apply_transposed(rotation, r_array)
    v_teme = _apply_transposed(rotation, v_array - np.einsum("nij,...nj->...ni", rate, r_teme))
    return r_teme, v_teme
