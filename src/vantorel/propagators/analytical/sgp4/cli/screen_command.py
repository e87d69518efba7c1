"""Old name of vantorel.cli.screen_command, the same module."""

import sys

from vantorel.cli import screen_command

sys.modules[__name__] = screen_command
