"""How the vantorel-sgp4 tool reports failures and warnings.

Every diagnostic goes to standard error as one line; none ever goes to
standard output, which may be the ephemeris.
"""

from __future__ import annotations

import sys

PROG = "vantorel-sgp4"


class CommandError(Exception):
    """A failure reported to the user as one line, with an exit status."""

    exit_status = 1


class UsageError(CommandError):
    """The command line is wrong: an option, a time or the step."""

    exit_status = 2


class DataError(CommandError):
    """The data is wrong: a file, an element set, a satellite or the output."""

    exit_status = 1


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
