"""Old name of vantorel.cluster, the same module."""

from vantorel import cluster
from vantorel._moved import alias

alias(__name__, cluster)
