"""Old name of vantorel.cli.propagation, the same module."""

import sys

from vantorel.cli import propagation

sys.modules[__name__] = propagation
