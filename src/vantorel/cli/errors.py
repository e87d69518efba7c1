"""How the vantorel-sgp4 tool reports failures and warnings.

Every diagnostic goes to standard error as one line; none ever goes to
standard output, which may be the ephemeris.
"""

from __future__ import annotations

import sys

from vantorel.io.errors import CommandError, DataError, UsageError

PROG = "vantorel-sgp4"


# The failures themselves are the library's, raised below the tool too.
__all__ = ["PROG", "CommandError", "DataError", "UsageError", "error", "report", "warn"]


def report(line: str) -> None:
    """Write one diagnostic line to standard error, and nowhere else.

    With standard error closed (or not writable) the line is dropped: it
    must never end up in the ephemeris on standard output.
    """
    stream = sys.stderr
    if stream is None:
        return
    try:
        stream.write(f"{line}\n")
        stream.flush()
    except (OSError, ValueError):
        pass


def warn(message: str) -> None:
    report(f"{PROG}: warning: {message}")


def error(message: str) -> None:
    report(f"{PROG}: error: {message}")
