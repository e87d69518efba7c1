"""The ``passes`` subcommand of vantorel-sgp4.

    vantorel-sgp4 passes FILE... --station LAT,LON,HEIGHT [--min-elevation DEG]
                  [--visible [--max-sun-elevation DEG]]
                  [--start ISO] [--stop ISO | --duration MIN] [--format table|csv]

The element-set files, --sat, the instants and the output file work as in
the ephemeris command, whose modules this entry point shares.
"""

from __future__ import annotations

import argparse
import csv
import sys
from typing import IO, Any

from vantorel.cli import inputs
from vantorel.cli.errors import PROG
from vantorel.cli.options import run_command
from vantorel.cli.progress import Progress, is_terminal
from vantorel.cli.station_options import (
    STATION_FORMAT,
    Parser,
    add_window_options,
    earth_orientation_for,
    join_signed_values,
    parse_elevation,
    parse_station,
    utc_text,
    window_of,
)
from vantorel.io.output_files import OutputFiles, is_stdout, refuse_inputs_as_outputs, write_error
from vantorel.passes import Pass, passes
from vantorel.units import METRES_PER_KM

# Sets from which on a run of `passes` shows a progress bar on a terminal.
PROGRESS_MIN_SETS = 20
# Sets searched in one call when they share a window (the progress bar
# advances between calls).
SETS_PER_CALL = 256
CSV_COLUMNS = (
    "catalog_number",
    "name",
    "rise_utc",
    "culmination_utc",
    "set_utc",
    "max_elevation_deg",
    "rise_azimuth_deg",
    "culmination_azimuth_deg",
    "set_azimuth_deg",
    "culmination_range_m",
    "duration_s",
)


def passes_parser() -> argparse.ArgumentParser:
    parser = Parser(
        prog=f"{PROG} passes",
        description="Passes of satellites over a ground station: rise, culmination and set.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="element-set file(s)")
    parser.add_argument(
        "--station",
        type=parse_station,
        required=True,
        metavar="LAT,LON,HEIGHT",
        help=STATION_FORMAT,
    )
    parser.add_argument(
        "--min-elevation",
        type=parse_elevation,
        default=0.0,
        metavar="DEG",
        help="elevation mask in degrees (default 0)",
    )
    parser.add_argument(
        "--visible",
        action="store_true",
        help="only what an optical observer sees: the satellite sunlit, the station's Sun "
        "below --max-sun-elevation",
    )
    parser.add_argument(
        "--max-sun-elevation",
        type=parse_elevation,
        default=-6.0,
        metavar="DEG",
        help="with --visible, the Sun's highest elevation at the station (default -6, civil "
        "twilight; -12 nautical, -18 astronomical)",
    )
    parser.add_argument("--format", choices=("table", "csv"), default="table")
    parser.add_argument(
        "-o", "--output", metavar="PATH", help="write here (default: standard output)"
    )
    add_window_options(parser)
    return parser


def _write_table(out: IO[str], rows: list[tuple[Any, Pass]]) -> None:
    labels = [inputs.label(element_set) for element_set, _ in rows]
    width = max([len("satellite")] + [len(label) for label in labels])
    out.write(
        f"{'satellite':<{width}}  {'rise (UTC)':<23}  {'culmination (UTC)':<23}  "
        f"{'set (UTC)':<23}  rise az  cul az  set az  range (km)  duration  max el (deg)\n"
    )
    for label, (_, found) in zip(labels, rows):
        minutes, seconds = divmod(round(found.duration_s), 60)
        out.write(
            f"{label:<{width}}  {utc_text(found.rise_time):<23}  {utc_text(found.culmination_time):<23}  "
            f"{utc_text(found.set_time):<23}  {found.rise_azimuth_deg:7.1f}  "
            f"{found.culmination_azimuth_deg:6.1f}  {found.set_azimuth_deg:6.1f}  "
            f"{found.culmination_range_m / METRES_PER_KM:10.1f}  {minutes:5d}:{seconds:02d}  "
            f"{found.max_elevation_deg:12.3f}\n"
        )


def _write_csv(out: IO[str], rows: list[tuple[Any, Pass]]) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for element_set, found in rows:
        writer.writerow(
            [
                element_set.catalog_number,
                element_set.name or "",
                # UTC with its zone letter, as the ephemeris CSV writes it.
                f"{utc_text(found.rise_time)}Z",
                f"{utc_text(found.culmination_time)}Z",
                f"{utc_text(found.set_time)}Z",
                f"{found.max_elevation_deg:.6f}",
                f"{found.rise_azimuth_deg:.6f}",
                f"{found.culmination_azimuth_deg:.6f}",
                f"{found.set_azimuth_deg:.6f}",
                f"{found.culmination_range_m:.3f}",
                f"{found.duration_s:.3f}",
            ]
        )


def run_passes(args: argparse.Namespace) -> int:
    if args.output is not None and not is_stdout(args.output):
        refuse_inputs_as_outputs([args.output], args.files)
    sets = inputs.select_sets(inputs.read_element_set_files(args.files), args.sat)
    windows = [window_of(args, element_set) for element_set in sets]
    output_is_terminal = args.output in (None, "-") and is_terminal(sys.stdout)
    progress = Progress(
        len(sets),
        sys.stderr,
        enabled=is_terminal(sys.stderr)
        and not output_is_terminal
        and len(sets) >= PROGRESS_MIN_SETS,
    )
    rows: list[tuple[Any, Pass]] = []
    try:
        eop = earth_orientation_for(args.eop)
        # Sets of one window (--start given) are searched many to a call,
        # side by side on the worker threads.
        per_call = SETS_PER_CALL if args.start is not None else 1
        for first in range(0, len(sets), per_call):
            group = sets[first : first + per_call]
            start, stop = windows[first]
            found = passes(
                group,
                args.station,
                start,
                stop,
                min_elevation_deg=args.min_elevation,
                eop=eop,
                visible=args.visible,
                max_sun_elevation_deg=args.max_sun_elevation,
            )
            for element_set, passes_of_set in zip(group, found):
                rows.extend((element_set, one) for one in passes_of_set)
            progress.advance(len(group))
    finally:
        progress.close()
    rows.sort(key=lambda row: row[1].rise_time.tai.jd1[0] + row[1].rise_time.tai.jd2[0])
    try:
        with OutputFiles() as files:
            out = files.open_text(args.output, seekable=False)
            (_write_csv if args.format == "csv" else _write_table)(out, rows)
            out.flush()
            files.commit()
    except OSError as failure:
        if isinstance(failure, BrokenPipeError):
            raise
        raise write_error(args.output, failure) from None
    return 0


def passes_main(argv: list[str]) -> int:
    """``vantorel-sgp4 passes``: prints the passes; returns the exit status."""
    return run_command(run_passes, passes_parser(), join_signed_values(argv))
