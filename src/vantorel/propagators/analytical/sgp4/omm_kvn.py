"""Old name of vantorel.propagators.analytical.sgp4.omm.kvn_reader, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import kvn_reader

sys.modules[__name__] = kvn_reader
