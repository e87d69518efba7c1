"""The default command of vantorel-sgp4, the ephemeris: its options and the
run they ask for (element sets over a grid of instants, written as CSV,
OEM, Parquet or, on a Dask scheduler, Parquet parts or Zarr)."""

from __future__ import annotations

import argparse
import contextlib
import datetime
import importlib
import os
import sys
from typing import Protocol

from vantorel.io import output_files, parquet_writer
from vantorel.io.csv_writer import CsvWriter
from vantorel.io.ephemeris_columns import FRAMES, Frame, LeapSecondInstant
from vantorel.io.oem_writer import OemWriter
from vantorel.io.output_files import OutputFiles
from vantorel.io.provenance import ephemeris_metadata

from . import cluster_output, inputs, time_grid
from .errors import PROG, DataError, UsageError, warn
from .options import Parser, VersionAction, scheduler_address, thread_count
from .plan import DEFAULT_DURATION_MIN, object_jobs, oem_targets, plan_grids, whole_jobs
from .progress import Progress, is_terminal
from .propagation import Block, Job, blocks, check_precision, check_sets
from .time_grid import instant_text

DEFAULT_STEP_S = 60.0


def build_parser() -> argparse.ArgumentParser:
    parser = Parser(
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
        "--version", action=VersionAction, nargs=0, help="show program's version number and exit"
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
