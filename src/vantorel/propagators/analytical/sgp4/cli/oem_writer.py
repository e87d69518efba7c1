"""Old name of vantorel.io.oem_writer, the same module."""

from vantorel._moved import alias
from vantorel.io import oem_writer

alias(__name__, oem_writer, warn=False)
