"""vantorel: propagation of Earth satellites from two-line element sets.

The names users reach for first come from the top:
``from vantorel import TLE, OMM, Time, propagate, propagate_catalog``.
"""

from typing import TYPE_CHECKING

from vantorel._version import __version__ as __version__

if TYPE_CHECKING:  # what __getattr__ gives, for type checkers
    from vantorel.propagators.analytical.sgp4.catalog import Status as Status
    from vantorel.propagators.analytical.sgp4.catalog import propagate as propagate
    from vantorel.propagators.analytical.sgp4.catalog import (
        propagate_catalog as propagate_catalog,
    )
    from vantorel.propagators.analytical.sgp4.omm import OMM as OMM
    from vantorel.propagators.analytical.sgp4.tle import TLE as TLE
    from vantorel.time import Time as Time

# The catalogue functions, imported on first use so that `import vantorel`
# stays light.
_CATALOGUE_NAMES = ("propagate_catalog", "propagate", "Status")


def __getattr__(name: str) -> object:
    if name in _CATALOGUE_NAMES:
        from vantorel.propagators.analytical.sgp4 import catalog

        return getattr(catalog, name)
    if name == "OMM":
        from vantorel.propagators.analytical.sgp4.omm import OMM

        return OMM
    if name == "TLE":
        from vantorel.propagators.analytical.sgp4.tle import TLE

        return TLE
    if name == "Time":
        from vantorel.time import Time

        return Time
    raise AttributeError(f"module 'vantorel' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted([*globals(), *_CATALOGUE_NAMES, "OMM", "TLE", "Time"])
