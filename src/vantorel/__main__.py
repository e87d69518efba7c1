"""python -m vantorel: the vantorel-sgp4 tool."""

import sys

from vantorel.cli import main

sys.exit(main())
