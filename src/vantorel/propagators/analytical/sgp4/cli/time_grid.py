"""Old name of vantorel.cli.time_grid, the same module."""

from vantorel._moved import alias
from vantorel.cli import time_grid

alias(__name__, time_grid, warn=False)
