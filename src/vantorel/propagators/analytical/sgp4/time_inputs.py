"""Old name of vantorel.propagators.analytical.sgp4.catalog.time_inputs, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.catalog import time_inputs

alias(__name__, time_inputs)
