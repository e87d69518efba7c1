"""What the passes and plot commands share: the station, the elevation mask,
the window of time, the Earth orientation, and how a command runs (its
errors as one line and an exit status).
"""

from __future__ import annotations

import argparse
import re
from collections.abc import Sequence
from typing import Any, NoReturn

import numpy as np

from vantorel.cli import time_grid
from vantorel.cli.errors import UsageError
from vantorel.frames.stations import Station
from vantorel.time import Time

DEFAULT_DURATION_MIN = 1440.0
STATION_FORMAT = "LAT,LON,HEIGHT (degrees, degrees, metres)"
# Options whose value may start with a minus sign without being an option.
SIGNED_VALUE_OPTIONS = ("--station",)
_NEGATIVE_NUMBER = re.compile(r"-\.?\d")


class Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, raised as UsageError."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see {self.prog} --help)")


def parse_station(text: str) -> Station:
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


def parse_elevation(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not -90.0 <= value < 90.0:
        raise argparse.ArgumentTypeError(f"not an elevation in [-90, 90) degrees: {text!r}")
    return value


def add_window_options(parser: argparse.ArgumentParser) -> None:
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


def earth_orientation_for(choice: str) -> Any:
    """The eop argument for a choice of --eop."""
    if choice == "none":
        return None
    try:
        import astropy.utils.iers  # noqa: F401
    except ImportError:
        raise UsageError("--eop astropy needs astropy installed") from None
    return "astropy"


def window_of(args: argparse.Namespace, element_set: Any) -> tuple[Time, Time]:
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


def utc_text(instant: Time) -> str:
    return str(instant.utc.isot[0])
