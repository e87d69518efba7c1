"""Passes of a satellite over a ground station: when it rises above an
elevation mask, culminates and sets.

The elevation is sampled on a grid fine enough that between two samples it
has at most one extremum: a step of 1/24 of the shortest time in which the
satellite can turn once about the Earth's centre as seen from the rotating
Earth, 1 / (n k + 1) days for n revolutions a day, where k = (1 + e)^2 /
(1 - e^2)^(3/2) is the ratio of the angular rate at perigee to the mean
motion. The sign of the elevation's rate brackets every extremum, so a pass
whose peak falls between two samples is found however short it is (the step
needs no shrinking for a high mask). Extrema are then found by golden-section
search on the elevation, rises and sets by bisection, each ended by one
checked interpolation step, to 1 ms.

`passes` runs that search in C++ (the `_passes` extension over the passes/
layer), block by block over the window and the sets on the worker threads.
The same search in NumPy, over the whole window at once, is kept here
(`search_window`) for windows that hold a leap second and as the reference
of the benchmarks.
"""

from __future__ import annotations

import math
import warnings
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.frames.earth_orientation import (
    RADIANS_PER_ARCSECOND,
    EarthOrientationWarning,
    as_table,
    orientation_at,
)
from vantorel.frames.stations import Station, topocentric
from vantorel.frames.sun import SHADOW_MODELS, sun_elevation_deg, sunlit
from vantorel.frames.transforms import holds_leap_second, instant_span, teme_to_itrs
from vantorel.propagators.analytical.sgp4 import propagate
from vantorel.propagators.analytical.sgp4.catalog import _thread_count
from vantorel.propagators.analytical.sgp4.omm import OMM
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time
from vantorel.units import METRES_PER_KM, MINUTES_PER_DAY, SECONDS_PER_DAY

Float64Array = npt.NDArray[np.float64]

SAMPLES_PER_TURN = 24
LONGEST_STEP_S = 3600.0
EVENT_TOLERANCE_S = 1e-3


@dataclass(frozen=True)
class Pass:
    """One pass: the instants (each a one-instant `Time`, UTC) the satellite
    rises above the mask, reaches its highest elevation and sets below the
    mask again, and that highest elevation (degrees). A pass under way at
    the start (or the end) of the search rises (or sets) at that instant.

    What a ground station points by: the azimuths (degrees from north
    through east, in [0, 360)) at rise, culmination and set, and the range
    (m) from the station at culmination; `duration_s` is the time from rise
    to set. The instants were named `rise`, `culmination` and `set`;
    those names still read them, with a DeprecationWarning."""

    rise_time: Time
    culmination_time: Time
    set_time: Time
    max_elevation_deg: float
    rise_azimuth_deg: float = math.nan
    culmination_azimuth_deg: float = math.nan
    set_azimuth_deg: float = math.nan
    culmination_range_m: float = math.nan

    @property
    def rise(self) -> Time:
        _renamed("rise", "rise_time")
        return self.rise_time

    @property
    def culmination(self) -> Time:
        _renamed("culmination", "culmination_time")
        return self.culmination_time

    @property
    def set(self) -> Time:
        _renamed("set", "set_time")
        return self.set_time

    @property
    def duration_s(self) -> float:
        """Seconds from rise to set (SI seconds, across a leap second too)."""
        return _seconds_between(self.rise_time, self.set_time)

    def __repr__(self) -> str:
        return (
            f"Pass(rise={self.rise_time.utc.isot[0]}, "
            f"culmination={self.culmination_time.utc.isot[0]}, "
            f"set={self.set_time.utc.isot[0]}, max_elevation_deg={self.max_elevation_deg:.3f}, "
            f"azimuths_deg=({self.rise_azimuth_deg:.1f}, {self.culmination_azimuth_deg:.1f}, "
            f"{self.set_azimuth_deg:.1f}), culmination_range_km="
            f"{self.culmination_range_m / METRES_PER_KM:.1f})"
        )


def _renamed(old: str, new: str) -> None:
    warnings.warn(
        f"Pass.{old} is now Pass.{new}; the old name will go", DeprecationWarning, stacklevel=3
    )


def grid_step_s(mean_motion_rev_per_day: float, eccentricity: float) -> float:
    """The sampling step of the elevation for an orbit, seconds."""
    e = min(max(eccentricity, 0.0), 0.999)
    perigee_rate_ratio = (1.0 + e) ** 2 / (1.0 - e * e) ** 1.5
    turn_s = SECONDS_PER_DAY / (abs(mean_motion_rev_per_day) * perigee_rate_ratio + 1.0)
    return min(turn_s / SAMPLES_PER_TURN, LONGEST_STEP_S)


def _one_instant(value: Any, name: str) -> Time:
    """A Time of one finite instant (an astropy Time is converted)."""
    if not isinstance(value, Time):
        try:
            value = Time(value)
        except (TypeError, ValueError):
            raise TypeError(
                f"{name} must be a Time of one instant, not {type(value).__name__}"
            ) from None
    if value.size != 1:
        raise ValueError(f"{name} must be one instant, not {value.size}")
    if not np.isfinite(value.utc.jd1[0] + value.utc.jd2[0]):
        raise ValueError(f"{name} must be a finite instant")
    instant: Time = value
    return instant


def _seconds_between(start: Time, stop: Time) -> float:
    a, b = start.tai, stop.tai
    return float(((b.jd1[0] - a.jd1[0]) + (b.jd2[0] - a.jd2[0])) * SECONDS_PER_DAY)


def _instants(start: Time, offsets_s: Float64Array) -> Time:
    """The instants at offsets (s) from the start, to the microsecond."""
    microseconds = np.round(np.asarray(offsets_s) * 1e6).astype(np.int64)
    return start + microseconds.astype("m8[us]")


class _Sky:
    """The elevation of one satellite from one station, and its rate, at
    offsets (s) from the start of the search."""

    def __init__(self, element_set: Any, station: Station, start: Time, eop: Any) -> None:
        self.element_set, self.station, self.start, self.eop = element_set, station, start, eop
        epoch = element_set.epoch.utc
        self.epoch_jd = (float(epoch.jd1[0]), float(epoch.jd2[0]))

    def times(self, offsets_s: Float64Array) -> Time:
        return _instants(self.start, offsets_s)

    def teme(self, offsets_s: Float64Array) -> tuple[Time, Float64Array, Float64Array]:
        """The instants and the satellite's TEME position (m) and velocity (m/s)."""
        times = self.times(offsets_s)
        # Minutes since the epoch from the two-part dates: to the nanosecond,
        # where one Julian date in a double keeps some 40 microseconds.
        utc = times.utc
        minutes = ((utc.jd1 - self.epoch_jd[0]) + (utc.jd2 - self.epoch_jd[1])) * MINUTES_PER_DAY
        r, v, _ = propagate(minutes, self.element_set)
        return times, r, v

    def local(self, offsets_s: Float64Array) -> tuple[Float64Array, Float64Array]:
        """East, north, up (m) of the satellite from the station, and their
        rates (m/s), each (N, 3)."""
        times, r, v = self.teme(offsets_s)
        r_itrs, v_itrs = teme_to_itrs(times, r, v, eop=self.eop)
        enu, enu_rate = topocentric(self.station, r_itrs, v_itrs)
        assert enu_rate is not None
        return enu, enu_rate

    def azimuth_and_range(self, offsets_s: Float64Array) -> tuple[Float64Array, Float64Array]:
        """Azimuths (degrees from north through east, [0, 360)) and ranges (m)."""
        enu, _ = self.local(offsets_s)
        azimuth = np.degrees(np.arctan2(enu[:, 0], enu[:, 1])) % 360.0
        return azimuth, np.linalg.norm(enu, axis=1)

    def __call__(self, offsets_s: Float64Array) -> tuple[Float64Array, Float64Array]:
        enu, enu_rate = self.local(offsets_s)
        east, north, up = enu[:, 0], enu[:, 1], enu[:, 2]
        horizontal = np.hypot(east, north)
        horizontal_rate = (east * enu_rate[:, 0] + north * enu_rate[:, 1]) / horizontal
        elevation = np.degrees(np.arctan2(up, horizontal))
        rate = (enu_rate[:, 2] * horizontal - up * horizontal_rate) / (
            horizontal * horizontal + up * up
        )
        return elevation, np.degrees(rate)


# Brackets are first narrowed to these widths (s), then one interpolation
# step, checked by the function's values a tolerance either side of it,
# usually ends the search; a step that fails its check goes back to the
# bracket and narrows it to the tolerance.
CROSSING_COARSE_S = 0.25
PEAK_COARSE_S = 0.25
GOLDEN = (math.sqrt(5.0) - 1.0) / 2.0


def _crossing(
    value: Callable[[Float64Array], Float64Array],
    low: Float64Array,
    high: Float64Array,
    positive_at_low: npt.NDArray[np.bool_],
) -> Float64Array:
    """Where `value` changes sign between low and high (one change in each
    bracket; NaN counts as not positive), to EVENT_TOLERANCE_S: bisection,
    then the secant of the narrowed bracket, checked."""
    low, high = low.copy(), high.copy()
    if low.size == 0:
        return low

    def narrow(width: float) -> tuple[Float64Array, Float64Array]:
        nonlocal low, high
        value_low = value_high = np.full(low.size, np.nan)
        while np.max(high - low) > width:
            middle = 0.5 * (low + high)
            at_middle = value(middle)
            same = (at_middle > 0.0) == positive_at_low
            low, high = np.where(same, middle, low), np.where(same, high, middle)
            value_low = np.where(same, at_middle, value_low)
            value_high = np.where(same, value_high, at_middle)
        return value_low, value_high

    value_low, value_high = narrow(CROSSING_COARSE_S)
    # Bracket ends never evaluated (already narrow) are evaluated now.
    unknown = ~np.isfinite(value_low)
    if unknown.any():
        value_low = np.where(unknown, value(low), value_low)
    unknown = ~np.isfinite(value_high)
    if unknown.any():
        value_high = np.where(unknown, value(high), value_high)
    with np.errstate(invalid="ignore", divide="ignore"):
        guess = low - value_low * (high - low) / (value_high - value_low)
    half = 0.5 * EVENT_TOLERANCE_S
    guess = np.where(np.isfinite(guess), guess, 0.5 * (low + high))
    guess = np.minimum(np.maximum(guess, low), high)
    narrow_already = high - low <= EVENT_TOLERANCE_S
    guess = np.where(narrow_already, 0.5 * (low + high), guess)
    either_side = value(np.concatenate([guess - half, guess + half]))
    before, after = either_side[: low.size], either_side[low.size :]
    found = ((before > 0.0) == positive_at_low) & ((after > 0.0) != positive_at_low)
    found |= narrow_already
    if found.all():
        return guess
    # Back to bisection for the others, within the bracket the check left
    # (the change lies on one side of the two points, the bracket's ends
    # still on either side of it).
    rest = ~found
    low_rest, high_rest, sign_rest = low[rest], high[rest], positive_at_low[rest]
    at_low = (before[rest] > 0.0) == sign_rest
    at_high = (after[rest] > 0.0) == sign_rest
    # The change lies before guess - half, between the two, or after guess + half.
    new_low = np.where(at_low, np.where(at_high, guess[rest] + half, guess[rest] - half), low_rest)
    new_high = np.where(at_low, high_rest, guess[rest] - half)
    low, high, positive_at_low = new_low, new_high, sign_rest
    narrow(EVENT_TOLERANCE_S)
    result = guess.copy()
    result[rest] = 0.5 * (low + high)
    return result


def _golden_maximum(
    value: Callable[[Float64Array], Float64Array],
    low: Float64Array,
    high: Float64Array,
    tolerance_s: float,
) -> tuple[Float64Array, Float64Array, Float64Array, Float64Array]:
    """Golden-section search for the peak of `value` in each bracket (one
    peak in each) until the brackets are `tolerance_s` wide: the brackets."""
    a, b = low.copy(), high.copy()
    c = b - GOLDEN * (b - a)
    d = a + GOLDEN * (b - a)
    fc, fd = value(c), value(d)
    while np.max(b - a) > tolerance_s:
        left = fc >= fd  # the peak lies in [a, d]: d becomes the new c
        a, b = np.where(left, a, c), np.where(left, d, b)
        c, d, kept = (
            np.where(left, b - GOLDEN * (b - a), d),
            np.where(left, c, a + GOLDEN * (b - a)),
            np.where(left, fc, fd),
        )
        fresh = value(np.where(left, c, d))
        fc, fd = np.where(left, fresh, kept), np.where(left, kept, fresh)
    return a, b, c, d


def _peak(
    elevation: Callable[[Float64Array], Float64Array],
    low: Float64Array,
    high: Float64Array,
    sign: Float64Array,
    mask: float,
) -> tuple[Float64Array, Float64Array]:
    """Where sign * `elevation` peaks in each bracket (one peak in each;
    sign -1 for a trough), and the elevation there: golden-section search,
    then the vertex of the parabola through three points of the narrowed
    bracket. A peak above the mask (the culmination of a pass) is checked to
    lie within EVENT_TOLERANCE_S of its vertex (a unimodal function at least
    as high at x as at x +- h peaks within h of x) and searched further
    when it does not; the others are knots between which the elevation is
    monotonic, and their vertex, whose elevation is right to the second
    order, is enough."""
    if low.size == 0:
        return low.copy(), low.copy()

    def signed(of: npt.NDArray[np.bool_] | slice) -> Callable[[Float64Array], Float64Array]:
        # The signed elevation of the brackets `of`, at one or more points
        # per bracket (the points of a bracket a whole number of sizes apart).
        chosen = sign[of]
        return lambda t: np.tile(chosen, t.size // chosen.size) * elevation(t)

    a, b, _, _ = _golden_maximum(signed(slice(None)), low, high, PEAK_COARSE_S)
    middle, step = 0.5 * (a + b), 0.25 * (b - a)
    everywhere = signed(slice(None))
    left, centre, right = np.split(
        everywhere(np.concatenate([middle - step, middle, middle + step])), 3
    )
    with np.errstate(invalid="ignore", divide="ignore"):
        vertex = middle + 0.5 * step * (left - right) / (left - 2.0 * centre + right)
    half = 0.5 * EVENT_TOLERANCE_S
    vertex = np.where(np.isfinite(vertex), vertex, middle)
    vertex = np.minimum(np.maximum(vertex, a + half), b - half)
    before, at, after = np.split(
        everywhere(np.concatenate([vertex - half, vertex, vertex + half])), 3
    )
    culminates = (sign > 0.0) & (at > mask)
    found = ((at >= before) & (at >= after)) | (b - a <= EVENT_TOLERANCE_S) | ~culminates
    peak = np.where(b - a <= EVENT_TOLERANCE_S, middle, vertex)
    if not found.all():
        rest = ~found
        a_rest, b_rest, _, _ = _golden_maximum(signed(rest), a[rest], b[rest], EVENT_TOLERANCE_S)
        peak[rest] = 0.5 * (a_rest + b_rest)
    return peak, elevation(peak)


_MISSING: Any = object()


def passes(
    element_set: Any = _MISSING,
    station: Any = _MISSING,
    start: Any = _MISSING,
    stop: Any = _MISSING,
    *,
    min_elevation_deg: float = 0.0,
    eop: Any = None,
    visible: bool = False,
    max_sun_elevation_deg: float = -6.0,
    shadow: str = "conical",
    threads: int | None = None,
    set: Any = _MISSING,  # the element set's former name
) -> Any:
    """Passes of the satellite of an element set, or of each of many, over
    a station.

    Parameters
    ----------
    element_set : TLE or OMM, or a sequence of them
        The element set; a sequence (a list, a tuple, a catalogue) gives
        the passes of each set, in the sets' order. (`set=`, its former
        name, still works with a DeprecationWarning.)
    station : Station or (latitude_deg, longitude_deg, height_m)
    start, stop : Time, one instant each
        The search window; stop must not be before start.
    min_elevation_deg : float
        The elevation mask, degrees in [-90, 90).
    eop : Earth orientation, as for `teme_to_itrs` (None warns once).
    visible : bool
        Only what an optical observer sees: the parts of each pass in which
        the satellite is sunlit (`vantorel.frames.sunlit` with `shadow`) and
        the Sun stands below `max_sun_elevation_deg` at the station. A pass
        may then give several, or none; each rises and sets where its
        visibility begins and ends (to 1 ms) and culminates at its highest
        visible elevation. The visibility is sampled every second within the
        pass, so a visible stretch shorter than that may be missed.
    max_sun_elevation_deg : float
        The station's darkness: the Sun below this elevation (degrees;
        -6 civil, -12 nautical, -18 astronomical twilight). Only with
        visible.
    shadow : "conical" (default) or "cylindrical", the Earth's shadow model.
    threads : int or None
        Worker threads for many sets; None for every core this process may
        run on.

    Returns
    -------
    list of Pass, in time order (for a sequence of sets, a list of such
    lists). Instants where a set has no state (decayed, beyond the model,
    or a set that does not initialise) count as below the mask.

    Notes
    -----
    The elevation is sampled block by block over the window, so memory does
    not grow with its length (but for a window holding a leap second, which
    is sampled whole).
    """
    if set is not _MISSING:
        if element_set is not _MISSING:
            raise TypeError("passes() got the element set twice (element_set and set)")
        warnings.warn(
            "passes(set=...) is now passes(element_set=...); the old name will go",
            DeprecationWarning,
            stacklevel=2,
        )
        element_set = set
    for name, value in (("element_set", element_set), ("station", station), ("start", start)):
        if value is _MISSING:
            raise TypeError(f"passes() missing required argument: {name!r}")
    if stop is _MISSING:
        raise TypeError("passes() missing required argument: 'stop'")
    one = isinstance(element_set, (TLE, OMM))
    try:
        element_sets = [element_set] if one else list(element_set)
    except TypeError:
        raise TypeError(
            "element_set must be a TLE or OMM or a sequence of them, "
            f"not {type(element_set).__name__}"
        ) from None
    station = Station.of(station)
    start = _one_instant(start, "start")
    stop = _one_instant(stop, "stop")
    mask = float(min_elevation_deg)
    if not (math.isfinite(mask) and -90.0 <= mask < 90.0):
        raise ValueError(f"min_elevation_deg must lie in [-90, 90), not {min_elevation_deg!r}")
    span_s = _seconds_between(start, stop)
    if span_s < 0.0:
        raise ValueError(
            f"stop {stop.utc.isot[0]} is before start {start.utc.isot[0]}: "
            "give a stop at or after the start"
        )
    sun_limit = float(max_sun_elevation_deg)
    if not (math.isfinite(sun_limit) and -90.0 <= sun_limit <= 90.0):
        raise ValueError(
            f"max_sun_elevation_deg must lie in [-90, 90], not {max_sun_elevation_deg!r}"
        )
    if shadow not in SHADOW_MODELS:
        raise ValueError(f"shadow must be one of {', '.join(SHADOW_MODELS)}, not {shadow!r}")
    thread_count = _thread_count(threads)
    if span_s == 0.0:
        return [] if one else [[] for _ in element_sets]
    # Earth orientation warns once for the window, not at every step of the
    # search.
    window = Time.concatenate([start, stop]).utc
    span = instant_span(window.jd1, window.jd2)
    orientation_at(eop, window.jd1, window.jd2, span)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", EarthOrientationWarning)
        if holds_leap_second(span):
            found = [search_window(s, station, start, span_s, mask, eop) for s in element_sets]
        else:
            found = _search_sets(element_sets, station, start, span_s, mask, eop, thread_count)
        if visible:
            found = [
                _visible_parts(s, station, start, passes_of_set, eop, sun_limit, shadow)
                for s, passes_of_set in zip(element_sets, found)
            ]
    return found[0] if one else found


def _stated_grid_step_s(element_set: Any) -> float:
    # A TLE states its mean motion as mean_motion_rev_per_day, an OMM as
    # mean_motion (both rev/day).
    mean_motion = getattr(element_set, "mean_motion_rev_per_day", None) or element_set.mean_motion
    return grid_step_s(mean_motion, element_set.eccentricity)


def _search_sets(
    element_sets: list[Any],
    station: Station,
    start: Time,
    span_s: float,
    mask: float,
    eop: Any,
    threads: int,
) -> list[list[Pass]]:
    """The passes of each set over [start, start + span_s] (a window without
    a leap second), searched in C++."""
    from vantorel.passes import _passes

    for k, element_set in enumerate(element_sets):
        if not isinstance(element_set, (TLE, OMM)):
            raise TypeError(
                f"element_sets[{k}] is not an element set (TLE or OMM): "
                f"got {type(element_set).__name__}"
            )
    steps = np.array([_stated_grid_step_s(s) for s in element_sets], dtype=np.float64)
    station_values = [*station.itrs_position(), *station.east_north_up().ravel()]
    table = as_table(eop)
    table_arguments = None
    if table is not None:
        table_arguments = (
            table.mjd,
            table.x_arcsec,
            table.y_arcsec,
            table.ut1_utc_s,
            RADIANS_PER_ARCSECOND,
            table.pole_outside_arcsec,
        )
    utc = start.utc
    rows = _passes.find_passes(
        element_sets,
        steps,
        [float(value) for value in station_values],
        float(utc.jd1[0]),
        float(utc.jd2[0]),
        span_s,
        mask,
        table_arguments,
        threads,
    )
    tables = [np.frombuffer(row).reshape(-1, 8) for row in rows]
    # The instants of every set's events at once, then cut per pass.
    everything = np.concatenate([table[:, :3].ravel() for table in tables] + [np.empty(0)])
    events = _instants(start, everything) if everything.size else None
    result = []
    first = 0
    for table in tables:
        result.append(_passes_of_rows(events, first, table))
        first += 3 * len(table)
    return result


_PASS_FIELDS = (
    "max_elevation_deg",
    "rise_azimuth_deg",
    "culmination_azimuth_deg",
    "set_azimuth_deg",
    "culmination_range_m",
)


def _passes_of_rows(events: Any, first: int, rows: Float64Array) -> list[Pass]:
    """Pass objects of the rows the C++ search gives (rise, culmination and
    set in s from the start, max elevation, three azimuths, range), their
    instants from `first` on in `events`. Built field by field, as the
    frozen dataclass's __init__ would set them, without its cost per call
    (catalogues give tens of thousands)."""
    result = []
    for k, row in enumerate(rows.tolist()):
        at = first + 3 * k
        found = object.__new__(Pass)
        found.__dict__.update(
            rise_time=events[at : at + 1],
            culmination_time=events[at + 1 : at + 2],
            set_time=events[at + 2 : at + 3],
            **dict(zip(_PASS_FIELDS, row[3:])),
        )
        result.append(found)
    return result


def search_window(
    element_set: Any,
    station: Station,
    start: Time,
    span_s: float,
    mask: float,
    eop: Any,
) -> list[Pass]:
    """The passes of one set over [start, start + span_s] by the NumPy
    search, the whole window sampled at once (warnings of Earth orientation
    as the caller leaves them)."""
    sky = _Sky(element_set, station, start, eop)
    step_s = _stated_grid_step_s(element_set)
    count = max(2, math.ceil(span_s / step_s) + 1)
    grid = np.linspace(0.0, span_s, count)
    elevation, rate = sky(grid)

    # Extrema: the rate changes sign within a step.
    rising = rate > 0.0
    known = np.isfinite(rate)
    turns = np.flatnonzero((rising[:-1] != rising[1:]) & known[:-1] & known[1:])
    # SGP4's velocity is not quite the derivative of its position, so the
    # extrema are searched on the elevation itself, over the steps around
    # each turn of the rate (at most one extremum there), never reaching
    # into the step of the turn before or after.
    previous_turn = np.concatenate([[-1], turns[:-1]])
    next_turn = np.concatenate([turns[1:], [count - 1]])
    low = grid[np.maximum(turns - 1, previous_turn + 1)]
    high = grid[np.minimum(turns + 2, next_turn)]
    is_maximum = rising[turns]
    sign = np.where(is_maximum, 1.0, -1.0)
    extrema, extreme_elevation = _peak(lambda t: sky(t)[0], low, high, sign, mask)

    # Between knots (samples and extrema) the elevation is monotonic.
    knots = np.concatenate([grid, extrema])
    knot_elevation = np.concatenate([elevation, extreme_elevation])
    order = np.argsort(knots, kind="stable")
    knots, knot_elevation = knots[order], knot_elevation[order]
    up = knot_elevation > mask
    changes = np.flatnonzero(up[:-1] != up[1:])
    crossings = _crossing(
        lambda t: sky(t)[0] - mask, knots[changes], knots[changes + 1], up[changes]
    )
    rises = crossings[~up[changes]]
    sets = crossings[up[changes]]
    if up[0]:
        rises = np.concatenate([[0.0], rises])
    if up[-1]:
        sets = np.concatenate([sets, [span_s]])

    maxima, maximum_elevation = extrema[is_maximum], extreme_elevation[is_maximum]
    found: list[tuple[float, float, float, float]] = []
    for rise, set_ in zip(rises, sets):
        candidates = [(e, t) for t, e in zip(maxima, maximum_elevation) if rise <= t <= set_]
        if rise == 0.0:
            candidates.append((float(knot_elevation[0]), 0.0))
        if set_ == span_s and up[-1]:
            candidates.append((float(knot_elevation[-1]), span_s))
        if not candidates:  # cannot happen with one extremum per step
            middle = 0.5 * (rise + set_)
            candidates.append((float(sky(np.array([middle]))[0][0]), middle))
        peak_elevation, peak = max(candidates)
        found.append((rise, peak, set_, peak_elevation))
    if not found:
        return []
    offsets = np.array([[r, c, s] for r, c, s, _ in found]).ravel()
    events = sky.times(offsets)
    azimuth, distance = sky.azimuth_and_range(offsets)
    return [
        Pass(
            events[3 * k : 3 * k + 1],
            events[3 * k + 1 : 3 * k + 2],
            events[3 * k + 2 : 3 * k + 3],
            float(e),
            rise_azimuth_deg=float(azimuth[3 * k]),
            culmination_azimuth_deg=float(azimuth[3 * k + 1]),
            set_azimuth_deg=float(azimuth[3 * k + 2]),
            culmination_range_m=float(distance[3 * k + 1]),
        )
        for k, (_, _, _, e) in enumerate(found)
    ]


VISIBILITY_STEP_S = 1.0


def _visible_parts(
    set: Any,  # noqa: A002
    station: Station,
    start: Time,
    found: list[Pass],
    eop: Any,
    sun_limit: float,
    shadow: str,
) -> list[Pass]:
    """The stretches of the passes `found` in which the satellite is sunlit
    and the station's Sun below `sun_limit`, each as a Pass."""
    sky = _Sky(set, station, start, eop)

    def visible(offsets_s: Float64Array) -> npt.NDArray[np.bool_]:
        times, r, _ = sky.teme(offsets_s)
        dark = sun_elevation_deg(times, station, eop=eop) < sun_limit
        result: npt.NDArray[np.bool_] = sunlit(times, r, shadow=shadow) & dark
        return result

    result: list[Pass] = []
    for whole in found:
        rise = _seconds_between(start, whole.rise_time)
        set_ = _seconds_between(start, whole.set_time)
        culmination = _seconds_between(start, whole.culmination_time)
        count = max(2, math.ceil((set_ - rise) / VISIBILITY_STEP_S) + 1)
        samples = np.linspace(rise, set_, count)
        seen = visible(samples)
        if not seen.any():
            continue
        changes = np.flatnonzero(seen[:-1] != seen[1:])
        # The edges of visibility, by bisection to EVENT_TOLERANCE_S.
        low, high = samples[changes], samples[changes + 1]
        seen_low = seen[changes]
        while low.size and np.max(high - low) > EVENT_TOLERANCE_S:
            middle = 0.5 * (low + high)
            same = visible(middle) == seen_low
            low, high = np.where(same, middle, low), np.where(same, high, middle)
        edges = 0.5 * (low + high)
        begins = list(edges[~seen_low])
        ends = list(edges[seen_low])
        if seen[0]:
            begins.insert(0, rise)
        if seen[-1]:
            ends.append(set_)
        for begin, end in zip(begins, ends):
            if begin <= culmination <= end:
                peak, peak_elevation = culmination, whole.max_elevation_deg
            else:
                ends_elevation = sky(np.array([begin, end]))[0]
                k = int(np.argmax(ends_elevation))
                peak, peak_elevation = (begin, end)[k], float(ends_elevation[k])
            offsets = np.array([begin, peak, end])
            events = sky.times(offsets)
            azimuth, distance = sky.azimuth_and_range(offsets)
            result.append(
                Pass(
                    events[0:1],
                    events[1:2],
                    events[2:3],
                    float(peak_elevation),
                    rise_azimuth_deg=float(azimuth[0]),
                    culmination_azimuth_deg=float(azimuth[1]),
                    set_azimuth_deg=float(azimuth[2]),
                    culmination_range_m=float(distance[1]),
                )
            )
    return result
