"""Old name of vantorel.io.output_files, the same module."""

import sys

from vantorel.io import output_files

sys.modules[__name__] = output_files
