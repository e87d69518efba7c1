"""Old name of vantorel.io.provenance, the same module."""

import sys

from vantorel.io import provenance

sys.modules[__name__] = provenance
