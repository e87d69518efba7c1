"""Old name of vantorel.cli.inputs, the same module."""

import sys

from vantorel.cli import inputs

sys.modules[__name__] = inputs
