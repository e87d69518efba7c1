"""Old name of vantorel.io.parquet_writer, the same module."""

from vantorel._moved import alias
from vantorel.io import parquet_writer

alias(__name__, parquet_writer, warn=False)
