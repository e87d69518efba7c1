"""Old name of vantorel.propagators.analytical.sgp4.omm.json_reader, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import json_reader

sys.modules[__name__] = json_reader
