"""Old name of vantorel.io.output_files, the same module."""

from vantorel._moved import alias
from vantorel.io import output_files

alias(__name__, output_files, warn=False)
