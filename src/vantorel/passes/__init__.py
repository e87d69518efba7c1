"""Passes of satellites over ground stations: when each rises above an
elevation mask, culminates and sets (see `search`).

``passes(element_set, station, start, stop)`` gives the list of `Pass` of
one element set; given a sequence of element sets it gives one such list per
set, in the sets' order, searched side by side on the worker threads.
"""

from vantorel.passes.search import Pass, grid_step_s, passes

__all__ = ["Pass", "grid_step_s", "passes"]
