"""Old name of vantorel.propagators.analytical.sgp4.omm.json_reader, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import json_reader

alias(__name__, json_reader)
