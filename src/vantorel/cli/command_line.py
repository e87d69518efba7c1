"""The command line of vantorel-sgp4: its options, the run they ask for,
the subcommands, and how failures are reported."""

from __future__ import annotations

import argparse
import contextlib
import datetime
import importlib
import os
import signal
import sys
import threading
import warnings
from collections.abc import Callable, Iterator, Sequence
from typing import NoReturn, Protocol

import vantorel
from vantorel.io import output_files, parquet_writer
from vantorel.io.csv_writer import CsvWriter
from vantorel.io.ephemeris_columns import FRAMES, Frame, LeapSecondInstant
from vantorel.io.oem_writer import OemWriter
from vantorel.io.output_files import OutputFiles
from vantorel.io.provenance import ephemeris_metadata

from . import cluster_output, inputs, time_grid
from .errors import PROG, CommandError, DataError, UsageError, error, report, warn
from .plan import DEFAULT_DURATION_MIN, object_jobs, oem_targets, plan_grids, whole_jobs
from .progress import Progress, is_terminal
from .propagation import Block, Job, blocks, check_precision, check_sets
from .time_grid import instant_text

DEFAULT_STEP_S = 60.0

SUBCOMMANDS = ("passes", "plot", "screen", "fit")
# The module of each subcommand, which has `<name>_main(argv)`.
_SUBCOMMAND_MODULES = {
    "passes": "vantorel.cli.passes_command",
    "plot": "vantorel.cli.plot_command",
    "screen": "vantorel.cli.screen_command",
    "fit": "vantorel.cli.fit_command",
}


class _Parser(argparse.ArgumentParser):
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


class _VersionAction(argparse.Action):
    """--version: the version line as it is (argparse's own action wraps it
    to the terminal's width, which splits the reason fast is exact)."""

    def __call__(self, parser, namespace, values, option_string=None):
        sys.stdout.write(version_text() + "\n")
        sys.stdout.flush()
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Propagate element sets (TLE or OMM) with the SGP4/SDP4 model "
        "and write an ephemeris, in the TEME frame unless --frame says otherwise.",
        epilog="Subcommands: 'vantorel-sgp4 passes ...' (passes over a ground station), "
        "'vantorel-sgp4 plot ...' (ground track, altitude), 'vantorel-sgp4 screen ...' "
        "(close approaches between objects) and 'vantorel-sgp4 fit ...' (element sets "
        "fitted to an OEM); see their --help.  "
        "Exit status: 0 on success, 2 for a bad command line, 1 for bad "
        "data (unreadable or invalid files, unknown satellite, no state to write).",
    )
    parser.add_argument(
        "files", nargs="+", metavar="TLE_FILE", help="file of two-line or three-line element sets"
    )
    parser.add_argument(
        "--sat",
        action="append",
        default=[],
        metavar="NAME_OR_CATALOG",
        help="propagate only the sets of this satellite, by name (case "
        "ignored), a part of one object's name, or catalogue number; may be repeated "
        "(default: every set)",
    )
    parser.add_argument(
        "--start",
        type=time_grid.utc_instant,
        metavar="ISO",
        help="first instant, UTC, e.g. 2026-12-22T00:00:00Z "
        "(default: the epoch of each element set)",
    )
    span = parser.add_mutually_exclusive_group()
    span.add_argument(
        "--stop",
        type=time_grid.utc_instant,
        metavar="ISO",
        help="last instant, UTC (included when it falls on a step)",
    )
    span.add_argument(
        "--duration",
        type=time_grid.duration_minutes,
        metavar="MINUTES",
        help="length of the span in minutes, or with a unit: 90min, 5400s, 1.5h, 7d "
        f"(default: {DEFAULT_DURATION_MIN:g})",
    )
    parser.add_argument(
        "--step",
        type=time_grid.step_seconds,
        default=DEFAULT_STEP_S,
        metavar="SECONDS",
        help="time between instants in seconds, at least 1e-9, or with a unit: 30s, 10min, 1h "
        f"(default: {DEFAULT_STEP_S:g})",
    )
    parser.add_argument(
        "--format",
        choices=("csv", "oem", "parquet", "zarr"),
        default="csv",
        help="csv: metres and metres per second, one row per instant; oem: "
        "CCSDS Orbit Ephemeris Message (KVN), kilometres and kilometres "
        "per second, one message per object; parquet: the csv's columns, times as "
        "UTC timestamps (needs vantorel[parquet]); zarr: a Zarr folder of (sets, instants) "
        "arrays, run through Dask (needs vantorel[dask] and vantorel[zarr]) (default: csv)",
    )
    parser.add_argument(
        "--frame",
        choices=tuple(FRAMES),
        default="teme",
        help="teme: the model's own frame; itrs: Earth-fixed; gcrs: geocentric inertial; "
        "geodetic: WGS-84 lat_deg, lon_deg, height_m (csv and parquet only) (default: teme)",
    )
    parser.add_argument(
        "--eop",
        choices=("none", "astropy"),
        default="none",
        help="Earth orientation for --frame itrs, gcrs and geodetic: none (pole at its "
        "origin, UT1 = UTC; a warning says so) or astropy's IERS tables (default: none)",
    )
    parser.add_argument(
        "--threads",
        type=thread_count,
        metavar="N",
        help="worker threads for the propagation (default: every core this process may use)",
    )
    parser.add_argument(
        "--precision",
        choices=("exact", "fast"),
        default="exact",
        help="exact: the model's results to the last bit; fast: vectorised, within 1 um "
        "and 1 nm/s of them (default: exact)",
    )
    parser.add_argument(
        "--scheduler",
        type=scheduler_address,
        metavar="ADDRESS|local:N",
        help="propagate on a Dask scheduler (tcp://host:8786) or on a local cluster of N "
        "worker processes, which write --format parquet (one file per chunk) or zarr into "
        "the -o folder; needs --start and vantorel[dask]",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="write to this file instead of standard output; for an OEM of several "
        "objects a pattern with {catalog_number} or {name}, or a folder",
    )
    parser.add_argument(
        "--version", action=_VersionAction, nargs=0, help="show program's version number and exit"
    )
    return parser


# ---------------------------------------------------------------------------
# The run


class Writer(Protocol):
    def begin(self) -> None: ...
    def write(self, block: Block) -> None: ...
    def end(self) -> bool: ...
    def abort(self) -> None: ...


def _open_writer(
    format: str,
    out_files: OutputFiles,
    path: str | None,
    creation_date: datetime.datetime,
    frame: Frame,
    metadata: dict[str, str],
) -> Writer:
    """The writer of one output file in `format`."""
    if format == "oem":
        assert frame.oem_name is not None
        # Seekable: each segment's STOP_TIME is written once it is known.
        return OemWriter(
            out_files.open_text(path, seekable=True),
            creation_date,
            frame.oem_name,
            program=PROG,
            warn=warn,
        )
    if format == "parquet":
        return parquet_writer.ParquetWriter(
            out_files.open_binary(path, seekable=False), frame.columns, metadata
        )
    return CsvWriter(out_files.open_text(path, seekable=False), frame.columns)


def _check_astropy_available() -> None:
    try:
        importlib.import_module("astropy.utils.iers")
    except ImportError:
        raise UsageError(
            "--eop astropy needs astropy, which is not installed: pip install astropy"
        ) from None


def _check_frames_available(frame: Frame) -> None:
    try:
        import vantorel.frames  # noqa: F401
    except ImportError as missing:
        raise UsageError(f"--frame {frame.name} is not available here: {missing}") from None


def run(args: argparse.Namespace) -> int:
    if (
        args.start is not None
        and args.stop is not None
        and time_grid.span_seconds(args.start, args.stop) < 0.0
    ):
        raise UsageError(
            f"--stop {instant_text(args.stop)} is before --start {instant_text(args.start)}"
        )
    if args.output == "":
        raise UsageError("-o needs a file or folder name, not an empty one")
    on_cluster = args.scheduler is not None or args.format == "zarr"
    if on_cluster:
        cluster_output.check_request(args)
    chosen = inputs.select_sets(inputs.read_element_set_files(args.files), args.sat)
    grids = plan_grids(args, chosen)
    check_sets(chosen, args.threads)
    check_precision(args.precision)
    if args.format == "parquet":
        parquet_writer.check_available()
    frame = FRAMES[args.frame]
    if args.format == "oem" and frame.oem_name is None:
        raise UsageError(
            f"--frame {frame.name} has no Cartesian states for an OEM; use --format csv or parquet"
        )
    if frame.name != "teme":
        _check_frames_available(frame)
    eop = None if args.eop == "none" else args.eop
    if eop == "astropy":
        _check_astropy_available()
    if on_cluster:
        # Every set over the one grid from --start.
        cluster_output.run_on_scheduler(args, chosen, grids[0].times(), frame.name, eop)
        return 0

    outputs: list[tuple[str | None, list[Job]]]
    if args.format == "oem":
        objects = [jobs for jobs in object_jobs(chosen, grids) if jobs]
        outputs = list(zip(oem_targets(args.output, objects), objects))
    else:
        if args.output is not None and os.path.isdir(args.output):
            raise DataError(f"cannot write {args.output}: Is a directory")
        outputs = [(args.output, whole_jobs(chosen, grids))]
    files = [path for path, _ in outputs if path is not None and not output_files.is_stdout(path)]
    output_files.refuse_inputs_as_outputs(files, args.files)
    made_folder = _make_output_folder(args.output) if args.format == "oem" else None

    rows = sum(job.count for _, jobs in outputs for job in jobs)
    to_terminal = any(output_files.is_stdout(path) for path, _ in outputs) and is_terminal(
        sys.stdout
    )
    progress = Progress.for_run(rows, to_terminal)
    creation_date = datetime.datetime.now(datetime.UTC)
    current = args.output
    try:
        with OutputFiles() as out_files:
            kept = 0
            for path, jobs in outputs:
                current = path
                writer = _open_writer(
                    args.format,
                    out_files,
                    path,
                    creation_date,
                    frame,
                    ephemeris_metadata(frame.name, eop, args.precision),
                )
                try:
                    writer.begin()
                    for block in blocks(
                        jobs, threads=args.threads, precision=args.precision, frame=frame, eop=eop
                    ):
                        writer.write(block)
                        progress.advance(len(block.times))
                    keep = writer.end()
                except BaseException:
                    writer.abort()
                    raise
                if keep:
                    out_files.finish_last()
                    kept += 1
                else:
                    out_files.discard_last()
            if kept == 0:
                raise DataError("no element set has a state at any of its instants; no OEM written")
            current = None
            out_files.commit()
    except OSError as failure:
        if isinstance(failure, BrokenPipeError):
            raise
        raise output_files.write_error(current, failure) from None
    except LeapSecondInstant as failure:
        raise DataError(f"{failure}; use --format csv or oem") from None
    finally:
        progress.close()
        if made_folder is not None:
            # A folder this run made and left empty (the run failed) goes.
            with contextlib.suppress(OSError):
                os.rmdir(made_folder)
    return 0


def _make_output_folder(target: str | None) -> str | None:
    """Makes the folder -o names with a final '/' when it is missing (its
    parents too); returns it when it was made, else None."""
    if target is None or not target.endswith(os.sep) or os.path.isdir(target):
        return None
    try:
        os.makedirs(target)
    except OSError as failure:
        raise output_files.write_error(target, failure) from None
    return target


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
