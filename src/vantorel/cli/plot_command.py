"""The ``plot`` subcommand of vantorel-sgp4.

    vantorel-sgp4 plot FILE [--sat KEY] [--ground-track OUT.png] [--altitude OUT.png]
                  [--sky OUT.png --station LAT,LON,HEIGHT [--min-elevation DEG]]
                  [--start ISO] [--stop ISO | --duration MIN] [--step S]

The element-set file, --sat, the instants and the output files work as in
the ephemeris command, whose modules this entry point shares.
"""

from __future__ import annotations

import argparse

import numpy as np

from vantorel.cli import inputs, time_grid
from vantorel.cli.errors import PROG, DataError, UsageError
from vantorel.cli.options import run_command
from vantorel.cli.station_options import (
    STATION_FORMAT,
    Parser,
    add_window_options,
    earth_orientation_for,
    parse_elevation,
    parse_station,
    utc_text,
    window_of,
)
from vantorel.io.output_files import refuse_inputs_as_outputs, refuse_outputs_twice, write_error
from vantorel.passes import passes

DEFAULT_PLOT_STEP_S = 30.0
# The most samples a plot draws: more take minutes and gigabytes to draw,
# and more than the picture has pixels to show.
MAX_PLOT_SAMPLES = 5_000_000


def plot_parser() -> argparse.ArgumentParser:
    parser = Parser(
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
        "--station",
        type=parse_station,
        metavar="LAT,LON,HEIGHT",
        help=f"for --sky: {STATION_FORMAT}",
    )
    parser.add_argument(
        "--min-elevation",
        type=parse_elevation,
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
    add_window_options(parser)
    return parser


def run_plot(args: argparse.Namespace) -> int:
    if args.ground_track is None and args.altitude is None and args.sky is None:
        raise UsageError("give --ground-track OUT.png, --altitude OUT.png, --sky OUT.png or more")
    if args.sky is not None and args.station is None:
        raise UsageError("--sky needs --station LAT,LON,HEIGHT")
    from vantorel import plots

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
    start, stop = window_of(args, element_set)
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
    eop = earth_orientation_for(args.eop)
    track = plots.sample_track(element_set, start, stop, args.step, eop=eop)
    if not np.isfinite(track.height_m).any():
        raise DataError(f"{inputs.label(element_set)} has no state between start and stop")
    title = f"{inputs.label(element_set)}, {utc_text(start)} to {utc_text(stop)} UTC"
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


def plot_main(argv: list[str]) -> int:
    """``vantorel-sgp4 plot``: writes the pictures; returns the exit status."""
    return run_command(run_plot, plot_parser(), argv)
