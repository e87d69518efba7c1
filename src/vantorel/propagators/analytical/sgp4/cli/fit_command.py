"""Old name of vantorel.cli.fit_command, the same module."""

import sys

from vantorel.cli import fit_command

sys.modules[__name__] = fit_command
