"""The options every command of vantorel-sgp4 reads alike: the parser whose
errors are one line, the number of threads, the Dask scheduler, and the
version line; how a command is run and its failures told."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence
from typing import Any, NoReturn

import vantorel

from .errors import PROG, CommandError, UsageError, error, report


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, raised as UsageError."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see {self.prog} --help)")


def thread_count(text: str) -> int:
    """An argparse type: a number of threads, at least 1."""
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number of threads, at least 1: {text!r}")
    return value


def scheduler_address(text: str) -> str:
    """An argparse type: a Dask scheduler's address (tcp://host:8786,
    host:8786) or local:N with N >= 1 worker processes."""
    if text.startswith("local:"):
        workers = text.removeprefix("local:")
        if not (workers.isdigit() and int(workers) >= 1):
            raise argparse.ArgumentTypeError(
                f"not local:N with N at least 1 worker process: {text!r}"
            )
        return text
    host, colon, port = text.rpartition(":")
    if not (colon and host.strip() and port.isdigit()) or any(c.isspace() for c in text):
        raise argparse.ArgumentTypeError(
            f"not a scheduler address (tcp://host:8786) or local:N: {text!r}"
        )
    return text


def version_text() -> str:
    """The version, and the path --precision fast takes on this machine."""
    text = f"{PROG} {vantorel.__version__}"
    try:
        from vantorel.propagators.analytical.sgp4 import catalog_engine
    except ImportError:
        return text
    fast_path = getattr(catalog_engine, "fast_path", None)
    if not fast_path:
        return text
    reason = getattr(catalog_engine, "fast_path_reason", "")
    if fast_path == "exact" and reason:
        return f"{text} (--precision fast: exact, because {reason})"
    return f"{text} (--precision fast: {fast_path})"


class VersionAction(argparse.Action):
    """--version: the version line as it is (argparse's own action wraps it
    to the terminal's width, which splits the reason fast is exact)."""

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write(version_text() + "\n")
        sys.stdout.flush()
        parser.exit()


def run_command(run: Any, parser: argparse.ArgumentParser, argv: Sequence[str]) -> int:
    """Runs a command on its parsed arguments: its exit status, a failure told
    in one line (CommandError, Ctrl-C), --help done."""
    try:
        return int(run(parser.parse_args(list(argv))))
    except CommandError as failure:
        error(str(failure))
        return failure.exit_status
    except SystemExit as done:  # --help
        return done.code if isinstance(done.code, int) else 0
    except KeyboardInterrupt:
        report(f"{PROG}: interrupted")
        return 130
