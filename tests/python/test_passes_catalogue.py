"""Passes of whole catalogues: the C++ search against a brute-force oracle
(the elevation sampled every second through the public frames transforms,
each change across the mask then bisected to the microsecond) and against
the NumPy search of the whole window; many sets at once against each alone;
sets without a state; bounded memory over a long window; the names kept
from before the move."""

from __future__ import annotations

import math
import warnings
from pathlib import Path

import numpy as np
import pytest

from vantorel.frames import Station, look_angles
from vantorel.passes import Pass, passes
from vantorel.passes.search import search_window
from vantorel.propagators.analytical.sgp4 import TLE, propagate
from vantorel.time import Time

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
ISS, NOAA20, GPS, GOES, MOLNIYA = "25544", "43013", "41328", "41866", "25485"
DAY_S = 86400
EVENT_S = 1e-3
START = Time("2026-12-21T06:00:00", format="isot", scale="utc")
STOP = START + np.timedelta64(DAY_S, "s")
# A set whose ephemeris type (2) the model does not take: it never
# initialises, so it has no state at all.
REFUSED = TLE(
    "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 2  9967",
    "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
    verify_checksum=False,
)

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning"),
]


def at(offsets_s, start=START):
    microseconds = np.round(np.asarray(offsets_s, dtype=float) * 1e6).astype(np.int64)
    return start + microseconds.astype("m8[us]")


def elevation(number, station, offsets_s, start=START):
    """The oracle's elevation: the set propagated to the instants (minutes
    from the two-part dates), seen through look_angles."""
    times = at(offsets_s, start)
    r, v, _ = propagate(times, SETS[number])
    return look_angles(times, r, station, v, eop="astropy")[1]


def offsets_of(instant, start=START):
    a, b = start.tai, instant.tai
    return float(((b.jd1[0] - a.jd1[0]) + (b.jd2[0] - a.jd2[0])) * 86400.0)


def oracle(number, station, mask, start=START):
    """(rise, set, highest elevation) of each run above the mask over the
    day from `start`: every second sampled, each change bisected to 2
    microseconds."""
    seconds = np.arange(DAY_S + 1, dtype=float)
    up = elevation(number, station, seconds, start) > mask
    changes = np.flatnonzero(up[:-1] != up[1:])
    low, high = seconds[changes], seconds[changes + 1]
    rising = ~up[changes]
    while low.size and np.max(high - low) > 2e-6:
        middle = 0.5 * (low + high)
        above = elevation(number, station, middle, start) > mask
        moves_low = above != rising
        low, high = np.where(moves_low, middle, low), np.where(moves_low, high, middle)
    crossings = 0.5 * (low + high)
    rises = list(crossings[rising])
    sets = list(crossings[~rising])
    if up[0]:
        rises.insert(0, 0.0)
    if up[-1]:
        sets.append(float(DAY_S))
    runs = []
    for rise, set_ in zip(rises, sets):
        inside = seconds[(seconds >= rise) & (seconds <= set_)]
        highest = (
            float(elevation(number, station, inside, start).max()) if inside.size else -math.inf
        )
        runs.append((rise, set_, highest))
    return runs


CASES = {
    "ISS over Paris": (ISS, (48.85, 2.35, 35.0), 0.0),
    "ISS from Cape Town, 10 deg mask": (ISS, (-33.9, 18.4, 0.0), 10.0),
    "sun-synchronous at the north pole": (NOAA20, (90.0, 0.0, 0.0), 0.0),
    "GPS on the antimeridian": (GPS, (64.8, -180.0, 0.0), 5.0),
    "Molniya from Moscow": (MOLNIYA, (55.75, 37.62, 150.0), 0.0),
    "geostationary in view all day": (GOES, (10.0, 70.0, 0.0), 0.0),
    "geostationary under a high mask": (GOES, (10.0, 70.0, 0.0), 80.0),
}


# The day of the leap second at the end of 2016, from its noon: the instants
# go on in SI seconds across 23:59:60.
LEAP_DAY = Time("2016-12-31T12:00:00", format="isot", scale="utc")
ACROSS_A_LEAP_SECOND = {
    "GPS across a leap second": (GPS, (64.8, -180.0, 0.0), 5.0, LEAP_DAY),
    "Molniya across a leap second": (MOLNIYA, (55.75, 37.62, 150.0), 0.0, LEAP_DAY),
}


@pytest.mark.parametrize(
    "number, station, mask, start",
    [(*case, START) for case in CASES.values()] + list(ACROSS_A_LEAP_SECOND.values()),
    ids=[*CASES.keys(), *ACROSS_A_LEAP_SECOND.keys()],
)
def test_the_passes_of_a_brute_force_scan(number, station, mask, start):
    stop = start + np.timedelta64(DAY_S, "s")
    found = passes(SETS[number], station, start, stop, min_elevation_deg=mask, eop="astropy")
    expected = oracle(number, station, mask, start)
    # A pass shorter than a second between two samples is seen by the
    # search alone; none of these cases has one.
    assert len(found) == len(expected)
    for one, (rise, set_, highest) in zip(found, expected):
        assert isinstance(one, Pass)
        assert offsets_of(one.rise_time, start) == pytest.approx(rise, abs=EVENT_S)
        assert offsets_of(one.set_time, start) == pytest.approx(set_, abs=EVENT_S)
        culmination = offsets_of(one.culmination_time, start)
        assert rise - EVENT_S <= culmination <= set_ + EVENT_S
        # The culmination is the pass's highest point: no whole second of
        # the scan stands above it, and its elevation is the oracle's there.
        assert one.max_elevation_deg >= highest - 1e-8
        assert one.max_elevation_deg == pytest.approx(
            elevation(number, station, [culmination], start)[0], abs=1e-9
        )


@pytest.mark.parametrize("number, station, mask", CASES.values(), ids=CASES.keys())
def test_the_same_passes_as_the_search_of_the_whole_window(number, station, mask):
    found = passes(SETS[number], station, START, STOP, min_elevation_deg=mask, eop="astropy")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        before = search_window(SETS[number], Station.of(station), START, DAY_S, mask, "astropy")
    assert len(found) == len(before)
    for one, other in zip(found, before):
        for name in ("rise_time", "set_time"):
            a, b = offsets_of(getattr(one, name)), offsets_of(getattr(other, name))
            assert a == pytest.approx(b, abs=EVENT_S), name
        # A culmination to the millisecond, but where the peak is so flat
        # (a geostationary one) that both instants stand as high.
        a, b = offsets_of(one.culmination_time), offsets_of(other.culmination_time)
        assert abs(a - b) <= EVENT_S or abs(np.diff(elevation(number, station, [a, b]))[0]) < 1e-9
        assert one.max_elevation_deg == pytest.approx(other.max_elevation_deg, abs=1e-9)
        for name in ("rise_azimuth_deg", "set_azimuth_deg"):
            assert getattr(one, name) == pytest.approx(getattr(other, name), abs=1e-3)
        assert one.culmination_range_m == pytest.approx(other.culmination_range_m, rel=1e-6)


def rows(found):
    return [
        (
            offsets_of(p.rise_time),
            offsets_of(p.culmination_time),
            offsets_of(p.set_time),
            p.max_elevation_deg,
            p.rise_azimuth_deg,
            p.culmination_azimuth_deg,
            p.set_azimuth_deg,
            p.culmination_range_m,
        )
        for p in found
    ]


def test_many_sets_give_what_each_gives_alone_on_any_number_of_threads():
    catalogue = [SETS[n] for n in (ISS, GPS, MOLNIYA, GOES, NOAA20)] + [REFUSED, SETS[ISS]]
    station = (48.85, 2.35, 35.0)
    stop = START + np.timedelta64(2, "D")
    alone = [rows(passes(s, station, START, stop, eop="astropy")) for s in catalogue]
    assert alone[-2] == [] and alone[0] and alone[-1] == alone[0]
    for threads in (1, 3, 8):
        together = passes(catalogue, station, START, stop, eop="astropy", threads=threads)
        assert [rows(found) for found in together] == alone
    # The visible parts of each set's passes, in the sets' order too.
    visible = passes(catalogue[:2], station, START, stop, eop="astropy", visible=True)
    assert [rows(found) for found in visible] == [
        rows(passes(s, station, START, stop, eop="astropy", visible=True)) for s in catalogue[:2]
    ]
    assert visible[0] and rows(visible[0]) != alone[0]
    assert passes((), station, START, stop, eop="astropy") == []
    assert passes(catalogue, station, START, START, eop="astropy") == [[] for _ in catalogue]


def test_a_set_without_state_has_no_pass_and_bad_arguments_are_refused():
    assert passes(REFUSED, (48.85, 2.35, 35.0), START, STOP, eop="astropy") == []
    with pytest.raises(TypeError, match=r"element_sets\[1\] is not an element set"):
        passes([SETS[ISS], "ISS"], (48.85, 2.35, 35.0), START, STOP, eop="astropy")
    with pytest.raises(TypeError, match="a TLE or OMM or a sequence of them, not int"):
        passes(25544, (48.85, 2.35, 35.0), START, STOP, eop="astropy")
    with pytest.raises(ValueError, match="threads must be at least 1"):
        passes([SETS[ISS]], (48.85, 2.35, 35.0), START, STOP, eop="astropy", threads=0)


def test_memory_stays_bounded_over_ten_years(run_python):
    # The whole-window search took some 355 MB for ten years of a LEO set;
    # block by block the search needs what one block of samples needs.
    result = run_python(
        """
        import json, os, resource, warnings
        import numpy as np
        from vantorel.passes import passes
        from vantorel.propagators.analytical.sgp4 import TLE
        warnings.simplefilter("ignore")
        sets = TLE.from_file(os.path.join("..", "..", "examples", "satellites.tle"))
        noaa20 = next(s for s in sets if s.catalog_number == "43013")
        start = noaa20.epoch
        day = passes(noaa20, (48.85, 2.35, 35.0), start, start + np.timedelta64(1, "D"))
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        decade = passes(noaa20, (48.85, 2.35, 35.0), start,
                        start + np.timedelta64(3653, "D"), min_elevation_deg=80.0)
        after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        print(json.dumps(dict(grown_kb=after - before, passes=len(decade))))
        """
    )
    report = result.json()
    assert report["passes"] > 100  # the decade was searched through
    assert report["grown_kb"] < 40_000


def test_ctrl_c_stops_a_long_search(run_python):
    result = run_python(
        """
        import json, os, signal, threading, time, warnings
        import numpy as np
        from vantorel.passes import passes
        from vantorel.propagators.analytical.sgp4 import TLE
        warnings.simplefilter("ignore")
        sets = TLE.from_file(os.path.join("..", "..", "examples", "satellites.tle"))
        noaa20 = next(s for s in sets if s.catalog_number == "43013")
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(0.5, interrupt)
        timer.start()
        try:
            passes([noaa20] * 4, (48.85, 2.35, 35.0), noaa20.epoch,
                   noaa20.epoch + np.timedelta64(36525, "D"), threads=2)
            outcome = "completed"
        except KeyboardInterrupt:
            outcome = "interrupted"
        stopped = time.perf_counter()
        timer.join()
        print(json.dumps(dict(outcome=outcome, after_signal=stopped - sent[0])))
        """
    )
    report = result.json()
    assert report["outcome"] == "interrupted"
    assert report["after_signal"] < 0.5


def test_the_names_from_before_still_work_with_a_warning():
    station = (48.85, 2.35, 35.0)
    expected = rows(passes(SETS[ISS], station, START, STOP, eop="astropy"))
    with pytest.warns(DeprecationWarning, match="element_set"):
        old_keyword = passes(set=SETS[ISS], station=station, start=START, stop=STOP, eop="astropy")
    assert rows(old_keyword) == expected
    one = old_keyword[0]
    for old, new in (
        ("rise", "rise_time"),
        ("culmination", "culmination_time"),
        ("set", "set_time"),
    ):
        with pytest.warns(DeprecationWarning, match=f"Pass.{old} is now Pass.{new}"):
            assert getattr(one, old) is getattr(one, new)
    assert repr(one).startswith(f"Pass(rise={one.rise_time.utc.isot[0]}, culmination=")

    import sys

    import vantorel.frames

    sys.modules.pop("vantorel.frames.passes", None)
    with pytest.warns(DeprecationWarning, match="moved to vantorel.passes"):
        from vantorel.frames.passes import grid_step_s
    assert grid_step_s(15.5, 0.0) == pytest.approx(86400 / 16.5 / 24)
    # Importing the old module puts it where the function stood: both call.
    assert vantorel.frames.Pass is Pass
    assert rows(vantorel.frames.passes(SETS[ISS], station, START, STOP, eop="astropy")) == expected
    with pytest.raises(TypeError, match="twice"):
        passes(SETS[ISS], station, START, STOP, set=SETS[ISS])
