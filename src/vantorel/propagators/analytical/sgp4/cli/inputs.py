"""Old name of vantorel.cli.inputs, the same module."""

from vantorel._moved import alias
from vantorel.cli import inputs

alias(__name__, inputs, warn=False)
