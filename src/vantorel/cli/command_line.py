"""The entry point of vantorel-sgp4: the ephemeris by default, or the
subcommand the first argument names; how failures, warnings and signals
are reported."""

from __future__ import annotations

import contextlib
import importlib
import os
import signal
import sys
import threading
import warnings
from collections.abc import Callable, Iterator, Sequence

from . import inputs  # noqa: F401 - reached through here by older callers
from .ephemeris_command import build_parser, run
from .errors import PROG, CommandError, UsageError, error, report, warn
from .options import scheduler_address, thread_count, version_text

__all__ = ["build_parser", "main", "run", "scheduler_address", "thread_count", "version_text"]

SUBCOMMANDS = ("passes", "plot", "screen", "fit")
# The module of each subcommand, which has `<name>_main(argv)`.
_SUBCOMMAND_MODULES = {
    "passes": "vantorel.cli.passes_command",
    "plot": "vantorel.cli.plot_command",
    "screen": "vantorel.cli.screen_command",
    "fit": "vantorel.cli.fit_command",
}


# ---------------------------------------------------------------------------
# Entry point


def _subcommand(name: str) -> Callable[[list[str]], int]:
    try:
        module = importlib.import_module(_SUBCOMMAND_MODULES[name])
    except ImportError:
        raise UsageError(f"the {name} subcommand is not available in this installation") from None
    entry = getattr(module, f"{name}_main", None)
    if entry is None:
        raise UsageError(f"the {name} subcommand is not available in this installation")
    return entry  # type: ignore[no-any-return]


# The library's warnings in the words of the command line: its arguments
# become the options that set them.
_CLI_WORDS = (
    ("no Earth orientation data given (eop=None)", "no Earth orientation data (--eop none)"),
    (
        "; pass eop='astropy' or an EarthOrientation table",
        "; give --eop astropy for astropy's IERS tables",
    ),
    ("eop='astropy' reads", "--eop astropy reads"),
    (", or pass an EarthOrientation table", ""),
)


def in_cli_words(text: str) -> str:
    """A warning of the library as the command line says it."""
    for library, command_line in _CLI_WORDS:
        text = text.replace(library, command_line)
    return text


class _OneLineWarnings:
    """Shows each warning once, as one line on standard error, in the words
    of the command line."""

    def __init__(self) -> None:
        self._shown: set[str] = set()

    def __call__(self, message, category, filename, lineno, file=None, line=None) -> None:  # type: ignore[no-untyped-def]
        text = in_cli_words(str(message))
        if text not in self._shown:
            self._shown.add(text)
            warn(text)


def _occupy_closed_standard_streams() -> None:
    """Open the null device on standard descriptors that are closed, so that
    no file the run opens takes their place (and receives what is meant for
    standard output or standard error)."""
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            spare = os.open(os.devnull, os.O_RDWR)
            if spare != descriptor:
                os.dup2(spare, descriptor)
                os.close(spare)


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: stop as on Ctrl-C, removing unfinished
    output. Its argument is the signal's number."""

    @property
    def signal_number(self) -> int:
        return int(self.args[0])


def _raise_terminated(signum: int, frame: object) -> None:
    raise Terminated(signum)


# The signals that end a run as Ctrl-C does: a kill, and the loss of the
# terminal (SIGHUP, whose default would leave the temporary files behind).
_ENDING_SIGNALS = tuple(
    getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)
)


@contextlib.contextmanager
def _terminate_as_interrupt() -> Iterator[None]:
    """While the run lasts, SIGTERM and SIGHUP stop it as Ctrl-C does (in
    the main thread only, where Python runs signal handlers). A signal
    ignored when the tool started (nohup) stays ignored."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {}
    for number in _ENDING_SIGNALS:
        if signal.getsignal(number) is signal.SIG_IGN:
            continue
        previous[number] = signal.signal(number, _raise_terminated)
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tool on `argv` (default: the process's arguments); returns the
    exit status."""
    arguments = list(sys.argv[1:] if argv is None else argv)
    _occupy_closed_standard_streams()
    with warnings.catch_warnings(), _terminate_as_interrupt():
        warnings.simplefilter("default")
        warnings.showwarning = _OneLineWarnings()
        try:
            if arguments and arguments[0] in SUBCOMMANDS:
                return _subcommand(arguments[0])(arguments[1:])
            return run(build_parser().parse_args(arguments))
        except CommandError as failure:
            error(str(failure))
            return failure.exit_status
        except SystemExit as done:  # --help and --version
            return done.code if isinstance(done.code, int) else 0
        except Terminated as ended:
            hung_up = ended.signal_number == getattr(signal, "SIGHUP", None)
            report(f"{PROG}: {'hung up' if hung_up else 'terminated'}")
            return 128 + ended.signal_number
        except KeyboardInterrupt:
            report(f"{PROG}: interrupted")
            return 130
        except MemoryError:
            error("out of memory")
            return 2
        except BrokenPipeError:
            # The reader went away (e.g. `| head`): stop quietly, and keep the
            # interpreter from complaining again when it flushes at exit.
            if sys.stdout is not None:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, sys.stdout.fileno())
            return 1
