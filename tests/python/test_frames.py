"""TEME to ITRS and GCRS, and WGS-84 geodetic coordinates, against astropy's
frames and ERFA's ellipsoid routine."""

from __future__ import annotations

import multiprocessing
import sys
import warnings
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import astropy.coordinates as coordinates
import astropy.time as astropy_time
import astropy.units as u
import erfa
import numpy as np
import pytest
from astropy.utils import iers

from vantorel.frames import (
    EarthOrientation,
    EarthOrientationWarning,
    earth_orientation,
    itrs_to_geodetic,
    teme_to_gcrs,
    teme_to_itrs,
    transforms,
)
from vantorel.frames.transforms import sidereal_angles
from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle
from vantorel.time import Time

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}
ISS, NOAA20, GPS, GOES, MOLNIYA = "25544", "43013", "41328", "41866", "25485"

pytestmark = pytest.mark.usefixtures("offline_earth_orientation")


def states(number, count, step_s, start=None):
    tle = SETS[number]
    times = (tle.epoch if start is None else start) + np.arange(count) * np.timedelta64(
        int(step_s * 1000), "ms"
    )
    r, v = propagate_tle(times, tle)
    assert np.isfinite(r).all()
    return times, r, v


def astropy_states(times, r, v, frame):
    """States in `frame` ("itrs" or "gcrs") by astropy's TEME frame."""
    utc = times.utc
    obstime = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc")
    teme = coordinates.TEME(
        coordinates.CartesianRepresentation(
            r.T * u.m, differentials=coordinates.CartesianDifferential(v.T * u.m / u.s)
        ),
        obstime=obstime,
    )
    target = {"itrs": coordinates.ITRS, "gcrs": coordinates.GCRS}[frame](obstime=obstime)
    moved = teme.transform_to(target)
    return (
        moved.cartesian.xyz.to_value(u.m).T,
        moved.velocity.d_xyz.to_value(u.m / u.s).T,
    )


TRANSFORMS = {"itrs": teme_to_itrs, "gcrs": teme_to_gcrs}
# Position tolerance (m: the goals are 1 mm and 1 cm; the same ERFA routines
# agree to a fraction of a micrometre, and a term left out, such as the
# locator s' of the GCRS route, shows at 0.1 mm) and velocity tolerance
# (m/s: astropy differentiates by finite differences, and the GCRS velocity
# leaves out the frame's slow turn).
TOLERANCES = {"itrs": (1e-5, 1e-3), "gcrs": (1e-5, 2e-3)}


@pytest.mark.parametrize("frame", ["itrs", "gcrs"])
@pytest.mark.parametrize("number", [ISS, NOAA20, GPS, GOES, MOLNIYA])
def test_agrees_with_astropy(number, frame):
    # A day every 7 minutes: every latitude band, and a Molniya apogee.
    times, r, v = states(number, 206, 420.0)
    ours_r, ours_v = TRANSFORMS[frame](times, r, v, eop="astropy")
    theirs_r, theirs_v = astropy_states(times, r, v, frame)
    position_tolerance, velocity_tolerance = TOLERANCES[frame]
    assert np.abs(ours_r - theirs_r).max() < position_tolerance
    assert np.abs(ours_v - theirs_v).max() < velocity_tolerance
    # The frames turn, they do not stretch.
    np.testing.assert_allclose(np.linalg.norm(ours_r, axis=1), np.linalg.norm(r, axis=1), 1e-14)


@pytest.mark.parametrize("frame", ["itrs", "gcrs"])
def test_agrees_with_astropy_across_a_leap_second(frame):
    # Half-second steps through 2016-12-31T23:59:60, where the UTC day has
    # 86401 s and UT1 - UTC jumps by a second.
    start = Time("2016-12-31T23:59:50", format="isot", scale="utc")
    times = start + np.arange(41) * np.timedelta64(500, "ms")
    r = np.tile([6.9e6, 1.2e6, -0.8e6], (41, 1))
    v = np.tile([-1.0e3, 7.0e3, 1.5e3], (41, 1))
    ours_r, _ = TRANSFORMS[frame](times, r, v, eop="astropy")
    theirs_r, _ = astropy_states(times, r, v, frame)
    assert np.abs(ours_r - theirs_r).max() < TOLERANCES[frame][0]


def test_many_instants_and_sets_agree_with_astropy():
    # Enough instants that every loop runs on several threads, for two sets
    # at once in an (S, N, 3) array.
    times, r_iss, v_iss = states(ISS, 50_000, 1.7)
    r_noaa, v_noaa = propagate_tle(times, SETS[NOAA20])
    r = np.stack([r_iss, r_noaa])
    v = np.stack([v_iss, v_noaa])
    ours_r, ours_v = teme_to_itrs(times, r, v, eop="astropy")
    assert ours_r.shape == ours_v.shape == (2, 50_000, 3)
    for k in range(2):
        theirs_r, theirs_v = astropy_states(times, r[k], v[k], "itrs")
        assert np.abs(ours_r[k] - theirs_r).max() < 1e-5
        assert np.abs(ours_v[k] - theirs_v).max() < 1e-3
    lat, lon, height = itrs_to_geodetic(ours_r)
    assert lat.shape == (2, 50_000)
    expected = erfa.gc2gd(1, ours_r[1])
    np.testing.assert_allclose(height[1], expected[2], rtol=0, atol=1e-6)


def _itrs_in_a_child(queue):
    times, r, _ = states(ISS, 40_000, 2.0)
    queue.put(teme_to_itrs(times, r, eop="astropy")[0][-1].tolist())


def test_a_forked_child_converts_as_its_parent():
    # The parent's threads do not live on in a child made by fork.
    times, r, _ = states(ISS, 40_000, 2.0)
    parent = teme_to_itrs(times, r, eop="astropy")[0][-1]
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_itrs_in_a_child, args=(queue,))
    child.start()
    try:
        assert queue.get(timeout=60) == parent.tolist()
    finally:
        child.join(timeout=10)
        if child.is_alive():
            child.kill()


def test_threads_of_the_interpreter_convert_at_once():
    # Several threads at once share the process's worker pool; every result
    # is the one a lone call gives.
    jobs = [states(number, 40_000, 2.0) for number in (ISS, NOAA20, GPS, MOLNIYA)]
    alone = [teme_to_itrs(times, r, v, eop="astropy") for times, r, v in jobs]
    with ThreadPoolExecutor(len(jobs)) as pool:
        for _ in range(3):
            together = list(pool.map(lambda job: teme_to_itrs(*job, eop="astropy"), jobs))
            for (r_alone, v_alone), (r_together, v_together) in zip(alone, together):
                np.testing.assert_array_equal(r_together, r_alone)
                np.testing.assert_array_equal(v_together, v_alone)


EARTH_MODULE_AGAIN = r"""
import gc, importlib, json, sys, weakref
import numpy as np
from vantorel.frames import _earth as first, itrs_to_geodetic

r = np.array([[6.9e6, 1.2e6, -0.8e6], [-1.0e6, -4.0e7, 2.0e6]])
before = [a.tobytes().hex() for a in itrs_to_geodetic(r)]
holds_numpy = any(o is np for o in gc.get_referents(first))
del sys.modules["vantorel.frames._earth"]
again = importlib.import_module("vantorel.frames._earth")
outcome = {
    "holds_numpy": holds_numpy,
    "new_module": again is not first,
    "again": [a.tobytes().hex() for a in again.itrs_to_geodetic(r, 0)],
    "first": [a.tobytes().hex() for a in first.itrs_to_geodetic(r, 1)],
    "before": before,
}
# The first execution, dropped by the package's modules and collected,
# goes with its state.
import vantorel.frames as package
from vantorel.frames import earth_orientation, transforms
for module in (package, earth_orientation, transforms):
    module._earth = again
gone = weakref.ref(first)
del first
gc.collect()
outcome["first_collected"] = gone() is None
outcome["after"] = [a.tobytes().hex() for a in itrs_to_geodetic(r)]
print(json.dumps(outcome))
"""


def test_the_earth_module_keeps_its_state_per_execution(run_python):
    # Imported again after its removal from sys.modules, the module makes a
    # state of its own; both executions convert, with the same bits, and
    # the first one's state goes with it.
    result = run_python(EARTH_MODULE_AGAIN)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome = result.json()
    assert outcome["holds_numpy"] and outcome["new_module"] and outcome["first_collected"]
    assert outcome["again"] == outcome["first"] == outcome["after"] == outcome["before"]


def test_positions_alone_are_the_positions_of_full_states():
    times, r, v = states(MOLNIYA, 50, 600.0)
    with_v = teme_to_itrs(times, r, v, eop="astropy")
    alone = teme_to_itrs(times, r, eop="astropy")
    assert alone[1] is None
    np.testing.assert_array_equal(alone[0], with_v[0])


def test_astropy_time_gives_the_same_states():
    times, r, v = states(GPS, 30, 900.0)
    utc = times.utc
    theirs = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc").tt
    np.testing.assert_allclose(
        teme_to_itrs(theirs, r, eop="astropy")[0],
        teme_to_itrs(times, r, eop="astropy")[0],
        rtol=0,
        atol=1e-6,
    )


def test_without_a_table_the_pole_is_at_origin_and_ut1_is_utc(monkeypatch):
    monkeypatch.setattr(earth_orientation, "_warned_without_table", False)
    times, r, v = states(ISS, 20, 300.0)
    zero = EarthOrientation(
        [50000.0, 70000.0], np.zeros(2), np.zeros(2), np.zeros(2), pole_outside_arcsec=None
    )
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        first = teme_to_itrs(times, r, v)
        second = teme_to_gcrs(times, r, v)
    assert [w.category for w in caught] == [EarthOrientationWarning]
    assert caught[0].filename == __file__
    for ours, zeroed in zip(
        first + second, teme_to_itrs(times, r, v, eop=zero) + teme_to_gcrs(times, r, v, eop=zero)
    ):
        np.testing.assert_array_equal(ours, zeroed)


def test_instants_beyond_the_table_warn_and_follow_astropy():
    last = iers.earth_orientation_table.get()["MJD"][-1].to_value("d")
    start = Time(last + 400.0 + 2400000.5, format="jd", scale="utc")
    times, r, v = states(ISS, 10, 600.0, start=start)
    with pytest.warns(EarthOrientationWarning, match="outside the Earth orientation table"):
        ours_r, _ = teme_to_itrs(times, r, v, eop="astropy")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs_r, _ = astropy_states(times, r, v, "itrs")
    assert np.abs(ours_r - theirs_r).max() < 1e-5


def test_instants_on_both_sides_of_a_table_take_its_outside_pole_and_are_counted():
    # 100,001 instants over 40 days (enough for several threads' blocks),
    # the table's rows over the middle 20: before them and on or after the
    # last row's day the table's outside pole, between them its rows
    # interpolated; the warning counts the instants outside.
    table = EarthOrientation(
        [51010.0, 51020.0, 51030.0],
        [0.1, 0.2, 0.4],
        [0.3, 0.2, 0.1],
        [0.0, 0.0, 0.0],
        pole_outside_arcsec=(0.035, 0.29),
    )
    mjd = np.linspace(51000.0, 51040.0, 100_001)
    jd1, jd2 = np.full(mjd.size, 2400000.5), mjd.copy()
    with pytest.warns(EarthOrientationWarning, match=r"^(\d+) instant") as caught:
        at = earth_orientation.orientation_at(table, jd1, jd2, (jd1[0] + jd2[0], jd1[-1] + jd2[-1]))
    outside = (np.floor(mjd) < 51010.0) | (np.floor(mjd) >= 51030.0)
    assert str(caught[0].message).startswith(f"{outside.sum()} instant(s) lie outside")
    arcsec = earth_orientation.RADIANS_PER_ARCSECOND
    expected_x = np.where(outside, 0.035, np.interp(mjd, table.mjd, table.x_arcsec)) * arcsec
    expected_y = np.where(outside, 0.29, np.interp(mjd, table.mjd, table.y_arcsec)) * arcsec
    np.testing.assert_allclose(at.pole_x_rad, expected_x, rtol=1e-14, atol=0)
    np.testing.assert_allclose(at.pole_y_rad, expected_y, rtol=1e-14, atol=0)


def test_reading_the_table_in_the_rotation_gives_the_bits_of_reading_it_first():
    # The rotation reads the table instant by instant; the same table read
    # first into per-instant arrays (as across a leap second) must give the
    # same bits, here over 40,000 instants (several blocks) running past the
    # table's last row into its outside pole.
    times, r, v = states(ISS, 40_000, 6.0)
    day = np.floor(times.utc.jd[0] - 2400000.5)
    table = EarthOrientation(
        day + np.arange(-2.0, 3.0),
        [0.1, 0.12, 0.15, 0.13, 0.11],
        [0.3, 0.31, 0.33, 0.32, 0.3],
        [-0.21, -0.2101, -0.2103, -0.2104, -0.2106],
        pole_outside_arcsec=(0.035, 0.29),
    )
    with pytest.warns(EarthOrientationWarning, match="outside"):
        fused_r, fused_v = teme_to_itrs(times, r, v, eop=table)
    utc = transforms.instants(times)
    with pytest.warns(EarthOrientationWarning, match="outside"):
        orientation = earth_orientation.orientation_at(
            table, *utc, transforms.instant_span(*utc), with_ut1_utc=False
        )
    first_r, first_v = transforms._rotate_to_itrs(utc, False, orientation, r, v)
    np.testing.assert_array_equal(fused_r, first_r)
    np.testing.assert_array_equal(fused_v, first_v)


def test_table_is_read_as_astropy_reads_it():
    table = iers.earth_orientation_table.get()
    # Days around the leap second of 2016 (a step of UT1 - UTC between two
    # rows) and instants spread over the table.
    jd = np.concatenate(
        [
            2457753.5 + np.linspace(0.0, 3.0, 145),
            np.random.default_rng(5).uniform(2451545.0, 2461000.0, 500),
        ]
    )
    jd1, jd2 = np.floor(jd), jd - np.floor(jd)
    span = (float(jd.min()), float(jd.max()))
    ours = earth_orientation.orientation_at("astropy", jd1, jd2, span)
    x, y = table.pm_xy(jd1, jd2)
    np.testing.assert_allclose(
        ours.pole_x_rad,
        x.to_value(u.rad),
        rtol=0,
        atol=1e-12 * earth_orientation.RADIANS_PER_ARCSECOND,
    )
    np.testing.assert_allclose(
        ours.pole_y_rad,
        y.to_value(u.rad),
        rtol=0,
        atol=1e-12 * earth_orientation.RADIANS_PER_ARCSECOND,
    )
    np.testing.assert_allclose(
        ours.ut1_utc_s, table.ut1_utc(jd1, jd2).to_value(u.s), rtol=0, atol=1e-12
    )


def test_a_table_of_ones_own():
    times, r, _ = states(GOES, 40, 1800.0)
    mjd = np.floor(times.utc.jd[0] - 2400000.5) + np.arange(-1.0, 3.0)
    table = EarthOrientation(
        mjd, [0.1, 0.12, 0.14, 0.16], [0.3, 0.31, 0.32, 0.33], [-0.1, -0.1, -0.1, -0.1]
    )
    ours, _ = teme_to_itrs(times, r, eop=table)
    # The same table as astropy holds it, read by astropy.
    utc = times.utc
    obstime = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc")
    astropy_table = iers.IERS_B()
    astropy_table["MJD"] = mjd * u.d
    astropy_table["PM_x"] = table.x_arcsec * u.arcsec
    astropy_table["PM_y"] = table.y_arcsec * u.arcsec
    astropy_table["UT1_UTC"] = table.ut1_utc_s * u.s
    with iers.earth_orientation_table.set(astropy_table):
        obstime.delta_ut1_utc = astropy_table.ut1_utc(obstime)
        theirs = coordinates.TEME(
            coordinates.CartesianRepresentation(r.T * u.m), obstime=obstime
        ).transform_to(coordinates.ITRS(obstime=obstime))
    assert np.abs(ours - theirs.cartesian.xyz.to_value(u.m).T).max() < 1e-5


# Points given by their geodetic coordinates (latitude, longitude in degrees,
# height in m); ERFA's closed-form geodetic-to-Cartesian routine places them.
GEODETIC_POINTS = {
    "equator, prime meridian": (0.0, 0.0, 400e3),
    "equator, antimeridian": (0.0, 180.0, 400e3),
    "equator, 90 W": (0.0, -90.0, 35786e3),
    "north pole, 10 km up": (90.0, 0.0, 1e4),
    "south pole, on the ellipsoid": (-90.0, 0.0, 0.0),
    "Molniya apogee over 64 N": (64.0, -100.0, 39.8e6),
    "mid-latitude on the ellipsoid": (45.0, 7.5, 0.0),
    "a millidegree from the pole, low": (89.999, 123.0, 350e3),
    "2 km below the ellipsoid": (-33.0, -70.0, -2e3),
    "far out, low latitude": (0.001, 10.0, 4e8),
    "just east of the antimeridian": (10.0, 179.9999999, 500e3),
    "just west of the antimeridian": (-10.0, -179.9999999, 500e3),
    "south-west quadrant": (-45.0, -135.0, 20200e3),
    "deep inside the Earth": (30.0, 60.0, -6.2e6),
}


@pytest.mark.parametrize("point", GEODETIC_POINTS.values(), ids=GEODETIC_POINTS.keys())
def test_geodetic_coordinates_of_known_points(point):
    lat_deg, lon_deg, height_m = point
    r = np.asarray(erfa.gd2gc(1, np.radians(lon_deg), np.radians(lat_deg), height_m))
    lat, lon, height = itrs_to_geodetic(r[np.newaxis])
    assert lat[0] == pytest.approx(lat_deg, abs=1e-11)
    assert height[0] == pytest.approx(height_m, abs=1e-6)
    if abs(lat_deg) != 90.0:
        assert lon[0] == pytest.approx(lon_deg, abs=1e-11)


def test_geodetic_coordinates_of_a_sweep_of_latitudes_and_heights():
    # One call over latitudes from pole to pole at heights from 6,000 km
    # below the ellipsoid (where the closed form's cube root leaves its
    # short series for the library's, at some latitudes and not others,
    # within one block of points) to the Moon's distance.
    heights_m = np.array([-6.0e6, -5e6, -4e6, -1e6, -1e5, -1e3, 0.0, 1e3, 4e5, 3.6e7, 4e8])
    lat_rad, height_m = np.meshgrid(np.radians(np.linspace(-89.9, 89.9, 181)), heights_m)
    lon_rad = np.resize(np.radians(np.linspace(-179.5, 179.5, 181)), lat_rad.size)
    r = erfa.gd2gc(1, lon_rad, lat_rad.ravel(), height_m.ravel())
    lat, lon, height = itrs_to_geodetic(r)
    np.testing.assert_allclose(lat, np.degrees(lat_rad.ravel()), rtol=0, atol=1e-11)
    np.testing.assert_allclose(lon, np.degrees(lon_rad), rtol=0, atol=1e-11)
    np.testing.assert_allclose(height, height_m.ravel(), rtol=0, atol=1e-6)


# UT1 two-part dates where the reduction of the sidereal angle to a turn
# can go wrong: either part the larger, whole-day and negative parts, dates
# far from J2000, and values that are not finite.
SIDEREAL_DATES = {
    "jd1 larger": ([2460310.5, 2451545.0], [0.25, -0.4999]),
    "jd2 larger": ([0.75, -0.5], [2460310.5, 2451545.0]),
    "whole days": ([2451545.0, 2400000.0, 2460000.0], [0.0, 1.0, -3.0]),
    "negative dates": ([-2451545.25, -1.5, -3.0], [0.0, -0.25, 0.0]),
    "far from J2000": ([1e6, 5e6, 2.4e6], [0.123, -0.9, 1e5]),
    "zeros": ([0.0, -0.0, 0.0], [0.0, 0.0, -0.0]),
    "not finite": ([np.nan, np.inf, -np.inf, 2451545.0], [0.0, 0.0, 0.0, np.nan]),
}


@pytest.mark.parametrize("jd1, jd2", SIDEREAL_DATES.values(), ids=SIDEREAL_DATES.keys())
def test_sidereal_angle_is_erfas_to_the_bit(jd1, jd2):
    jd1, jd2 = np.array(jd1), np.array(jd2)
    with np.errstate(invalid="ignore"):
        expected = erfa.gmst82(jd1, jd2)
    angle = sidereal_angles(jd1, jd2)
    np.testing.assert_array_equal(angle, expected)
    np.testing.assert_array_equal(np.signbit(angle), np.signbit(expected))


def test_sidereal_angles_of_many_dates_are_erfas_to_the_bit():
    # Dates over two centuries, split as times are (day and fraction) and
    # at random; an angle just under a whole turn among them.
    rng = np.random.default_rng(20)
    day = np.floor(rng.uniform(2415020.0, 2488070.0, 200_000)) + 0.5
    fraction = rng.uniform(0.0, 1.0, day.size)
    jd1 = np.concatenate([day, day + fraction, rng.uniform(2e6, 3e6, 50_000)])
    jd2 = np.concatenate([fraction, np.zeros(day.size), rng.uniform(-2.0, 2.0, 50_000)])
    expected = erfa.gmst82(jd1, jd2)
    np.testing.assert_array_equal(sidereal_angles(jd1, jd2), expected)
    assert expected.max() > 2.0 * np.pi - 1e-4


def test_precession_nutation_matrices_are_pyerfas_to_the_bit():
    # ERFA's c2i06a called from C++ on the worker pool, against pyerfa's, on
    # TT dates over two centuries split both ways, on one thread and on all.
    from vantorel.frames import _earth

    rng = np.random.default_rng(2006)
    day = np.floor(rng.uniform(2415020.0, 2488070.0, 3000)) + 0.5
    fraction = rng.uniform(0.0, 1.0, day.size)
    jd1 = np.concatenate([day, fraction, [2451545.0]])
    jd2 = np.concatenate([fraction, day, [0.0]])
    expected = erfa.c2i06a(jd1, jd2)
    for threads in (1, 0):
        matrices = np.empty((jd1.size, 3, 3))
        _earth.c2i06a(jd1, jd2, matrices, threads)
        np.testing.assert_array_equal(matrices, expected)


def test_geodetic_of_rows_without_a_state_is_nan():
    # The last: the centre of the Earth, where no latitude is unique.
    r = np.array([[7e6, 0.0, 0.0], [np.nan, np.nan, np.nan], [0.0, np.inf, 1.0], [0.0, 0.0, 0.0]])
    lat, lon, height = itrs_to_geodetic(r)
    assert np.isfinite([lat[0], lon[0], height[0]]).all()
    assert np.isnan([lat[1:], lon[1:], height[1:]]).all()


def test_nan_states_stay_nan():
    times, r, v = states(ISS, 4, 60.0)
    r[2] = v[2] = np.nan
    ours_r, ours_v = teme_to_itrs(times, r, v, eop="astropy")
    assert np.isnan(ours_r[2]).all() and np.isnan(ours_v[2]).all()
    assert np.isfinite(np.delete(ours_r, 2, axis=0)).all()


TIMES, R, V = states(ISS, 5, 60.0)
BAD_CALLS = {
    "one instant too many": (lambda: teme_to_itrs(TIMES, np.zeros((6, 3))), ValueError, "N = 5"),
    "two coordinates": (lambda: teme_to_itrs(TIMES, np.zeros((5, 2))), ValueError, r"\(N, 3\)"),
    "velocities of another shape": (
        lambda: teme_to_gcrs(TIMES, R, np.zeros((4, 3))),
        ValueError,
        "v has shape",
    ),
    "instants as a list": (lambda: teme_to_itrs([1.0] * 5, R), TypeError, "astropy Time"),
    "unknown table name": (lambda: teme_to_itrs(TIMES, R, eop="iers"), ValueError, "'iers'"),
    "table of a wrong type": (lambda: teme_to_itrs(TIMES, R, eop=3), TypeError, "int"),
    "geodetic of pairs": (lambda: itrs_to_geodetic(np.zeros((4, 2))), ValueError, r"\(\.\.\., 3\)"),
    "table with one row": (
        lambda: EarthOrientation([1.0], [0.0], [0.0], [0.0]),
        ValueError,
        "two rows",
    ),
    "table out of order": (
        lambda: EarthOrientation([2.0, 1.0], [0.0] * 2, [0.0] * 2, [0.0] * 2),
        ValueError,
        "increase",
    ),
    "table with a gap": (
        lambda: EarthOrientation([1.0, 2.0], [0.0, np.nan], [0.0] * 2, [0.0] * 2),
        ValueError,
        "x_arcsec",
    ),
}


def test_astropy_tables_without_astropy_say_what_to_install(monkeypatch):
    monkeypatch.setattr(earth_orientation, "_astropy_cache", None)
    for name in [m for m in sys.modules if m == "astropy" or m.startswith("astropy.")]:
        monkeypatch.delitem(sys.modules, name)
    monkeypatch.setitem(sys.modules, "astropy", None)
    with pytest.raises(ImportError, match="pip install astropy"):
        teme_to_itrs(TIMES, R, eop="astropy")


@pytest.mark.parametrize("call, error, message", BAD_CALLS.values(), ids=BAD_CALLS.keys())
def test_bad_input_is_refused_clearly(call, error, message):
    with pytest.raises(error, match=message):
        call()
