"""Old name of vantorel.propagators.analytical.sgp4.catalog.time_inputs, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.catalog import time_inputs

sys.modules[__name__] = time_inputs
