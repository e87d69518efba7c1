"""Old name of vantorel.io.ephemeris_columns, the same module."""

import sys

from vantorel.io import ephemeris_columns

sys.modules[__name__] = ephemeris_columns
