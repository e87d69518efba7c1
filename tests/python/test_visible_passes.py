"""Visible passes (the satellite sunlit, the station's Sun below a limit)
against a scan every second of each pass, with the Sun from astropy."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

from vantorel.frames import look_angles, passes, teme_to_gcrs
from vantorel.propagators.analytical.sgp4 import TLE, propagate

coordinates = pytest.importorskip("astropy.coordinates")
astropy_time = pytest.importorskip("astropy.time")
units = pytest.importorskip("astropy.units")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
EARTH_RADIUS_M = 6_378_137.0
EVENT_S = 1e-3

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    pytest.mark.filterwarnings("ignore"),
]


def seconds_from(start, instants):
    a, b = start.tai, instants.tai
    return ((b.jd1 - a.jd1) + (b.jd2 - a.jd2)) * 86400.0


def scan_visible(tle, station, mask, sun_limit, start, whole):
    """Runs of whole seconds (from `start`, the set's epoch) in the passes
    `whole` at which the satellite is above the mask, outside the Earth's
    cylindrical shadow and the station's Sun (astropy's) below sun_limit."""
    runs = []
    location = coordinates.EarthLocation.from_geodetic(
        station[1] * units.deg, station[0] * units.deg, station[2] * units.m
    )
    for found in whole:
        first = np.ceil(seconds_from(start, found.rise)[0])
        last = np.floor(seconds_from(start, found.set)[0])
        seconds = np.arange(first, last + 1.0)
        times = start + np.round(seconds * 1e6).astype(np.int64).astype("m8[us]")
        r, _, _ = propagate(seconds / 60.0, tle)
        elevation = look_angles(times, r, station, eop="astropy")[1]
        at = astropy_time.Time(times.utc.jd1, times.utc.jd2, format="jd", scale="utc")
        sun = coordinates.get_sun(at)
        sun_gcrs = sun.cartesian.xyz.to_value(units.m).T
        r_gcrs, _ = teme_to_gcrs(times, r, eop="astropy")
        direction = sun_gcrs / np.linalg.norm(sun_gcrs, axis=1, keepdims=True)
        along = np.sum(r_gcrs * direction, axis=1)
        across = np.linalg.norm(r_gcrs - along[:, None] * direction, axis=1)
        lit = (along >= 0.0) | (across >= EARTH_RADIUS_M)
        frame = coordinates.AltAz(obstime=at, location=location, pressure=0.0)
        dark = sun.transform_to(frame).alt.deg < sun_limit
        seen = np.concatenate([[False], (elevation > mask) & lit & dark, [False]])
        edges = np.flatnonzero(seen[1:] != seen[:-1])
        runs += [(seconds[a], seconds[b - 1]) for a, b in zip(edges[::2], edges[1::2])]
    return runs


CASES = {
    "ISS over Paris before dawn": ("25544", (48.85, 2.35, 35.0), 0.0, -6.0),
    "ISS over Paris, nautical twilight": ("25544", (48.85, 2.35, 35.0), 0.0, -12.0),
    "NOAA 20 over Paris: never seen": ("43013", (48.85, 2.35, 35.0), 0.0, -6.0),
    # Passes cut short by the Earth's shadow and by the noon twilight.
    "NOAA 20 over Tromso in the polar night": ("43013", (69.65, 18.96, 0.0), 5.0, -6.0),
}


@pytest.mark.parametrize("number, station, mask, sun_limit", CASES.values(), ids=CASES.keys())
def test_visible_passes_are_the_visible_seconds_of_a_scan(number, station, mask, sun_limit):
    tle = SETS[number]
    start, stop = tle.epoch, tle.epoch + np.timedelta64(3, "D")
    common = dict(min_elevation_deg=mask, eop="astropy")
    whole = passes(tle, station, start, stop, **common)
    seen = passes(
        tle,
        station,
        start,
        stop,
        visible=True,
        max_sun_elevation_deg=sun_limit,
        shadow="cylindrical",
        **common,
    )
    runs = scan_visible(tle, station, mask, sun_limit, start, whole)
    assert len(seen) == len(runs), (seen, runs)
    for found, (first, last) in zip(seen, runs):
        rise, culmination, set_ = (
            seconds_from(start, t)[0] for t in (found.rise, found.culmination, found.set)
        )
        # Visibility begins within the second before the scan's first
        # visible second, and ends within the second after its last.
        assert first - 1.0 - EVENT_S <= rise <= first + EVENT_S
        assert last - EVENT_S <= set_ <= last + 1.0 + EVENT_S
        assert rise <= culmination <= set_
        # Each visible part lies within one whole pass, whose culmination it
        # keeps when it holds it.
        holder = [
            w
            for w in whole
            if w.rise.tai.jd1[0] + w.rise.tai.jd2[0]
            <= found.rise.tai.jd1[0] + found.rise.tai.jd2[0] + 1e-12
        ]
        assert holder and found.max_elevation_deg <= holder[-1].max_elevation_deg + 1e-9
    if number == "43013" and station[0] < 60.0:
        assert seen == []


def test_conical_and_cylindrical_visibility_differ_by_the_penumbra():
    tle = SETS["25544"]
    start, stop = tle.epoch, tle.epoch + np.timedelta64(3, "D")
    station = (48.85, 2.35, 35.0)
    conical = passes(tle, station, start, stop, eop="astropy", visible=True)
    cylindrical = passes(
        tle, station, start, stop, eop="astropy", visible=True, shadow="cylindrical"
    )
    assert len(conical) == len(cylindrical) > 0
    for a, b in zip(conical, cylindrical):
        assert abs(seconds_from(a.rise, b.rise)[0]) < 15.0
        assert abs(seconds_from(a.set, b.set)[0]) < 15.0


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(max_sun_elevation_deg=float("nan")), "max_sun_elevation_deg"),
        (dict(max_sun_elevation_deg=91.0), "max_sun_elevation_deg"),
        (dict(shadow="flat"), "shadow must be one of"),
    ],
)
def test_bad_visibility_arguments_are_refused(change, message):
    tle = SETS["25544"]
    with pytest.raises(ValueError, match=message):
        passes(
            tle,
            (0.0, 0.0, 0.0),
            tle.epoch,
            tle.epoch + np.timedelta64(1, "h"),
            eop="astropy",
            visible=True,
            **change,
        )
