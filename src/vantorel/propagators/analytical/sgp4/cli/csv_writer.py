"""Old name of vantorel.io.csv_writer, the same module."""

import sys

from vantorel.io import csv_writer

sys.modules[__name__] = csv_writer
