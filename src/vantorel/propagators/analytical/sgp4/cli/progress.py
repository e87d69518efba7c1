"""Old name of vantorel.cli.progress, the same module."""

from vantorel._moved import alias
from vantorel.cli import progress

alias(__name__, progress, warn=False)
