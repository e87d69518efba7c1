"""Old name of vantorel.cli.plan, the same module."""

from vantorel._moved import alias
from vantorel.cli import plan

alias(__name__, plan, warn=False)
