"""Old name of vantorel.io.ephemeris_columns, the same module."""

from vantorel._moved import alias
from vantorel.io import ephemeris_columns

alias(__name__, ephemeris_columns)
