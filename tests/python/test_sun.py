"""The Sun and the Moon against astropy, and the Earth's shadow against a
brute-force count of the Sun's disc that the Earth hides."""

from __future__ import annotations

import numpy as np
import pytest

from vantorel.frames import (
    Station,
    illumination,
    moon_gcrs,
    sun_elevation_deg,
    sun_gcrs,
    sun_teme,
    sunlit,
)
from vantorel.frames.sun import EARTH_RADIUS_M, SUN_RADIUS_M, shadow_fraction
from vantorel.time import Time

astropy_time = pytest.importorskip("astropy.time")
coordinates = pytest.importorskip("astropy.coordinates")
units = pytest.importorskip("astropy.units")

AU = 149_597_870_700.0
# Instants over eight decades, a leap second's day among them.
INSTANTS = [
    "1985-03-01T06:00:00",
    "2005-12-31T23:59:59",
    "2016-06-21T12:00:00",
    "2026-12-22T00:00:00",
    "2026-03-20T14:46:00",
    "2049-09-10T18:30:00",
]


def angle_arcsec(a, b):
    cos = np.sum(a * b, axis=-1) / (np.linalg.norm(a, axis=-1) * np.linalg.norm(b, axis=-1))
    sin = np.linalg.norm(np.cross(a, b), axis=-1) / (
        np.linalg.norm(a, axis=-1) * np.linalg.norm(b, axis=-1)
    )
    return np.degrees(np.arctan2(sin, cos)) * 3600.0


@pytest.fixture(scope="module")
def times():
    return Time(INSTANTS, format="isot", scale="utc")


@pytest.fixture(scope="module")
def astropy_times():
    return astropy_time.Time(INSTANTS, format="isot", scale="utc")


@pytest.mark.usefixtures("offline_earth_orientation")
@pytest.mark.filterwarnings("ignore")
def test_the_sun_is_where_astropy_puts_it(times, astropy_times):
    reference = coordinates.get_sun(astropy_times)
    gcrs = reference.cartesian.xyz.to_value(units.m).T
    assert np.max(angle_arcsec(sun_gcrs(times), gcrs)) < 0.01
    assert (
        np.max(np.abs(np.linalg.norm(sun_gcrs(times), axis=1) - np.linalg.norm(gcrs, axis=1)))
        < 10.0
    )
    # In the propagators' frame, against astropy's TEME.
    teme = reference.transform_to(coordinates.TEME(obstime=astropy_times))
    assert np.max(angle_arcsec(sun_teme(times), teme.cartesian.xyz.to_value(units.m).T)) < 0.01


@pytest.mark.filterwarnings("ignore")
def test_the_moon_is_where_astropy_puts_it(times, astropy_times):
    reference = coordinates.get_body("moon", astropy_times).cartesian.xyz.to_value(units.m).T
    mine = moon_gcrs(times)
    # Two lunar series: a few arcseconds, some tens of km apart.
    assert np.max(angle_arcsec(mine, reference)) < 5.0
    assert np.max(np.abs(np.linalg.norm(mine, axis=1) - np.linalg.norm(reference, axis=1))) < 1e5


@pytest.mark.usefixtures("offline_earth_orientation")
@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize(
    "station", [(48.85, 2.35, 35.0), (-33.9, 18.4, 0.0), (78.2, 15.6, 500.0), (0.0, -180.0, 0.0)]
)
def test_the_suns_elevation_is_astropys(times, astropy_times, station):
    location = coordinates.EarthLocation.from_geodetic(
        station[1] * units.deg, station[0] * units.deg, station[2] * units.m
    )
    frame = coordinates.AltAz(obstime=astropy_times, location=location, pressure=0.0)
    reference = coordinates.get_sun(astropy_times).transform_to(frame).alt.deg
    got = sun_elevation_deg(times, Station(*station), eop="astropy")
    # astropy adds the diurnal aberration (0.3") and sees from the station.
    assert np.max(np.abs(got - reference)) * 3600.0 < 2.0


def brute_force_illumination(r, sun, points=200):
    """The part of the Sun's disc (a flat disc across the line of sight)
    whose straight line to the satellite misses the Earth's sphere."""
    line = sun - r
    distance = np.linalg.norm(line)
    axis = line / distance
    e1 = np.cross(axis, [0.0, 0.0, 1.0])
    if np.linalg.norm(e1) < 1e-6:
        e1 = np.cross(axis, [0.0, 1.0, 0.0])
    e1 /= np.linalg.norm(e1)
    e2 = np.cross(axis, e1)
    u, v = np.meshgrid(np.linspace(-1, 1, points), np.linspace(-1, 1, points))
    inside = u * u + v * v <= 1.0
    targets = sun + SUN_RADIUS_M * (u[inside, None] * e1 + v[inside, None] * e2)
    d = targets - r
    d /= np.linalg.norm(d, axis=1, keepdims=True)
    # The closest approach of each ray to the Earth's centre, ahead of the satellite.
    along = -(d @ r)
    closest = np.linalg.norm(r + along[:, None] * d, axis=1)
    blocked = (along > 0.0) & (closest < EARTH_RADIUS_M)
    return 1.0 - blocked.mean()


SUN = np.array([AU, 0.0, 0.0])
# Satellites behind the Earth at 7000 km and at GEO, across the shadow's edge.
SHADOW_CASES = {
    "LEO in full sunlight, in front": ([7.0e6, 0.0, 0.0], 1.0),
    "LEO deep in the umbra": ([-7.0e6, 0.0, 0.0], 0.0),
    "LEO in the penumbra, inner": ([-7.0e6, 6.37e6, 0.0], None),
    "LEO in the penumbra, outer": ([-7.0e6, 6.40e6, 0.0], None),
    "LEO just outside the penumbra": ([-7.0e6, 6.44e6, 0.0], 1.0),
    "GEO in the penumbra": ([-4.2164e7, 0.0, 6.20e6], None),
    "GEO in the umbra": ([-4.2164e7, 0.0, 5.9e6], 0.0),
}


@pytest.mark.parametrize("r, expected", SHADOW_CASES.values(), ids=SHADOW_CASES.keys())
def test_the_conical_shadow_is_the_hidden_part_of_the_suns_disc(r, expected):
    r = np.array(r)
    got = shadow_fraction(r[None, :], SUN[None, :], "conical")[0]
    reference = brute_force_illumination(r, SUN)
    assert got == pytest.approx(reference, abs=0.01)
    if expected is not None:
        assert got == expected
    else:
        assert 0.0 < got < 1.0


@pytest.mark.parametrize(
    "r, lit",
    [
        ([7.0e6, 6.0e6, 0.0], True),  # sunward side
        ([-7.0e6, 6.3e6, 0.0], False),  # inside the cylinder
        ([-7.0e6, 6.4e6, 0.0], True),  # outside it, though in the conical penumbra
        ([-4.0e8, 0.0, 6.0e6], False),  # far behind: a cylinder has no end
        ([0.0, 6.3e6, 0.0], True),  # abreast of the Earth
    ],
)
def test_the_cylindrical_shadow(r, lit):
    assert shadow_fraction(np.array([r]), SUN[None, :], "cylindrical")[0] == float(lit)


@pytest.mark.parametrize(
    "index, umbra_share",
    [
        # The space station's orbit lies 74 degrees off the Sun's direction
        # that day (beta angle): in sunlight all along.
        (0, (0.0, 0.0)),
        # NOAA 20's sun-synchronous orbit (beta 24 degrees): a third in shadow.
        (1, (0.30, 0.35)),
    ],
    ids=["ISS, beta -74 deg", "NOAA 20, beta 24 deg"],
)
def test_the_shadow_of_states_over_half_a_day(index, umbra_share):
    """Half a day every second: the conical umbra lies inside the cylinder's
    shadow, and the two differ only within the penumbra, a few seconds at
    each of the day's shadow edges."""
    from pathlib import Path

    from vantorel.propagators.analytical.sgp4 import TLE, propagate

    examples = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
    tle = TLE.from_file(examples)[index]
    seconds = np.arange(0, 43200, 1)
    time = tle.epoch + seconds * np.timedelta64(1, "s")
    r, _, _ = propagate(seconds / 60.0, tle)
    conical = illumination(time, r)
    cylinder_lit = sunlit(time, r, shadow="cylindrical")
    umbra = conical == 0.0
    penumbra = (conical > 0.0) & (conical < 1.0)
    assert umbra_share[0] <= umbra.mean() <= umbra_share[1]
    assert not (umbra & cylinder_lit).any()
    assert not (~cylinder_lit & (conical == 1.0)).any()
    edges = np.count_nonzero(np.diff(cylinder_lit.astype(int)))
    assert penumbra.sum() <= 12 * edges
    assert (sunlit(time, r) == (conical > 0.0)).all()


def test_rows_without_a_state_and_bad_calls():
    time = Time(["2026-12-22T00:00:00", "2026-12-22T00:01:00"], format="isot", scale="utc")
    r = np.array([[7.0e6, 0.0, 0.0], [np.nan, np.nan, np.nan]])
    fraction = illumination(time, r)
    assert np.isnan(fraction[1]) and not np.isnan(fraction[0])
    assert list(sunlit(time, r)) == [bool(fraction[0] > 0), False]
    with pytest.raises(ValueError, match="shadow must be one of"):
        illumination(time, r, shadow="flat")
    with pytest.raises(ValueError, match="N = 2 instants"):
        illumination(time, r[:1])
    with pytest.raises(TypeError, match="time must be"):
        sun_gcrs("2026-12-22")
