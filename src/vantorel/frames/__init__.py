"""Over the Earth: SGP4's TEME states in Earth-fixed and inertial frames,
ground stations, passes, and plots of the ground track.

``teme_to_itrs(time, r, v)`` and ``teme_to_gcrs(time, r, v)`` rotate states
(metres, m/s) of shape (N, 3) or (S, N, 3) at the N instants of a Time;
``itrs_to_teme``, ``gcrs_to_teme`` and ``eme2000_to_teme`` (with
``teme_to_eme2000``) bring states back; ``itrs_to_geodetic(r)`` gives
WGS-84 latitude, longitude and height;
``look_angles`` and ``passes`` see a satellite from a `Station`;
``sun_teme``, ``moon_teme``, ``illumination`` and ``sunlit`` place the Sun
and the Moon and the Earth's shadow (see `sun`). Earth orientation comes
from the ``eop`` argument (see `earth_orientation`).
"""

from vantorel.frames.earth_orientation import EarthOrientation, EarthOrientationWarning
from vantorel.frames.stations import Station, look_angles
from vantorel.frames.sun import (
    illumination,
    moon_gcrs,
    moon_teme,
    sun_elevation_deg,
    sun_gcrs,
    sun_teme,
    sunlit,
)
from vantorel.frames.to_teme import eme2000_to_teme, gcrs_to_teme, itrs_to_teme, teme_to_eme2000
from vantorel.frames.transforms import itrs_to_geodetic, teme_to_gcrs, teme_to_itrs

__all__ = [
    "EarthOrientation",
    "EarthOrientationWarning",
    "Pass",
    "Station",
    "eme2000_to_teme",
    "gcrs_to_teme",
    "illumination",
    "itrs_to_geodetic",
    "itrs_to_teme",
    "look_angles",
    "moon_gcrs",
    "moon_teme",
    "passes",
    "sun_elevation_deg",
    "sun_gcrs",
    "sun_teme",
    "sunlit",
    "teme_to_eme2000",
    "teme_to_gcrs",
    "teme_to_itrs",
]

# Names that moved to another package: still read here, with a warning.
_MOVED = {"Pass": "vantorel.passes", "passes": "vantorel.passes"}


def __getattr__(name: str) -> object:
    if name in _MOVED:
        import importlib
        import warnings

        warnings.warn(
            f"vantorel.frames.{name} has moved to {_MOVED[name]}.{name}",
            DeprecationWarning,
            stacklevel=2,
        )
        return getattr(importlib.import_module(_MOVED[name]), name)
    raise AttributeError(f"module 'vantorel.frames' has no attribute {name!r}")
