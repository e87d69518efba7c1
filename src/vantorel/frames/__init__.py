"""Over the Earth: SGP4's TEME states in Earth-fixed and inertial frames,
ground stations and look angles, Earth orientation, the Sun and the Moon.

``teme_to_itrs(time, r, v)`` and ``teme_to_gcrs(time, r, v)`` rotate states
(metres, m/s) of shape (N, 3) or (S, N, 3) at the N instants of a Time;
``itrs_to_teme``, ``gcrs_to_teme`` and ``eme2000_to_teme`` (with
``teme_to_eme2000``) bring states back; ``itrs_to_geodetic(r)`` gives
WGS-84 latitude, longitude and height;
``look_angles`` sees a satellite from a `Station`;
``sun_teme``, ``moon_teme``, ``illumination`` and ``sunlit`` place the Sun
and the Moon and the Earth's shadow (see `sun`). Earth orientation comes
from the ``eop`` argument (see `earth_orientation`).

The package knows no propagation: what propagates and then looks at the
states sits above it (the pictures are `vantorel.plots`). The old names
``passes``, ``Pass`` and ``plots`` still answer here, imported on first use.
"""

import importlib
import sys
import types
import warnings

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

# Names that live above this package, imported on first use so that
# importing the frames imports no propagation: the module that holds each,
# its attribute there (None: the module itself) and, where it has moved,
# the name to use instead.
_ELSEWHERE: dict[str, tuple[str, str | None, str | None]] = {
    "passes": ("vantorel.passes", "passes", "vantorel.passes.passes"),
    "Pass": ("vantorel.passes", "Pass", "vantorel.passes.Pass"),
    "plots": ("vantorel.plots", None, "vantorel.plots"),
}


def __getattr__(name: str) -> object:
    try:
        module_name, attribute, moved_to = _ELSEWHERE[name]
    except KeyError:
        raise AttributeError(f"module 'vantorel.frames' has no attribute {name!r}") from None
    if moved_to is not None:
        warnings.warn(f"vantorel.frames.{name} is now {moved_to}", DeprecationWarning, stacklevel=2)
    module = importlib.import_module(module_name)
    value = module if attribute is None else getattr(module, attribute)
    # Kept, so that the name warns once (``from vantorel.frames import x``
    # asks for x twice).
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted([*globals(), *_ELSEWHERE])


class _Frames(types.ModuleType):
    """The package's module type: importing the submodule `passes` binds its
    name on the package, where the name is the function of that module."""

    def __setattr__(self, name: str, value: object) -> None:
        if (
            name == "passes"
            and isinstance(value, types.ModuleType)
            and value.__name__ == "vantorel.frames.passes"
        ):
            return
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _Frames
