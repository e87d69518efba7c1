"""Old name of vantorel.cli.oem_writer, the same module."""

import sys

from vantorel.cli import oem_writer

sys.modules[__name__] = oem_writer
