"""python -m vantorel.propagators.analytical.sgp4: the vantorel-sgp4 tool."""

import sys

from vantorel.cli import main

sys.exit(main())
