"""Old name of vantorel.cli.errors, the same module."""

import sys

from vantorel.cli import errors

sys.modules[__name__] = errors
