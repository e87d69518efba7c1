"""Old name of vantorel.propagators.analytical.sgp4.omm.writers, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import writers

alias(__name__, writers)
