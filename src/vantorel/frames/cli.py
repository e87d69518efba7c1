"""Old name of the passes and plot commands, which are now in `vantorel.cli`."""

import warnings

from vantorel.cli.passes_command import passes_main
from vantorel.cli.plot_command import plot_main

warnings.warn(
    "vantorel.frames.cli is now vantorel.cli.passes_command and vantorel.cli.plot_command",
    DeprecationWarning,
    stacklevel=2,
)

__all__ = ["passes_main", "plot_main"]
