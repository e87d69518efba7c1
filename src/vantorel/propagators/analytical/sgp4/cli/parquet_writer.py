"""Old name of vantorel.io.parquet_writer, the same module."""

import sys

from vantorel.io import parquet_writer

sys.modules[__name__] = parquet_writer
