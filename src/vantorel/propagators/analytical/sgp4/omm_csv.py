"""Old name of vantorel.propagators.analytical.sgp4.omm.csv_reader, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import csv_reader

sys.modules[__name__] = csv_reader
