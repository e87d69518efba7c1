"""python -m vantorel.propagators.analytical.sgp4: the vantorel-sgp4 tool."""

import sys

from vantorel.propagators.analytical.sgp4.cli import main

sys.exit(main())
