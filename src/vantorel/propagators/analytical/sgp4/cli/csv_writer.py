"""Old name of vantorel.io.csv_writer, the same module."""

from vantorel._moved import alias
from vantorel.io import csv_writer

alias(__name__, csv_writer, warn=False)
