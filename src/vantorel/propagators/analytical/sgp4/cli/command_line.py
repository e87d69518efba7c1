"""Old name of vantorel.cli.command_line, the same module."""

import sys

from vantorel.cli import command_line

sys.modules[__name__] = command_line
