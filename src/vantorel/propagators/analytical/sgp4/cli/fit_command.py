"""Old name of vantorel.cli.fit_command, the same module."""

from vantorel._moved import alias
from vantorel.cli import fit_command

alias(__name__, fit_command, warn=False)
