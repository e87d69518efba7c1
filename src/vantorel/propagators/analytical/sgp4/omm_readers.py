"""Old name of vantorel.propagators.analytical.sgp4.omm.readers, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import readers

alias(__name__, readers)
