"""Old name of vantorel.propagators.analytical.sgp4.omm.readers, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import readers

sys.modules[__name__] = readers
