"""Old name of vantorel.propagators.analytical.sgp4.omm.tle_conversion, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import tle_conversion

alias(__name__, tle_conversion)
