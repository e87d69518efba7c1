"""Old name of vantorel.cli.cluster_output, the same module."""

import sys

from vantorel.cli import cluster_output

sys.modules[__name__] = cluster_output
