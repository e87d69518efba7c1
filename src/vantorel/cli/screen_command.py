"""The ``screen`` subcommand of vantorel-sgp4: close approaches between the
objects of element-set files.

    vantorel-sgp4 screen FILE... --start ISO (--stop ISO | --duration MIN)
                  [--threshold-km 5] [--primary SAT]... [--threads N]
                  [--format table|csv|parquet|cdm] [--cdm-encoding kvn|xml]
                  [--eop none|astropy] [-o PATH] [--scheduler ADDRESS]

A table on standard output by default; CSV and Parquet (one row per event)
to -o or standard output; CDM writes one Conjunction Data Message per event
into the folder -o names. Every output is written whole or not at all.
"""

from __future__ import annotations

import argparse
import csv
import importlib
import sys
from collections.abc import Sequence
from typing import IO, Any, NoReturn

import numpy as np

from vantorel.conjunctions import Conjunctions, screen
from vantorel.io.ephemeris_columns import full_catalog_number
from vantorel.io.output_files import OutputFiles, write_error
from vantorel.units import METRES_PER_KM

from . import inputs, time_grid
from .errors import PROG, DataError, UsageError, warn
from .options import run_command, scheduler_address, thread_count
from .progress import Progress, is_terminal

DEFAULT_THRESHOLD_KM = 5.0
VALUE_COLUMNS = (
    "miss_distance_m",
    "relative_speed_m_s",
    "relative_position_r_m",
    "relative_position_t_m",
    "relative_position_n_m",
    "relative_velocity_r_m_s",
    "relative_velocity_t_m_s",
    "relative_velocity_n_m_s",
)
CSV_COLUMNS = (
    "tca_utc",
    "first_catalog_number",
    "first_name",
    "second_catalog_number",
    "second_name",
) + VALUE_COLUMNS


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see {self.prog} --help)")


def _threshold_km(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (np.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError(f"not a positive finite distance in km: {text!r}")
    return value


def screen_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=f"{PROG} screen",
        description="Close approaches (conjunctions) between the objects of element-set files: "
        "every local minimum of the distance of two objects below the threshold.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="element-set file(s)")
    parser.add_argument(
        "--start", type=time_grid.utc_instant, required=True, metavar="ISO", help="window start"
    )
    span = parser.add_mutually_exclusive_group(required=True)
    span.add_argument("--stop", type=time_grid.utc_instant, metavar="ISO", help="window end")
    span.add_argument(
        "--duration", type=time_grid.duration_minutes, metavar="MIN", help="minutes from start"
    )
    parser.add_argument(
        "--threshold-km",
        type=_threshold_km,
        default=DEFAULT_THRESHOLD_KM,
        metavar="KM",
        help=f"largest miss distance (default {DEFAULT_THRESHOLD_KM:g})",
    )
    parser.add_argument(
        "--primary",
        action="append",
        default=[],
        metavar="SAT",
        help="screen only this satellite (catalogue number or name) against all (repeatable)",
    )
    parser.add_argument("--format", choices=("table", "csv", "parquet", "cdm"), default="table")
    parser.add_argument(
        "--cdm-encoding", choices=("kvn", "xml"), default="kvn", help="CDM form (default kvn)"
    )
    parser.add_argument(
        "--eop",
        choices=("none", "astropy"),
        default="none",
        help="Earth orientation of the CDM states (default none: UT1 = UTC, no polar motion)",
    )
    parser.add_argument(
        "-o", "--output", metavar="PATH", help="output file, or the folder of the CDM files"
    )
    parser.add_argument("--threads", type=thread_count, metavar="N", help="worker threads")
    parser.add_argument(
        "--scheduler",
        type=scheduler_address,
        metavar="ADDRESS",
        help="screen on this Dask scheduler (host:port) instead of in this process",
    )
    return parser


def _primaries(sets: Sequence[Any], wanted: Sequence[str]) -> list[int] | None:
    if not wanted:
        return None
    chosen = set()
    for key in wanted:
        found = [k for k, element_set in enumerate(sets) if inputs.matches(element_set, key)]
        if not found:
            raise DataError(f"no element set matches --primary {key!r}")
        chosen.update(found)
    return sorted(chosen)


def _run_screening(args: argparse.Namespace, sets: list[Any], stop: Any) -> Conjunctions:
    primaries = _primaries(sets, args.primary)
    threshold_m = args.threshold_km * METRES_PER_KM
    if args.scheduler is not None:
        try:
            cluster = importlib.import_module("vantorel.conjunctions.dask")
        except ImportError:
            raise UsageError("--scheduler needs vantorel.conjunctions.dask and dask") from None
        return cluster.screen(  # type: ignore[no-any-return]
            sets,
            args.start,
            stop,
            threshold_m=threshold_m,
            primaries=primaries,
            on_refused="skip",
            scheduler=args.scheduler,
        )
    output_is_terminal = args.output in (None, "-") and is_terminal(sys.stdout)
    bar: list[Progress] = []

    def progress(done: int, total: int) -> None:
        if not bar:
            bar.append(
                Progress(total, sys.stderr, is_terminal(sys.stderr) and not output_is_terminal)
            )
        bar[0].advance(done - bar[0].done)

    try:
        return screen(
            sets,
            args.start,
            stop,
            threshold_m=threshold_m,
            primaries=primaries,
            threads=args.threads,
            progress=progress,
            on_refused="skip",
        )
    finally:
        if bar:
            bar[0].close()


def _rows(table: Conjunctions, sets: Sequence[Any]) -> list[list[Any]]:
    columns = table._columns()
    times = table.tca.isot
    rows = []
    for k in range(len(table)):
        one, other = sets[table.first[k]], sets[table.second[k]]
        rows.append(
            [
                times[k],
                full_catalog_number(one),
                one.name or "",
                full_catalog_number(other),
                other.name or "",
            ]
            + [float(columns[name][k]) for name in VALUE_COLUMNS]
        )
    return rows


def _write_csv(out: IO[str], table: Conjunctions, sets: Sequence[Any]) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for row in _rows(table, sets):
        writer.writerow(row[:5] + [repr(value) for value in row[5:]])


def _write_table(out: IO[str], table: Conjunctions, sets: Sequence[Any]) -> None:
    labels = [
        (inputs.label(sets[a]), inputs.label(sets[b])) for a, b in zip(table.first, table.second)
    ]
    width = max([len("first")] + [len(x) for pair in labels for x in pair])
    out.write(
        f"{'TCA (UTC)':<23}  {'first':<{width}}  {'second':<{width}}  "
        f"{'miss (km)':>10}  {'speed (km/s)':>12}\n"
    )
    for time, (first, second), miss, speed in zip(
        table.tca.isot, labels, table.miss_distance_m, table.relative_speed_m_s
    ):
        out.write(
            f"{time:<23}  {first:<{width}}  {second:<{width}}  "
            f"{miss / METRES_PER_KM:10.3f}  {speed / METRES_PER_KM:12.3f}\n"
        )
    out.write(f"{len(table)} conjunctions below {table.threshold_m / METRES_PER_KM:g} km\n")


def _write_parquet(out: IO[bytes], table: Conjunctions, sets: Sequence[Any]) -> None:
    import pyarrow
    import pyarrow.parquet

    arrow = table.to_arrow()
    for side in ("first", "second"):
        numbers = [full_catalog_number(sets[k]) for k in getattr(table, side)]
        arrow = arrow.append_column(
            f"{side}_catalog_number", pyarrow.array(numbers, pyarrow.string())
        )
    pyarrow.parquet.write_table(arrow, out)


def _write_cdm(args: argparse.Namespace, table: Conjunctions, sets: Sequence[Any]) -> None:
    try:
        from vantorel.io.cdm import write_cdms
    except ImportError:
        raise UsageError("--format cdm needs vantorel.io.cdm") from None
    if args.output in (None, "-"):
        raise UsageError("--format cdm writes one file per event: give -o FOLDER")
    try:
        write_cdms(
            table,
            args.output,
            sets,
            format=args.cdm_encoding,
            eop=None if args.eop == "none" else "astropy",
        )
    except OSError as failure:
        raise write_error(args.output, failure) from None


def run_screen(args: argparse.Namespace) -> int:
    sets = inputs.read_element_set_files(args.files)
    if args.stop is not None:
        stop = args.stop
    else:
        stop = args.start + np.timedelta64(int(round(args.duration * 60e6)), "us")
    if time_grid.span_seconds(args.start, stop) <= 0.0:
        raise UsageError("the window needs a stop after its start")
    if args.format == "parquet":
        try:
            import pyarrow.parquet  # noqa: F401
        except ImportError:
            raise UsageError("--format parquet needs pyarrow installed") from None
    table = _run_screening(args, sets, stop)
    if len(table.refused):
        names = ", ".join(inputs.label(sets[k]) for k in table.refused[:5])
        more = f" and {len(table.refused) - 5} more" if len(table.refused) > 5 else ""
        warn(f"{len(table.refused)} element sets refused by the model left out: {names}{more}")
    if args.format == "cdm":
        _write_cdm(args, table, sets)
        return 0
    try:
        with OutputFiles() as files:
            if args.format == "parquet":
                _write_parquet(files.open_binary(args.output), table, sets)
            else:
                out = files.open_text(args.output, seekable=False)
                (_write_csv if args.format == "csv" else _write_table)(out, table, sets)
                out.flush()
            files.commit()
    except OSError as failure:
        if isinstance(failure, BrokenPipeError):
            raise
        raise write_error(args.output, failure) from None
    return 0


def screen_main(argv: list[str]) -> int:
    """``vantorel-sgp4 screen``: screens and writes the events; returns the exit status."""
    return run_command(run_screen, screen_parser(), argv)
