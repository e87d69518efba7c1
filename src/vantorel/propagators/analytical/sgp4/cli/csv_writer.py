"""Old name of vantorel.cli.csv_writer, the same module."""

import sys

from vantorel.cli import csv_writer

sys.modules[__name__] = csv_writer
