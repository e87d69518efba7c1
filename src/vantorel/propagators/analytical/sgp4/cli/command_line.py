"""Old name of vantorel.cli.command_line, the same module."""

from vantorel._moved import alias
from vantorel.cli import command_line

alias(__name__, command_line, warn=False)
