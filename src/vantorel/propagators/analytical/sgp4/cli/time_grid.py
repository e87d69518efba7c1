"""Old name of vantorel.cli.time_grid, the same module."""

import sys

from vantorel.cli import time_grid

sys.modules[__name__] = time_grid
