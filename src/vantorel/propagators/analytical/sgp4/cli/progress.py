"""Old name of vantorel.cli.progress, the same module."""

import sys

from vantorel.cli import progress

sys.modules[__name__] = progress
