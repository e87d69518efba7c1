"""The instants of an ephemeris: start, start + step, ... up to a stop.

A grid is described by its first instant, its step and its number of
instants; its instants are made block by block (`Grid.times`), so that a
grid of any length needs memory only for the block being written.
"""

from __future__ import annotations

import argparse
import math
import re
from dataclasses import dataclass

import numpy as np

from vantorel.io.ephemeris_columns import instant_text
from vantorel.time.time import Time

from .errors import UsageError

SECONDS_PER_DAY = 86400.0

# Instants within this many seconds after the stop time (at most half a
# step) still belong to the grid, so that a stop time that falls on a step
# is not lost to rounding.
STOP_TOLERANCE_S = 1e-6

# The finest step: the time resolution of the instants.
MIN_STEP_S = 1e-9

# Instants are counted exactly in a double up to this many.
MAX_INSTANTS = 2**53

# Units of numpy.timedelta64 for the offsets, coarsest first, with their size
# in seconds.
_OFFSET_UNITS = (("s", 1), ("ms", 10**3), ("us", 10**6), ("ns", 10**9))
_PER_SECOND = dict(_OFFSET_UNITS)

ISO_FORMAT_HINT = "YYYY-MM-DDThh:mm:ss[.fff][Z]"


def utc_instant(text: str) -> Time:
    """An argparse type: one ISO 8601 UTC instant."""
    try:
        instant = Time(text, format="isot", scale="utc")
    except (ValueError, TypeError):
        instant = None
    if instant is None or instant.size != 1 or not np.isfinite(instant.jd[0]):
        raise argparse.ArgumentTypeError(f"not an ISO 8601 UTC time ({ISO_FORMAT_HINT}): {text!r}")
    return instant


# The units a step or a duration may carry ("30s", "90min", "1.5h", "7d").
SECONDS_PER_UNIT = {"s": 1.0, "min": 60.0, "h": 3600.0, "d": 86400.0}
_AMOUNT = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|[-+]?inf|nan)\s*([a-z]*)\s*")


def _amount_in(text: str, default_unit: str) -> float:
    """A number with an optional unit (s, min, h, d) in `default_unit`, the
    number alone being in it already; NaN for text that is neither."""
    match = _AMOUNT.fullmatch(text.lower())
    if match is None:
        return math.nan
    unit = match.group(2) or default_unit
    if unit not in SECONDS_PER_UNIT:
        return math.nan
    value = float(match.group(1))
    if unit == default_unit:
        return value
    return value * SECONDS_PER_UNIT[unit] / SECONDS_PER_UNIT[default_unit]


def step_seconds(text: str) -> float:
    """An argparse type: a step in seconds, positive and finite; a unit
    may follow (30s, 2min, 1h, 1d)."""
    value = _amount_in(text, "s")
    if not (math.isfinite(value) and value > 0.0):
        raise argparse.ArgumentTypeError(f"not a positive number of seconds: {text!r}")
    return value


def duration_minutes(text: str) -> float:
    """An argparse type: a duration in minutes, non-negative and finite; a
    unit may follow (90min, 5400s, 1.5h, 7d)."""
    value = _amount_in(text, "min")
    if not (math.isfinite(value) and value >= 0.0):
        raise argparse.ArgumentTypeError(f"not a non-negative number of minutes: {text!r}")
    return value


def number_text(value: float) -> str:
    """A number for messages: the shortest digits of the very value."""
    return repr(value).removesuffix(".0")


def span_seconds(start: Time, stop: Time) -> float:
    """SI seconds from `start` to `stop` (both of size 1), counted in TAI so
    that a leap second in between counts."""
    start_tai, stop_tai = start.tai, stop.tai
    return (
        (float(stop_tai.jd1[0]) - float(start_tai.jd1[0]))
        + (float(stop_tai.jd2[0]) - float(start_tai.jd2[0]))
    ) * SECONDS_PER_DAY


@dataclass(frozen=True)
class Grid:
    """The instants start + k * step, k = 0 .. count - 1.

    The step is `ticks` whole units of numpy.timedelta64 `unit`; the
    offsets are added by Time itself, which shifts UTC instants in TAI:
    every step is the same number of SI seconds, also across a leap second.
    """

    start: Time
    unit: str
    ticks: int
    count: int

    @property
    def step_s(self) -> float:
        return self.ticks / _PER_SECOND[self.unit]

    def index_at_or_after(self, instant: Time) -> int:
        """The first k whose instant is at or after `instant` (count if
        none is)."""
        if self.count == 1 or self.ticks == 0:
            return 0 if bool((self.times(0, 1) >= instant)[0]) else self.count
        estimate = math.ceil(span_seconds(self.start, instant) / self.step_s)
        k = min(max(estimate, 0), self.count)
        while k > 0 and bool((self.times(k - 1, k) >= instant)[0]):
            k -= 1
        while k < self.count and bool((self.times(k, k + 1) < instant)[0]):
            k += 1
        return k

    def times(self, low: int = 0, high: int | None = None) -> Time:
        """The instants k = low .. high - 1 (UTC); the same instants whatever
        the blocks they are asked for in."""
        high = self.count if high is None else high
        steps = np.arange(low, high, dtype=np.int64) * np.int64(self.ticks)
        return (self.start.utc + steps.astype(f"timedelta64[{self.unit}]")).utc


def _count(span_s: float, step_s: float) -> float:
    """How many instants start, start + step, ... lie within the span (as a
    float: it may be beyond any integer type)."""
    tolerance = min(STOP_TOLERANCE_S, 0.5 * step_s)
    return math.floor((span_s + tolerance) / step_s) + 1.0


def make_grid(start: Time, span_s: float, step_s: float) -> Grid:
    """The grid from `start` over `span_s` SI seconds (>= 0) every `step_s`.

    The step is kept in the coarsest unit in which it is a whole number,
    else in the finest unit in which the last offset still fits a 64-bit
    count (rounded to that unit).  Raises UsageError for a step below the
    time resolution, a grid of too many instants, or a last instant beyond
    the calendar.
    """
    if step_s < MIN_STEP_S:
        raise UsageError(f"--step {number_text(step_s)} s is below the time resolution, 1 ns")
    if not math.isfinite(span_s):
        raise _beyond_calendar(start, span_s)
    count = _count(span_s, step_s)
    if not count <= MAX_INSTANTS:
        raise UsageError(
            f"--step {number_text(step_s)} s over {number_text(span_s)} s gives more than "
            f"2**53 instants; "
            f"use a longer step or a shorter span"
        )
    if count == 1.0:
        # A lone instant needs no step, however large.
        grid = Grid(start, "s", 0, 1)
    else:
        chosen = None
        for unit, per_second in _OFFSET_UNITS:
            ticks = step_s * per_second
            if round(ticks) * (count - 1.0) >= 2.0**62:
                break
            chosen = (unit, per_second, max(int(round(ticks)), 1))
            if ticks == round(ticks):
                break
        if chosen is None:
            raise _beyond_calendar(start, span_s)
        unit, per_second, ticks_int = chosen
        grid = Grid(start, unit, ticks_int, int(_count(span_s, ticks_int / per_second)))
    try:
        grid.times(grid.count - 1, grid.count)
    except (ValueError, OverflowError):
        raise _beyond_calendar(start, span_s) from None
    return grid


def _beyond_calendar(start: Time, span_s: float) -> UsageError:
    return UsageError(
        f"a span of {number_text(span_s)} s from {instant_text(start)} ends beyond the range "
        f"of the calendar"
    )
