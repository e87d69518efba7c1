"""The ``passes`` and ``plot`` subcommands of vantorel-sgp4.

    vantorel-sgp4 passes FILE... --station LAT,LON,HEIGHT [--min-elevation DEG]
                  [--visible [--max-sun-elevation DEG]]
                  [--start ISO] [--stop ISO | --duration MIN] [--format table|csv]
    vantorel-sgp4 plot FILE [--sat KEY] [--ground-track OUT.png] [--altitude OUT.png]
                  [--sky OUT.png --station LAT,LON,HEIGHT [--min-elevation DEG]]
                  [--start ISO] [--stop ISO | --duration MIN] [--step S]

The element-set files, --sat, the instants and the output files work as in
the ephemeris command, whose modules these entry points share.
"""

from __future__ import annotations

import argparse
import csv
import re
import sys
from collections.abc import Sequence
from typing import IO, Any, NoReturn

import numpy as np

from vantorel.frames.passes import Pass, passes
from vantorel.frames.stations import Station
from vantorel.cli import inputs, time_grid
from vantorel.cli.errors import (
    PROG,
    CommandError,
    DataError,
    UsageError,
    error,
    report,
)
from vantorel.cli.output import (
    OutputFiles,
    is_stdout,
    refuse_inputs_as_outputs,
    refuse_outputs_twice,
    write_error,
)
from vantorel.cli.progress import Progress, is_terminal
from vantorel.time import Time
from vantorel.units import METRES_PER_KM

DEFAULT_DURATION_MIN = 1440.0
DEFAULT_PLOT_STEP_S = 30.0
# Sets from which on a run of `passes` shows a progress bar on a terminal.
PROGRESS_MIN_SETS = 20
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
STATION_FORMAT = "LAT,LON,HEIGHT (degrees, degrees, metres)"
# The most samples a plot draws: more take minutes and gigabytes to draw,
# and more than the picture has pixels to show.
MAX_PLOT_SAMPLES = 5_000_000
# Options whose value may start with a minus sign without being an option.
SIGNED_VALUE_OPTIONS = ("--station",)
_NEGATIVE_NUMBER = re.compile(r"-\.?\d")


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, raised as UsageError."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see {self.prog} --help)")


def _station(text: str) -> Station:
    parts = text.split(",")
    try:
        if len(parts) != 3:
            raise ValueError
        latitude, longitude, height = (float(part) for part in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(f"a station is {STATION_FORMAT}, not {text!r}") from None
    try:
        return Station(latitude, longitude, height)
    except (TypeError, ValueError) as failure:
        raise argparse.ArgumentTypeError(str(failure)) from None


def _elevation(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not -90.0 <= value < 90.0:
        raise argparse.ArgumentTypeError(f"not an elevation in [-90, 90) degrees: {text!r}")
    return value


def _window_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--sat",
        action="append",
        default=[],
        metavar="KEY",
        help="only the sets with this catalogue number or name, or a part of one object's name, "
        "case ignored (repeatable)",
    )
    parser.add_argument(
        "--start",
        type=time_grid.utc_instant,
        metavar="ISO",
        help="first instant, ISO 8601 UTC (default: the epoch of each set)",
    )
    span = parser.add_mutually_exclusive_group()
    span.add_argument("--stop", type=time_grid.utc_instant, metavar="ISO", help="last instant")
    span.add_argument(
        "--duration",
        type=time_grid.duration_minutes,
        metavar="MIN",
        help=f"minutes from the start, or with a unit: 90min, 1.5h, 7d (default {DEFAULT_DURATION_MIN:g})",
    )
    parser.add_argument(
        "--eop",
        choices=("none", "astropy"),
        default="none",
        help="Earth orientation: none (UT1 = UTC, the pole at its origin; a warning says "
        "so) or astropy's IERS tables as astropy is configured (default: none)",
    )


def passes_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=f"{PROG} passes",
        description="Passes of satellites over a ground station: rise, culmination and set.",
    )
    parser.add_argument("files", nargs="+", metavar="FILE", help="element-set file(s)")
    parser.add_argument(
        "--station", type=_station, required=True, metavar="LAT,LON,HEIGHT", help=STATION_FORMAT
    )
    parser.add_argument(
        "--min-elevation",
        type=_elevation,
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
        type=_elevation,
        default=-6.0,
        metavar="DEG",
        help="with --visible, the Sun's highest elevation at the station (default -6, civil "
        "twilight; -12 nautical, -18 astronomical)",
    )
    parser.add_argument("--format", choices=("table", "csv"), default="table")
    parser.add_argument(
        "-o", "--output", metavar="PATH", help="write here (default: standard output)"
    )
    _window_options(parser)
    return parser


def plot_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=f"{PROG} plot",
        description="Pictures of one satellite's orbit over the Earth.",
    )
    parser.add_argument("file", metavar="FILE", help="element-set file")
    parser.add_argument("--ground-track", metavar="OUT.png", help="the ground track picture")
    parser.add_argument("--altitude", metavar="OUT.png", help="the height against time")
    parser.add_argument(
        "--sky",
        metavar="OUT.png",
        help="the passes over --station on a polar azimuth / elevation plot",
    )
    parser.add_argument(
        "--station", type=_station, metavar="LAT,LON,HEIGHT", help=f"for --sky: {STATION_FORMAT}"
    )
    parser.add_argument(
        "--min-elevation",
        type=_elevation,
        default=0.0,
        metavar="DEG",
        help="for --sky: elevation mask in degrees (default 0)",
    )
    parser.add_argument(
        "--step",
        type=time_grid.step_seconds,
        default=DEFAULT_PLOT_STEP_S,
        metavar="S",
        help=f"seconds between samples, or with a unit: 30s, 2min (default {DEFAULT_PLOT_STEP_S:g})",
    )
    _window_options(parser)
    return parser


def _earth_orientation(choice: str) -> Any:
    """The eop argument for a choice of --eop."""
    if choice == "none":
        return None
    try:
        import astropy.utils.iers  # noqa: F401
    except ImportError:
        raise UsageError("--eop astropy needs astropy installed") from None
    return "astropy"


def _window(args: argparse.Namespace, element_set: Any) -> tuple[Time, Time]:
    start = args.start if args.start is not None else element_set.epoch.utc
    if args.stop is not None:
        stop = args.stop
        if time_grid.span_seconds(start, stop) < 0.0:
            raise UsageError(
                f"--stop {time_grid.instant_text(stop)} is before the start "
                f"{time_grid.instant_text(start)}"
            )
    else:
        minutes = DEFAULT_DURATION_MIN if args.duration is None else args.duration
        try:
            stop = start + np.timedelta64(int(round(minutes * 60e6)), "us")
            if not np.isfinite(stop.jd[0]):
                raise ValueError
        except (OverflowError, ValueError):
            raise UsageError(
                f"--duration {time_grid.number_text(minutes)} minutes from "
                f"{time_grid.instant_text(start)} ends beyond the range of the calendar"
            ) from None
    return start, stop


def join_signed_values(argv: Sequence[str]) -> list[str]:
    """The arguments with `--station -33.9,18.4,0` made `--station=-33.9,18.4,0`:
    a value that starts with a minus sign would be taken for an option."""
    joined: list[str] = []
    arguments = list(argv)
    index = 0
    while index < len(arguments):
        argument = arguments[index]
        if (
            argument in SIGNED_VALUE_OPTIONS
            and index + 1 < len(arguments)
            and _NEGATIVE_NUMBER.match(arguments[index + 1]) is not None
        ):
            joined.append(f"{argument}={arguments[index + 1]}")
            index += 2
            continue
        joined.append(argument)
        index += 1
    return joined


def _text(instant: Time) -> str:
    return str(instant.utc.isot[0])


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
            f"{label:<{width}}  {_text(found.rise):<23}  {_text(found.culmination):<23}  "
            f"{_text(found.set):<23}  {found.rise_azimuth_deg:7.1f}  "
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
                f"{_text(found.rise)}Z",
                f"{_text(found.culmination)}Z",
                f"{_text(found.set)}Z",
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
    windows = [_window(args, element_set) for element_set in sets]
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
        eop = _earth_orientation(args.eop)
        for element_set, (start, stop) in zip(sets, windows):
            found = passes(
                element_set,
                args.station,
                start,
                stop,
                min_elevation_deg=args.min_elevation,
                eop=eop,
                visible=args.visible,
                max_sun_elevation_deg=args.max_sun_elevation,
            )
            rows.extend((element_set, one) for one in found)
            progress.advance(1)
    finally:
        progress.close()
    rows.sort(key=lambda row: row[1].rise.tai.jd1[0] + row[1].rise.tai.jd2[0])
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


def run_plot(args: argparse.Namespace) -> int:
    if args.ground_track is None and args.altitude is None and args.sky is None:
        raise UsageError("give --ground-track OUT.png, --altitude OUT.png, --sky OUT.png or more")
    if args.sky is not None and args.station is None:
        raise UsageError("--sky needs --station LAT,LON,HEIGHT")
    from vantorel.frames import plots

    pictures = [path for path in (args.ground_track, args.altitude, args.sky) if path is not None]
    refuse_outputs_twice(pictures)
    refuse_inputs_as_outputs(pictures, [args.file])
    try:
        plots._matplotlib()
        for path in pictures:
            plots.check_picture_format(path)
    except ImportError as failure:
        # A missing extra: exit status 2, as for every other.
        raise UsageError(str(failure)) from None
    except ValueError as failure:
        raise UsageError(str(failure)) from None

    sets = inputs.select_sets(inputs.read_element_set_files([args.file]), args.sat)
    if len(sets) > 1:
        raise UsageError(
            f"{args.file} holds {len(sets)} element sets: choose one with --sat NUMBER or NAME"
        )
    element_set = sets[0]
    start, stop = _window(args, element_set)
    span_s = time_grid.span_seconds(start, stop)
    if span_s <= 0.0:
        raise UsageError("a plot needs a stop after its start")
    samples = span_s / args.step + 1.0
    if samples > MAX_PLOT_SAMPLES:
        raise UsageError(
            f"a plot of {samples:.3g} samples (--step {time_grid.number_text(args.step)} s over "
            f"{time_grid.number_text(span_s)} s) is more than the {MAX_PLOT_SAMPLES:,} a "
            "picture is drawn from; use a longer --step or a shorter span"
        )
    eop = _earth_orientation(args.eop)
    track = plots.sample_track(element_set, start, stop, args.step, eop=eop)
    if not np.isfinite(track.height_m).any():
        raise DataError(f"{inputs.label(element_set)} has no state between start and stop")
    title = f"{inputs.label(element_set)}, {_text(start)} to {_text(stop)} UTC"
    for path, draw in (
        (args.ground_track, plots.plot_ground_track),
        (args.altitude, plots.plot_altitude),
    ):
        if path is None:
            continue
        try:
            draw(track, path, title=title)
        except OSError as failure:
            raise write_error(path, failure) from None
        except OverflowError as failure:  # the renderer's limit on a path's size
            raise DataError(
                f"cannot draw {path}: {failure}; use a longer --step or a shorter span"
            ) from None
    if args.sky is not None:
        found = passes(
            element_set, args.station, start, stop, min_elevation_deg=args.min_elevation, eop=eop
        )
        if not found:
            raise DataError(
                f"{inputs.label(element_set)} does not pass over the station between start and stop"
            )
        station = args.station
        sky_title = (
            f"{title}\nseen from {station.latitude_deg:g}, {station.longitude_deg:g}, "
            f"{station.height_m:g} m: {len(found)} passes"
        )
        try:
            plots.plot_sky(
                plots.sample_sky(element_set, station, found, min(args.step, 10.0), eop=eop),
                args.sky,
                title=sky_title,
            )
        except OSError as failure:
            raise write_error(args.sky, failure) from None
    return 0


def _main(run: Any, parser: argparse.ArgumentParser, argv: Sequence[str]) -> int:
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


def passes_main(argv: list[str]) -> int:
    """``vantorel-sgp4 passes``: prints the passes; returns the exit status."""
    return _main(run_passes, passes_parser(), join_signed_values(argv))


def plot_main(argv: list[str]) -> int:
    """``vantorel-sgp4 plot``: writes the pictures; returns the exit status."""
    return _main(run_plot, plot_parser(), argv)
