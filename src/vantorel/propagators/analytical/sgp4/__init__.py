"""SGP4/SDP4 propagation of two-line element sets.

``propagate_tle(time, tle)`` returns the positions (m) and velocities (m/s)
of the satellite of one element set ``TLE`` at every instant of a ``Time``,
as two float64 arrays of shape (N, 3) in the true-equator, mean-equinox frame.
``propagate_catalog(time, element_sets)`` does it for many sets at once on
every core, with a ``Status`` per set and instant; ``propagate(time,
element_set)`` for one set.
The sets are ``TLE`` or ``OMM`` (orbit mean-elements messages), mixed freely;
both have the OMM's keyword names (``mean_motion``, ``inclination``, ...), the
``ElementSet`` protocol.
``fit_element_set(time, r)`` fits an element set to TEME positions
(``fit_element_sets`` many at once), ``propagate_covariance`` carries the
fit's covariance to other instants.
"""

# The propagator first, so that its import checks (one interpreter per
# process, the companion types) speak before anything else is loaded.
from .sgp4imp import propagate_tle  # isort: split

from .catalog import ELEMENTS, Refusal, RefusedSet, Status, propagate, propagate_catalog
from .element_set import ElementSet
from .fitting import ElementSetFit, fit_element_set, fit_element_sets, propagate_covariance
from .omm import OMM
from .tle import TLE

__all__ = [
    "propagate_tle",
    "TLE",
    "OMM",
    "ElementSet",
    "propagate_catalog",
    "propagate",
    "Status",
    "Refusal",
    "RefusedSet",
    "ELEMENTS",
    "ElementSetFit",
    "fit_element_set",
    "fit_element_sets",
    "propagate_covariance",
]
