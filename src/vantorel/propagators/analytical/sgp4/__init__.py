"""SGP4/SDP4 propagation of two-line element sets.

``propagate_tle(time, tle)`` returns the positions (m) and velocities (m/s)
of the satellite of one element set ``TLE`` at every instant of a ``Time``,
as two float64 arrays of shape (N, 3) in the true-equator, mean-equinox frame.
"""

from .sgp4imp import propagate_tle
from .tle import TLE

__all__ = ["propagate_tle", "TLE"]
