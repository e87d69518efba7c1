"""Old name of vantorel.propagators.analytical.sgp4.omm.xml_reader, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import xml_reader

alias(__name__, xml_reader)
