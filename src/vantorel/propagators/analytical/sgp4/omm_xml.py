"""Old name of vantorel.propagators.analytical.sgp4.omm.xml_reader, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import xml_reader

sys.modules[__name__] = xml_reader
