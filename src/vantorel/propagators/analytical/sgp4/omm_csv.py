"""Old name of vantorel.propagators.analytical.sgp4.omm.csv_reader, the same module."""

from vantorel._moved import alias
from vantorel.propagators.analytical.sgp4.omm import csv_reader

alias(__name__, csv_reader)
