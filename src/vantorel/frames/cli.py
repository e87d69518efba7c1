"""Old name of the passes and plot commands, which are now in `vantorel.cli`."""

from vantorel.cli.passes_command import passes_main
from vantorel.cli.plot_command import plot_main

__all__ = ["passes_main", "plot_main"]
