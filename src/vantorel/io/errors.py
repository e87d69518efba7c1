"""What goes wrong when a file is read or written: one line for the user,
with the exit status the command-line tool gives it.
"""

from __future__ import annotations


class CommandError(Exception):
    """A failure reported to the user as one line, with an exit status."""

    exit_status = 1


class UsageError(CommandError):
    """The request is wrong: an option, a time, the step or a format."""

    exit_status = 2


class DataError(CommandError):
    """The data is wrong: a file, an element set, a satellite or the output."""

    exit_status = 1
