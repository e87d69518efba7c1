"""Old name of vantorel.io.provenance, the same module."""

from vantorel._moved import alias
from vantorel.io import provenance

alias(__name__, provenance)
