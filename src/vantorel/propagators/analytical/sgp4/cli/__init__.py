"""Old name of the vantorel-sgp4 tool, which is now `vantorel.cli`.

Each module of the old name is the tool's module of the same name (one
module object under two names, so what is set on one is seen by both).
"""

import warnings

warnings.warn(
    "vantorel.propagators.analytical.sgp4.cli is now vantorel.cli", DeprecationWarning, stacklevel=2
)

from . import (  # noqa: E402, F401 - each old module name, loaded as before
    cluster_output,
    command_line,
    csv_writer,
    errors,
    fit_command,
    inputs,
    oem_writer,
    output,
    parquet_writer,
    plan,
    progress,
    propagation,
    screen_command,
    time_grid,
)
from .command_line import build_parser, main  # noqa: E402

__all__ = ["build_parser", "main"]
