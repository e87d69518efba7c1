"""Old name of vantorel.propagators.analytical.sgp4.omm.kvn_reader, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import kvn_reader

alias(__name__, kvn_reader)
