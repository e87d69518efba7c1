"""Passes have moved to `vantorel.passes`: this module reads its names (and
can still be called as the function it used to be shadowed by), with a
DeprecationWarning."""

import sys
import types
import warnings
from typing import Any

from vantorel.passes.search import (  # noqa: F401
    EVENT_TOLERANCE_S,
    Pass,
    _crossing,
    _golden_maximum,
    _peak,
    grid_step_s,
    passes,
)

warnings.warn(
    "vantorel.frames.passes has moved to vantorel.passes", DeprecationWarning, stacklevel=2
)


class _CallableModule(types.ModuleType):
    """Importing this module sets vantorel.frames.passes to it, where the
    function `passes` stood: calling it still finds the passes."""

    def __call__(self, *args: Any, **kwargs: Any) -> Any:
        return passes(*args, **kwargs)


sys.modules[__name__].__class__ = _CallableModule
