"""Old name of vantorel.propagators.analytical.sgp4.omm.tle_conversion, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import tle_conversion

sys.modules[__name__] = tle_conversion
