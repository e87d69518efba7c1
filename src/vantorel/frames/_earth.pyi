"""Type information for vantorel.frames._earth: the loops of the frames
package over C-contiguous float64 arrays (not a public API). A thread
count of 0 asks for every core the process may run on."""

import numpy as np
import numpy.typing as npt

_F64 = npt.NDArray[np.float64]

def teme_to_itrs(
    ut1_jd1: _F64,
    ut1_jd2: _F64,
    pole_x: _F64 | None,
    pole_y: _F64 | None,
    r: _F64,
    r_out: _F64,
    v: _F64 | None,
    v_out: _F64 | None,
    threads: int,
    /,
) -> None: ...
def teme_to_itrs_with_table(
    mjd: _F64,
    x: _F64,
    y: _F64,
    ut1_utc: _F64,
    radians_per_pole_unit: float,
    outside_pole: tuple[float, float] | None,
    utc_jd1: _F64,
    utc_jd2: _F64,
    r: _F64,
    r_out: _F64,
    v: _F64 | None,
    v_out: _F64 | None,
    threads: int,
    /,
) -> int: ...
def itrs_to_geodetic(r: _F64, threads: int, /) -> tuple[_F64, _F64, _F64]: ...
def interpolate_earth_orientation(
    mjd: _F64,
    x: _F64,
    y: _F64,
    ut1_utc: _F64,
    radians_per_pole_unit: float,
    jd1: _F64,
    jd2: _F64,
    x_out: _F64,
    y_out: _F64,
    ut1_utc_out: _F64 | None,
    ut1_jd2_out: _F64 | None,
    outside_pole: tuple[float, float] | None,
    threads: int,
    /,
) -> int: ...
def gmst82(ut1_jd1: _F64, ut1_jd2: _F64, angle: _F64, threads: int, /) -> None: ...
def finite_span(jd1: _F64, jd2: _F64, threads: int, /) -> tuple[float, float] | None: ...
def c2i06a(tt_jd1: _F64, tt_jd2: _F64, matrices_out: _F64, threads: int, /) -> None: ...
