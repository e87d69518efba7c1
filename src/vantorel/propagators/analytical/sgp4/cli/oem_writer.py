"""Old name of vantorel.io.oem_writer, the same module."""

import sys

from vantorel.io import oem_writer

sys.modules[__name__] = oem_writer
