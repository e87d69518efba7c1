"""Old name of vantorel.cli.propagation, the same module."""

from vantorel._moved import alias
from vantorel.cli import propagation

alias(__name__, propagation, warn=False)
