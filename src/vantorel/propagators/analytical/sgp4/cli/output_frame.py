"""The frame of the ephemeris: the model's TEME, or the Earth-fixed ITRS,
the inertial GCRS, or WGS-84 geodetic coordinates (through vantorel.frames).
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.time.time import Time

FloatArray = npt.NDArray[np.float64]

CARTESIAN_COLUMNS = ("x_m", "y_m", "z_m", "vx_m_s", "vy_m_s", "vz_m_s")
GEODETIC_COLUMNS = ("lat_deg", "lon_deg", "height_m")


@dataclass(frozen=True)
class Frame:
    """An output frame: its name on the command line, its name in an OEM
    (None: not a frame of Cartesian states), and its value columns."""

    name: str
    oem_name: str | None
    columns: tuple[str, ...]


FRAMES = {
    "teme": Frame("teme", "TEME", CARTESIAN_COLUMNS),
    "itrs": Frame("itrs", "ITRF", CARTESIAN_COLUMNS),
    "gcrs": Frame("gcrs", "GCRF", CARTESIAN_COLUMNS),
    "geodetic": Frame("geodetic", None, GEODETIC_COLUMNS),
}


def convert(
    frame: Frame, times: Time, r: FloatArray, v: FloatArray, eop: Any
) -> tuple[FloatArray, FloatArray | None, list[FloatArray]]:
    """States (S, N, 3) in TEME at `times` in `frame`: (positions, velocities
    or None, the value columns of each row as arrays of shape (S, N)).

    Rows without a state (NaN) stay NaN.
    """
    if frame.name == "teme":
        pass
    elif frame.name == "gcrs":
        from vantorel.frames import teme_to_gcrs

        r, v_gcrs = teme_to_gcrs(times, r, v, eop=eop)
        assert v_gcrs is not None
        v = v_gcrs
    else:
        from vantorel.frames import itrs_to_geodetic, teme_to_itrs

        if frame.name == "geodetic":
            r_itrs, _ = teme_to_itrs(times, r, eop=eop)
            return r_itrs, None, list(itrs_to_geodetic(r_itrs))
        r, v_itrs = teme_to_itrs(times, r, v, eop=eop)
        assert v_itrs is not None
        v = v_itrs
    return r, v, [r[..., 0], r[..., 1], r[..., 2], v[..., 0], v[..., 1], v[..., 2]]
