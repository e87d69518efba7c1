"""Type information for vantorel.propagators.analytical.sgp4.sgp4imp: the
SGP4/SDP4 propagator."""

from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

__test__: dict[str, Any]

def propagate_tle(time: Time, tle: TLE) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Positions (m) and velocities (m/s) in the TEME frame, shape (N, 3), at
    the N instants of `time`; rows of NaN where there is no state."""
