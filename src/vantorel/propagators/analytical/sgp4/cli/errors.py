"""Old name of vantorel.cli.errors, the same module."""

from vantorel._moved import alias
from vantorel.cli import errors

alias(__name__, errors, warn=False)
