"""Old name of vantorel.cli.parquet_writer, the same module."""

import sys

from vantorel.cli import parquet_writer

sys.modules[__name__] = parquet_writer
