"""vantorel-sgp4: ephemerides of Earth satellites from two-line element sets.

    vantorel-sgp4 TLE_FILE... [--sat NAME_OR_CATALOG]... [--start ISO]
                  [--stop ISO | --duration MINUTES] [--step SECONDS]
                  [--format csv|oem] [-o OUT]

Every element set of the files (or those chosen with --sat) is propagated
over a grid of instants, from each set's epoch (or --start) for one day (or
--duration, or up to --stop) every 60 s (or --step).  Positions and
velocities are in the TEME frame, the frame of the SGP4/SDP4 model's output.

CSV (the default) has one row per satellite and instant, in metres and
metres per second; an instant without a state has ``nan`` values.  OEM is a
CCSDS Orbit Ephemeris Message in keyword-value form, one segment per element
set, in kilometres and kilometres per second; instants without a state are
left out of the segment and counted in a warning on standard error.

Errors are reported as one line on standard error; the exit status is 2 for
a bad command line (options, times, step) and 1 for bad data (unreadable or
invalid element-set files, no set matching --sat, output not writable).
"""

from __future__ import annotations

import argparse
import csv
import datetime
import math
import os
import re
import sys
import time as _clock
from collections.abc import Iterable, Sequence
from dataclasses import dataclass
from itertools import repeat
from typing import IO, NoReturn

import numpy as np
import numpy.typing as npt

import vantorel
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

PROG = "vantorel-sgp4"

DEFAULT_DURATION_MIN = 1440.0
DEFAULT_STEP_S = 60.0

# The whole run is held in memory before it is written (so that a set the
# propagator refuses stops the run before any output exists); this bounds it
# to about a gigabyte.
MAX_INSTANTS = 10_000_000

# Instants within this many seconds after the stop time still belong to the
# grid, so that a stop time that falls on a step is not lost to rounding.
STOP_TOLERANCE_S = 1e-6

SECONDS_PER_DAY = 86400.0

CSV_COLUMNS = (
    "name",
    "catalog_number",
    "time_utc",
    "x_m",
    "y_m",
    "z_m",
    "vx_m_s",
    "vy_m_s",
    "vz_m_s",
)

# Rows written between two looks at the progress bar, and the size of a run
# for which a bar is worth showing.
WRITE_CHUNK_ROWS = 20_000
PROGRESS_MIN_ROWS = 200_000


class CommandError(Exception):
    """A failure reported to the user as one line, with an exit status."""

    exit_status = 1


class UsageError(CommandError):
    """The command line is wrong: an option, a time or the step."""

    exit_status = 2


class DataError(CommandError):
    """The data is wrong: a file, an element set, a satellite or the output."""

    exit_status = 1


class _Parser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, raised as UsageError."""

    def error(self, message: str) -> NoReturn:
        raise UsageError(f"{message} (see {PROG} --help)")


# ---------------------------------------------------------------------------
# Command line


def _step_seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError(f"not a positive number of seconds: {text!r}")
    return value


def _duration_minutes(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value >= 0.0):
        raise argparse.ArgumentTypeError(f"not a non-negative number of minutes: {text!r}")
    return value


def _utc_instant(text: str) -> Time:
    try:
        instant = Time(text, format="isot", scale="utc")
    except (ValueError, TypeError):
        instant = None
    if instant is None or instant.size != 1 or not np.isfinite(instant.jd[0]):
        raise argparse.ArgumentTypeError(
            f"not an ISO 8601 UTC time (YYYY-MM-DDThh:mm:ss[.fff][Z]): {text!r}"
        )
    return instant


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(
        prog=PROG,
        description="Propagate two-line element sets with the SGP4/SDP4 model "
        "and write an ephemeris in the TEME frame.",
        epilog="Exit status: 0 on success, 2 for a bad command line, 1 for bad "
        "data (unreadable or invalid files, unknown satellite).",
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
        "ignored) or catalogue number; may be repeated (default: every set)",
    )
    parser.add_argument(
        "--start",
        type=_utc_instant,
        metavar="ISO",
        help="first instant, UTC, e.g. 2026-12-22T00:00:00Z "
        "(default: the epoch of each element set)",
    )
    span = parser.add_mutually_exclusive_group()
    span.add_argument(
        "--stop",
        type=_utc_instant,
        metavar="ISO",
        help="last instant, UTC (included when it falls on a step)",
    )
    span.add_argument(
        "--duration",
        type=_duration_minutes,
        metavar="MINUTES",
        help=f"length of the span in minutes (default: {DEFAULT_DURATION_MIN:g})",
    )
    parser.add_argument(
        "--step",
        type=_step_seconds,
        default=DEFAULT_STEP_S,
        metavar="SECONDS",
        help=f"time between instants in seconds (default: {DEFAULT_STEP_S:g})",
    )
    parser.add_argument(
        "--format",
        choices=("csv", "oem"),
        default="csv",
        help="csv: metres and metres per second, one row per instant; oem: "
        "CCSDS Orbit Ephemeris Message (KVN), kilometres and kilometres "
        "per second (default: csv)",
    )
    parser.add_argument(
        "-o", "--output", metavar="OUT", help="write to this file instead of standard output"
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {vantorel.__version__}")
    return parser


# ---------------------------------------------------------------------------
# Element sets


def load_element_sets(path: str) -> list[TLE]:
    """All element sets of one file; DataError naming the file (and the line
    of a set that is refused: "path:line: reason")."""
    try:
        sets = TLE.from_file(path)
    except OSError as error:
        reason = error.strerror or str(error)
        raise DataError(f"cannot read {path}: {reason}") from None
    except ValueError as error:
        raise DataError(str(error)) from None
    if not sets:
        raise DataError(f"{path}: no element set in the file")
    return list(sets)


def _catalog_key(text: str) -> str:
    """A catalogue number compared without its leading zeros."""
    text = text.strip().upper()
    return (text.lstrip("0") or "0") if text.isdigit() else text


def _name_key(text: str) -> str:
    return " ".join(text.split()).casefold()


def _matches(tle: TLE, wanted: str) -> bool:
    if _catalog_key(tle.catalog_number) == _catalog_key(wanted):
        return True
    return tle.name is not None and _name_key(tle.name) == _name_key(wanted)


def select_sets(sets: Sequence[TLE], wanted: Sequence[str]) -> list[TLE]:
    """The sets that match any of `wanted` (all sets if it is empty), in file
    order; DataError for a name or number that matches none."""
    if not wanted:
        return list(sets)
    for key in wanted:
        if not any(_matches(tle, key) for tle in sets):
            raise DataError(f"no element set matches --sat {key!r}")
    return [tle for tle in sets if any(_matches(tle, key) for key in wanted)]


def _label(tle: TLE) -> str:
    """How a set is named in messages: its name and catalogue number."""
    if tle.name:
        return f"{tle.name} ({tle.catalog_number})"
    return f"catalog number {tle.catalog_number}"


# ---------------------------------------------------------------------------
# Instants


def _instant_text(instant: Time) -> str:
    return iso_times(instant, 3)[0]


def _span_seconds(start: Time, stop: Time) -> float:
    """SI seconds from `start` to `stop` (both of size 1), counted in TAI so
    that a leap second in between counts."""
    start_tai, stop_tai = start.tai, stop.tai
    return (
        (float(stop_tai.jd1[0]) - float(start_tai.jd1[0]))
        + (float(stop_tai.jd2[0]) - float(start_tai.jd2[0]))
    ) * SECONDS_PER_DAY


def _count(span_s: float, step_s: float) -> int:
    """Instants start, start + step, ... that lie within the span."""
    return int(math.floor((span_s + STOP_TOLERANCE_S) / step_s)) + 1


# Units of numpy.timedelta64 for the offsets, coarsest first, with their size
# in seconds.
_OFFSET_UNITS = (("s", 1), ("ms", 10**3), ("us", 10**6), ("ns", 10**9))


def _offsets(count: int, step_s: float) -> npt.NDArray[np.timedelta64]:
    """The offsets k * step, k = 0 .. count-1, as numpy.timedelta64 values.

    The unit is the coarsest in which the step is a whole number, else the
    finest in which the last offset still fits the 64-bit count (the step
    is then rounded to that unit).
    """
    steps = np.arange(count, dtype=np.int64)
    if count == 1:
        # A lone instant needs no step, however large.
        return steps.astype("timedelta64[s]")
    unit, per_second = _OFFSET_UNITS[0]
    for candidate, candidate_per_second in _OFFSET_UNITS:
        step_in_unit = step_s * candidate_per_second
        if step_in_unit * (count - 1) >= 2.0**62:
            break
        unit, per_second = candidate, candidate_per_second
        if step_in_unit == round(step_in_unit):
            break
    return (steps * int(round(step_s * per_second))).astype(f"timedelta64[{unit}]")


def instant_grid(start: Time, span_s: float, step_s: float) -> Time:
    """Instants start, start + step, ... up to start + span.

    Given:    start    first instant (a Time of size 1)
              span_s   length of the span in SI seconds, >= 0
              step_s   step in SI seconds, > 0
    Returned:          a Time of floor(span/step) + 1 instants (UTC)
    Notes:    The offsets are added by Time itself, which shifts UTC
              instants in TAI: every step is the same number of SI seconds,
              also across a leap second.
    """
    return (start.utc + _offsets(_count(span_s, step_s), step_s)).utc


def iso_times(times: Time, decimals: int) -> list[str]:
    """ISO 8601 UTC texts of the instants without a zone letter, to the
    millisecond (decimals 3) or to the microsecond (decimals 6).

    Microseconds come from the instants' datetime64 values rounded half up;
    a grid that holds a leap second (23:59:60, which datetime64 cannot
    hold) falls back to milliseconds.
    """
    utc = times.utc
    if decimals == 6:
        try:
            nanoseconds = np.asarray(utc.datetime64).astype("datetime64[ns]").astype(np.int64)
        except ValueError:
            decimals = 3
        else:
            rounded = (nanoseconds + 500) // 1000
            texts = np.datetime_as_string(rounded.astype("datetime64[us]"), unit="us")
            return [str(text) for text in texts]
    if decimals != 3:
        raise ValueError(f"decimals must be 3 or 6, not {decimals}")
    return [str(text) for text in utc.isot]


# ---------------------------------------------------------------------------
# Propagation


@dataclass
class Ephemeris:
    """One element set propagated over its instants."""

    tle: TLE
    times: Time
    positions_m: npt.NDArray[np.float64]
    velocities_m_s: npt.NDArray[np.float64]

    @property
    def has_state(self) -> npt.NDArray[np.bool_]:
        """True for the rows that hold a state (no NaN)."""
        finite_r = np.isfinite(self.positions_m).all(axis=1)
        finite_v = np.isfinite(self.velocities_m_s).all(axis=1)
        return np.asarray(finite_r & finite_v, dtype=np.bool_)


def plan(args: argparse.Namespace, sets: Sequence[TLE]) -> list[tuple[TLE, Time]]:
    """The grid of instants of each set; UsageError for a bad span or step.

    Every span is checked, and the number of instants counted, before any
    grid is built.
    """
    spans: list[tuple[TLE, Time, float]] = []
    total = 0
    for tle in sets:
        start = args.start if args.start is not None else tle.epoch
        if args.stop is not None:
            span_s = _span_seconds(start, args.stop)
            if span_s < 0.0:
                where = (
                    f"--start {_instant_text(start)}"
                    if args.start is not None
                    else f"the epoch {_instant_text(start)} of {_label(tle)}"
                )
                raise UsageError(f"--stop {_instant_text(args.stop)} is before {where}")
        else:
            duration = args.duration if args.duration is not None else DEFAULT_DURATION_MIN
            span_s = duration * 60.0
        total += _count(span_s, args.step)
        if total > MAX_INSTANTS:
            raise UsageError(
                f"--step {args.step:g} s gives more than "
                f"{MAX_INSTANTS} instants in all; use a longer "
                f"step or a shorter span"
            )
        spans.append((tle, start, span_s))

    grids: list[tuple[TLE, Time]] = []
    shared: Time | None = None
    for tle, start, span_s in spans:
        if args.start is not None:
            # Every set runs over the same instants: build them once.
            if shared is None:
                shared = instant_grid(start, span_s, args.step)
            grids.append((tle, shared))
        else:
            grids.append((tle, instant_grid(start, span_s, args.step)))
    return grids


def propagate(grids: Iterable[tuple[TLE, Time]]) -> list[Ephemeris]:
    """One propagation call per element set over all its instants."""
    ephemerides = []
    for tle, times in grids:
        try:
            positions, velocities = propagate_tle(times, tle)
        except ValueError as error:
            # The propagator's message names the catalogue number.
            raise DataError(f"{tle.name}: {error}" if tle.name else str(error)) from None
        ephemerides.append(Ephemeris(tle, times, positions, velocities))
    return ephemerides


# ---------------------------------------------------------------------------
# Output


class Progress:
    """A one-line progress bar on a terminal; does nothing when disabled."""

    WIDTH = 30
    INTERVAL_S = 0.1

    def __init__(self, total: int, stream: IO[str], enabled: bool) -> None:
        self.total = max(total, 1)
        self.stream = stream
        self.enabled = enabled
        self.done = 0
        self._last_draw = -math.inf

    def advance(self, rows: int) -> None:
        self.done += rows
        if not self.enabled:
            return
        now = _clock.monotonic()
        if now - self._last_draw >= self.INTERVAL_S or self.done >= self.total:
            self._last_draw = now
            fraction = min(self.done / self.total, 1.0)
            filled = int(fraction * self.WIDTH)
            bar = "#" * filled + "-" * (self.WIDTH - filled)
            self.stream.write(f"\r{PROG}: [{bar}] {fraction:4.0%} {self.done}/{self.total} rows")
            self.stream.flush()

    def close(self) -> None:
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


def _chunks(count: int) -> Iterable[tuple[int, int]]:
    for low in range(0, count, WRITE_CHUNK_ROWS):
        yield low, min(count, low + WRITE_CHUNK_ROWS)


def write_csv(out: IO[str], ephemerides: Sequence[Ephemeris], progress: Progress) -> None:
    """Header, then one row per set and instant; values print with the
    shortest digits that read back to the same double ('nan': no state)."""
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for ephemeris in ephemerides:
        tle = ephemeris.tle
        times = [text + "Z" for text in iso_times(ephemeris.times, 3)]
        columns = [ephemeris.positions_m[:, k].tolist() for k in range(3)] + [
            ephemeris.velocities_m_s[:, k].tolist() for k in range(3)
        ]
        name = tle.name or ""
        for low, high in _chunks(len(times)):
            writer.writerows(
                zip(
                    repeat(name),
                    repeat(tle.catalog_number),
                    times[low:high],
                    *(column[low:high] for column in columns),
                )
            )
            progress.advance(high - low)


def object_id(intl_designator: str) -> str:
    """International designator as YYYY-NNNP{PP} ('98067A' -> '1998-067A');
    'UNKNOWN' when the set has none.  Two-digit years 57-99 are 1957-1999."""
    match = re.fullmatch(r"(\d\d)(\d\d\d)([A-Z]{1,3})", intl_designator.strip())
    if match is None:
        return "UNKNOWN"
    year = int(match.group(1))
    year += 1900 if year >= 57 else 2000
    return f"{year}-{match.group(2)}{match.group(3)}"


def _warn(message: str) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


def write_oem(
    out: IO[str],
    ephemerides: Sequence[Ephemeris],
    progress: Progress,
    creation_date: datetime.datetime,
) -> None:
    """CCSDS Orbit Ephemeris Message, keyword-value form, version 2.0: one
    segment per set with the instants that have a state, km and km/s."""
    out.write("CCSDS_OEM_VERS = 2.0\n")
    out.write(
        f"COMMENT SGP4/SDP4 propagation of two-line element sets "
        f"(WGS-72), {PROG} {vantorel.__version__}\n"
    )
    out.write(
        f"CREATION_DATE = {creation_date:%Y-%m-%dT%H:%M:%S}."
        f"{creation_date.microsecond // 1000:03d}\n"
    )
    out.write("ORIGINATOR = VANTOREL\n")
    for ephemeris in ephemerides:
        tle = ephemeris.tle
        has_state = ephemeris.has_state
        missing = int(np.count_nonzero(~has_state))
        total = len(has_state)
        if missing == total:
            _warn(
                f"{_label(tle)}: none of its {total} instants has a state; no OEM segment written"
            )
            progress.advance(total)
            continue
        if missing:
            _warn(
                f"{_label(tle)}: {missing} of {total} instants have no state "
                f"and are left out of the OEM segment"
            )
        epochs = [epoch for epoch, keep in zip(iso_times(ephemeris.times, 6), has_state) if keep]
        positions_km = (ephemeris.positions_m[has_state] / 1000.0).tolist()
        velocities_km_s = (ephemeris.velocities_m_s[has_state] / 1000.0).tolist()
        out.write("\nMETA_START\n")
        out.write(f"OBJECT_NAME = {tle.name or tle.catalog_number}\n")
        out.write(f"OBJECT_ID = {object_id(tle.intl_designator)}\n")
        out.write("CENTER_NAME = EARTH\n")
        out.write("REF_FRAME = TEME\n")
        out.write("TIME_SYSTEM = UTC\n")
        out.write(f"START_TIME = {epochs[0]}\n")
        out.write(f"STOP_TIME = {epochs[-1]}\n")
        out.write("META_STOP\n\n")
        out.write(
            f"COMMENT catalog number {tle.catalog_number}, element set "
            f"epoch {_instant_text(tle.epoch)} UTC\n"
        )
        for low, high in _chunks(len(epochs)):
            out.write(
                "".join(
                    f"{epoch} {x!r} {y!r} {z!r} {vx!r} {vy!r} {vz!r}\n"
                    for epoch, (x, y, z), (vx, vy, vz) in zip(
                        epochs[low:high], positions_km[low:high], velocities_km_s[low:high]
                    )
                )
            )
            progress.advance(high - low)
        progress.advance(missing)


# ---------------------------------------------------------------------------
# Entry point


def _open_output(path: str | None) -> IO[str]:
    if path is None or path == "-":
        return sys.stdout
    try:
        return open(path, "w", encoding="utf-8", newline="\n")
    except OSError as error:
        reason = error.strerror or str(error)
        raise DataError(f"cannot write {path}: {reason}") from None


def run(args: argparse.Namespace) -> int:
    if (
        args.start is not None
        and args.stop is not None
        and _span_seconds(args.start, args.stop) < 0.0
    ):
        raise UsageError(
            f"--stop {_instant_text(args.stop)} is before --start {_instant_text(args.start)}"
        )
    sets: list[TLE] = []
    for path in args.files:
        sets.extend(load_element_sets(path))
    chosen = select_sets(sets, args.sat)
    ephemerides = propagate(plan(args, chosen))

    out = _open_output(args.output)
    rows = sum(len(e.has_state) for e in ephemerides)
    to_terminal = out is sys.stdout and _isatty(sys.stdout)
    progress = Progress(
        rows,
        sys.stderr,
        enabled=_isatty(sys.stderr) and not to_terminal and rows >= PROGRESS_MIN_ROWS,
    )
    try:
        if args.format == "csv":
            write_csv(out, ephemerides, progress)
        else:
            write_oem(out, ephemerides, progress, datetime.datetime.now(datetime.UTC))
        out.flush()
    except OSError as error:
        if isinstance(error, BrokenPipeError):
            raise
        raise DataError(
            f"cannot write {args.output or 'standard output'}: {error.strerror or error}"
        ) from None
    finally:
        progress.close()
        if out is not sys.stdout:
            out.close()
    return 0


def _isatty(stream: IO[str]) -> bool:
    try:
        return stream.isatty()
    except (AttributeError, ValueError):
        return False


def main(argv: Sequence[str] | None = None) -> int:
    """Run the tool on `argv` (default: the process's arguments); returns the
    exit status."""
    try:
        return run(build_parser().parse_args(argv))
    except CommandError as error:
        print(f"{PROG}: error: {error}", file=sys.stderr)
        return error.exit_status
    except SystemExit as done:  # --help and --version
        return done.code if isinstance(done.code, int) else 0
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (e.g. `| head`): stop quietly, and keep the
        # interpreter from complaining again when it flushes at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
