"""Old name of vantorel.propagators.analytical.sgp4.omm.fields, the same module."""

import sys

from vantorel.propagators.analytical.sgp4.omm import fields

sys.modules[__name__] = fields
