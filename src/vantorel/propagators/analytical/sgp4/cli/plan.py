"""Old name of vantorel.cli.plan, the same module."""

import sys

from vantorel.cli import plan

sys.modules[__name__] = plan
