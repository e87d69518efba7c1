"""Old name of vantorel.cli.cluster_output, the same module."""

from vantorel._moved import alias
from vantorel.cli import cluster_output

alias(__name__, cluster_output, warn=False)
