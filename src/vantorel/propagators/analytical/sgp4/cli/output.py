"""Old name of vantorel.cli.output, the same module."""

import sys

from vantorel.cli import output

sys.modules[__name__] = output
