"""Passes over ground stations against a brute-force scan of the elevation
every second for a week."""

from __future__ import annotations

import math
from pathlib import Path

import numpy as np
import pytest

from vantorel.frames import Pass, Station, look_angles, passes
from vantorel.frames.passes import grid_step_s
from vantorel.propagators.analytical.sgp4 import TLE, propagate
from vantorel.time import Time

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
ISS, NOAA20, GPS, GOES, MOLNIYA = "25544", "43013", "41328", "41866", "25485"
WEEK_S = 7 * 86400
# The scan's resolution and the finder's, seconds.
SCAN_S = 1.0
EVENT_S = 1e-3
# The peak between two samples of the finder's golden-section search
# (1 ms apart) may lie this much under the scan's best sample.
PEAK_TOLERANCE_DEG = 1e-8

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    # Some environments bundle astropy tables that end before the example
    # epochs; the agreement then holds on the tables' end values.
    pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning"),
]


def start_of(number):
    return SETS[number].epoch


def offsets_s(start, instants):
    a, b = start.tai, instants.tai
    return ((b.jd1 - a.jd1) + (b.jd2 - a.jd2)) * 86400.0


def elevation_at(number, station, start, seconds):
    """Elevations at seconds after `start`, the epoch of the set."""
    assert (start == SETS[number].epoch).all()
    seconds = np.asarray(seconds, dtype=float)
    times = start + np.round(seconds * 1e6).astype(np.int64).astype("m8[us]")
    # Minutes since the epoch as numbers: propagate_tle reads each instant as
    # one Julian date in a double, some 40 microseconds coarse.
    r, v, _ = propagate(seconds / 60.0, SETS[number])
    return look_angles(times, r, station, v, eop="astropy")[1]


def scan(number, station, mask):
    """Runs of whole seconds above the mask: (first, last, highest elevation)."""
    start = start_of(number)
    elevation = elevation_at(number, station, start, np.arange(WEEK_S + 1) * SCAN_S)
    up = np.concatenate([[False], elevation > mask, [False]])
    edges = np.flatnonzero(up[1:] != up[:-1])
    return [
        (first, last - 1, float(elevation[first:last].max()))
        for first, last in zip(edges[::2], edges[1::2])
    ]


def found(number, station, mask):
    start = start_of(number)
    return passes(
        SETS[number],
        station,
        start,
        start + np.timedelta64(WEEK_S, "s"),
        min_elevation_deg=mask,
        eop="astropy",
    )


def check_against_scan(number, station, mask, result):
    start = start_of(number)
    events = [tuple(offsets_s(start, t)[0] for t in (p.rise, p.culmination, p.set)) for p in result]
    runs = scan(number, station, mask)
    matched = set()
    for first, last, highest in runs:
        # The pass holding the run: it rises within the second before its
        # first sample (or at the start) and sets within the second after.
        candidates = [
            k
            for k, (rise, _, set_) in enumerate(events)
            if first - SCAN_S - EVENT_S < rise <= first + EVENT_S
            and last - EVENT_S <= set_ < last + SCAN_S + EVENT_S
        ]
        assert len(candidates) == 1, f"scan run {first}..{last} s matches passes {candidates}"
        k = candidates[0]
        matched.add(k)
        rise, culmination, set_ = events[k]
        assert rise <= culmination <= set_
        assert result[k].max_elevation_deg >= highest - PEAK_TOLERANCE_DEG
        assert result[k].max_elevation_deg == pytest.approx(
            elevation_at(number, station, start, [culmination])[0], abs=1e-9
        )
    # A pass the scan does not see must fall between two of its samples.
    for k, (rise, _, set_) in enumerate(events):
        if k not in matched:
            assert math.floor(set_) < math.ceil(rise), f"spurious pass {result[k]}"
    return events


def check_event_precision(number, station, mask, events):
    """Each rise and set straddles the mask within the finder's tolerance."""
    start = start_of(number)
    inner = [(t, +1) for rise, _, _ in events if rise > 0.0 for t in [rise]]
    inner += [(t, -1) for _, _, set_ in events if set_ < WEEK_S for t in [set_]]
    if not inner:
        return
    instants = np.array([t for t, _ in inner])
    before = elevation_at(number, station, start, instants - EVENT_S)
    after = elevation_at(number, station, start, instants + EVENT_S)
    direction = np.array([d for _, d in inner])
    assert (np.sign(after - mask) == direction).all()
    assert (np.sign(before - mask) == -direction).all()


CASES = {
    "ISS over Paris": (ISS, (48.85, 2.35, 35.0), 0.0),
    "ISS on the antimeridian, 10 deg mask": (ISS, (-17.5, 180.0, 0.0), 10.0),
    "sun-synchronous at the north pole": (NOAA20, (90.0, 0.0, 0.0), 0.0),
    "sun-synchronous at the south pole, 5 deg mask": (NOAA20, (-90.0, 0.0, 2835.0), 5.0),
    "Molniya from the north pole": (MOLNIYA, (90.0, 0.0, 0.0), 0.0),
    "Molniya from Moscow, 10 deg mask": (MOLNIYA, (55.75, 37.62, 150.0), 10.0),
    "GPS from the antimeridian": (GPS, (64.8, -180.0, 0.0), 0.0),
    "geostationary in view all week": (GOES, (10.0, 70.0, 0.0), 0.0),
    "geostationary below the horizon of the south pole": (GOES, (-90.0, 0.0, 0.0), 0.0),
}


@pytest.mark.parametrize("number, station, mask", CASES.values(), ids=CASES.keys())
def test_every_pass_of_the_scan_and_no_other(number, station, mask):
    result = found(number, station, mask)
    events = check_against_scan(number, station, mask, result)
    check_event_precision(number, station, mask, events)
    assert all(isinstance(p, Pass) for p in result)


def test_geostationary_in_view_is_one_pass_over_the_window():
    result = found(GOES, (10.0, 70.0, 0.0), 0.0)
    assert len(result) == 1
    assert offsets_s(start_of(GOES), result[0].rise)[0] == 0.0
    assert offsets_s(start_of(GOES), result[0].set)[0] == pytest.approx(WEEK_S, abs=1e-6)


def test_a_pass_shorter_than_the_grid_step_is_found():
    # The mask a hundredth of a degree under the week's highest peak leaves
    # one pass of a few seconds, far shorter than the sampling step.
    station = (48.85, 2.35, 35.0)
    highest = max(p.max_elevation_deg for p in found(ISS, station, 0.0))
    mask = highest - 0.01
    result = found(ISS, station, mask)
    assert len(result) == 1
    duration_s = offsets_s(result[0].rise, result[0].set)[0]
    tle = SETS[ISS]
    assert 0.0 < duration_s < grid_step_s(tle.mean_motion_rev_per_day, tle.eccentricity) / 10
    events = check_against_scan(ISS, station, mask, result)
    check_event_precision(ISS, station, mask, events)


@pytest.mark.parametrize(
    "number, station, mask",
    [
        CASES["ISS over Paris"],
        CASES["Molniya from Moscow, 10 deg mask"],
        CASES["GPS from the antimeridian"],
    ],
    ids=["ISS over Paris", "Molniya from Moscow", "GPS across the antimeridian"],
)
def test_azimuths_range_and_duration_are_those_of_the_look_angles(number, station, mask):
    """The azimuth at rise, culmination and set, the range at culmination
    and the duration, against look_angles at the pass's own instants."""
    start = start_of(number)
    result = passes(
        SETS[number],
        station,
        start,
        start + np.timedelta64(2, "D"),
        min_elevation_deg=mask,
        eop="astropy",
    )
    assert result
    for found in result:
        instants = Time.concatenate([found.rise_time, found.culmination_time, found.set_time])
        assert (instants == Time.concatenate([found.rise, found.culmination, found.set])).all()
        seconds = offsets_s(start, instants)
        r, _, _ = propagate(seconds / 60.0, SETS[number])
        azimuth, elevation, distance, _ = look_angles(instants, r, station, eop="astropy")
        got = [found.rise_azimuth_deg, found.culmination_azimuth_deg, found.set_azimuth_deg]
        assert all(0.0 <= a < 360.0 for a in got)
        # Azimuths compared on the circle (a pass may rise at 359.9 deg).
        difference = (np.array(got) - azimuth + 180.0) % 360.0 - 180.0
        assert np.max(np.abs(difference)) < 1e-6
        assert found.culmination_range_m == pytest.approx(distance[1], abs=1e-3)
        assert found.max_elevation_deg == pytest.approx(elevation[1], abs=1e-9)
        assert found.duration_s == pytest.approx(seconds[2] - seconds[0], abs=1e-6)
        assert found.duration_s >= 0.0


def test_a_decayed_set_has_no_pass():
    # A set that reenters within hours of its epoch: no state, no pass.
    tle = TLE(
        "1 99999U 26001A   26355.50000000  .50000000  00000-0  50000-1 0  9990",
        "2 99999  51.6000 172.0000 0005000 100.0000 300.0000 16.40000000    08",
        verify_checksum=False,
    )
    start = tle.epoch + np.timedelta64(30, "D")
    assert passes(tle, (0.0, 0.0, 0.0), start, start + np.timedelta64(1, "D"), eop="astropy") == []


START = Time("2026-12-22T00:00:00", format="isot", scale="utc")
BAD_CALLS = {
    "stop before start": (
        dict(start=START + np.timedelta64(1, "s"), stop=START),
        ValueError,
        "before start",
    ),
    "latitude outside 90": (dict(station=(95.0, 0.0, 0.0)), ValueError, "between -90 and 90"),
    "height not finite": (dict(station=(45.0, 0.0, math.nan)), ValueError, "finite"),
    "mask of 90 degrees": (dict(min_elevation_deg=90.0), ValueError, r"\[-90, 90\)"),
    "mask not a number": (dict(min_elevation_deg=math.nan), ValueError, r"\[-90, 90\)"),
    "start of two instants": (
        dict(start=Time(["2026-12-22T00:00:00"] * 2, format="isot", scale="utc")),
        ValueError,
        "one instant",
    ),
    "start as text": (dict(start=12.5), TypeError, "start must be a Time"),
}


@pytest.mark.parametrize("change, error, message", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_bad_input_is_refused_clearly(change, error, message):
    arguments = dict(
        station=Station(45.0, 0.0, 0.0), start=START, stop=START + np.timedelta64(1, "D")
    )
    arguments.update(change)
    mask = arguments.pop("min_elevation_deg", 0.0)
    with pytest.raises(error, match=message):
        passes(SETS[ISS], min_elevation_deg=mask, eop="astropy", **arguments)


def test_empty_window_has_no_pass():
    assert passes(SETS[ISS], (0.0, 0.0, 0.0), START, START, eop="astropy") == []


# The root and peak finders on functions of known roots and peaks, several
# brackets at once: some end at the first interpolation step, the others
# (sharp, skewed, undefined beyond the root) go back to bisection or
# golden-section search. Each function follows the root or peak nearest to
# t; every bracket lies nearer its own than any other.
ROOTS = np.array([3.21, 7.654321, 12.5, 18.0001, 24.9])


def nearest(t):
    return ROOTS[np.abs(t[:, np.newaxis] - ROOTS).argmin(axis=1)]


SHAPES = {
    "straight": lambda t, root: root - t,
    "sharp step": lambda t, root: np.tanh((root - t) / 0.002),
    "curved": lambda t, root: np.cbrt(root - t),
    "undefined past the root": lambda t, root: np.where(t < root, 1.0 + (root - t), np.nan),
}


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_crossings_to_the_millisecond(shape):
    from vantorel.frames.passes import _crossing

    low = ROOTS - np.array([0.7, 2.0, 0.1, 2.5, 0.0004])
    high = ROOTS + np.array([2.0, 0.01, 0.3, 3.0, 0.0003])
    found = _crossing(lambda t: shape(t, nearest(t)), low, high, np.ones(len(ROOTS), bool))
    assert np.abs(found - ROOTS).max() <= EVENT_S / 2


PEAKS = {
    "parabola": lambda t, peak: -((t - peak) ** 2),
    "skewed": lambda t, peak: -(np.expm1(3.0 * (t - peak)) - 3.0 * (t - peak)),
    "cusp": lambda t, peak: -np.abs(t - peak),
}


@pytest.mark.parametrize("shape", PEAKS.values(), ids=PEAKS.keys())
def test_peaks_to_the_millisecond(shape):
    from vantorel.frames.passes import _peak

    low = ROOTS - np.array([0.7, 2.0, 0.1, 2.5, 2.0])
    high = ROOTS + np.array([2.0, 0.5, 0.3, 3.0, 0.01])
    elevation = lambda t: 50.0 + shape(t, nearest(t))
    found, value = _peak(elevation, low, high, np.ones(len(ROOTS)), 10.0)
    assert np.abs(found - ROOTS).max() <= EVENT_S / 2
    np.testing.assert_array_equal(value, elevation(found))
