"""Old name of vantorel.cli.screen_command, the same module."""

from vantorel._moved import alias
from vantorel.cli import screen_command

alias(__name__, screen_command, warn=False)
