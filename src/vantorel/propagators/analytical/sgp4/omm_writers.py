"""Old name of vantorel.propagators.analytical.sgp4.omm.writers, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import writers

sys.modules[__name__] = writers
