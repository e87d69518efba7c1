"""Ground stations and look angles against astropy's AltAz frame (no
refraction) for the same ITRS states."""

from __future__ import annotations

import math
from pathlib import Path

import astropy.coordinates as coordinates
import astropy.time as astropy_time
import astropy.units as u
import numpy as np
import pytest

from vantorel.frames import Station, look_angles, teme_to_itrs
from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = {tle.catalog_number: tle for tle in TLE.from_file(EXAMPLES)}

pytestmark = [
    pytest.mark.usefixtures("offline_earth_orientation"),
    # Some environments bundle astropy tables that end before the example
    # epochs; the agreement then holds on the tables' end values.
    pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning"),
]


STATIONS = {
    "mid-latitude": (48.85, 2.35, 35.0),
    "north pole": (90.0, 0.0, 2.0),
    "south pole": (-90.0, 0.0, 2835.0),
    "antimeridian east": (-17.5, 180.0, 10.0),
    "antimeridian west": (64.8, -180.0, 150.0),
}


@pytest.mark.parametrize("number", ["25544", "25485", "41328"])
@pytest.mark.parametrize("place", STATIONS.values(), ids=STATIONS.keys())
def test_look_angles_agree_with_astropy_altaz(place, number):
    tle = SETS[number]
    times = tle.epoch + np.arange(300) * np.timedelta64(288, "s")
    r, v = propagate_tle(times, tle)
    azimuth, elevation, distance, range_rate = look_angles(times, r, place, v, eop="astropy")

    r_itrs, v_itrs = teme_to_itrs(times, r, v, eop="astropy")
    utc = times.utc
    obstime = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc")
    location = coordinates.EarthLocation.from_geodetic(
        place[1] * u.deg, place[0] * u.deg, place[2] * u.m
    )
    # astropy's topocentric ITRS: the same states less the station's place
    # as astropy puts it, seen straight from the station (no aberration).
    station_itrs = location.get_itrs(obstime).cartesian.xyz.to_value(u.m).T
    itrs = coordinates.ITRS(
        coordinates.CartesianRepresentation(
            (r_itrs - station_itrs).T * u.m,
            differentials=coordinates.CartesianDifferential(v_itrs.T * u.m / u.s),
        ),
        obstime=obstime,
        location=location,
    )
    altaz = itrs.transform_to(coordinates.AltAz(obstime=obstime, location=location, pressure=0))

    # The goal is 0.001 degree; from the same ITRS states the angles agree
    # to rounding.
    assert np.abs(elevation - altaz.alt.deg).max() < 1e-9
    # The azimuth is undefined straight overhead.
    turn = (azimuth - altaz.az.deg + 180.0) % 360.0 - 180.0
    assert np.abs(turn[altaz.alt.deg < 89.9]).max() < 1e-9
    assert ((0.0 <= azimuth) & (azimuth < 360.0)).all()
    assert np.abs(distance - altaz.distance.to_value(u.m)).max() < 1e-6
    assert np.abs(range_rate - altaz.radial_velocity.to_value(u.m / u.s)).max() < 1e-5


def test_range_rate_needs_velocities():
    tle = SETS["25544"]
    r, _ = propagate_tle(tle.epoch + np.arange(3) * np.timedelta64(60, "s"), tle)
    times = tle.epoch + np.arange(3) * np.timedelta64(60, "s")
    *_, range_rate = look_angles(times, r, Station(0.0, 0.0, 0.0), eop="astropy")
    assert range_rate is None


BAD_STATIONS = {
    "latitude above 90": ((90.5, 0.0, 0.0), ValueError, "between -90 and 90"),
    "latitude below -90": ((-91.0, 10.0, 0.0), ValueError, "between -90 and 90"),
    "height not a number": ((10.0, 10.0, math.nan), ValueError, "height_m must be finite"),
    "infinite height": ((10.0, 10.0, math.inf), ValueError, "height_m must be finite"),
    "infinite longitude": ((10.0, -math.inf, 0.0), ValueError, "longitude_deg must be finite"),
    "latitude as text": (("north", 10.0, 0.0), TypeError, "latitude_deg must be a number"),
    "two numbers": ((10.0, 10.0), TypeError, "triple"),
}


@pytest.mark.parametrize("place, error, message", BAD_STATIONS.values(), ids=BAD_STATIONS.keys())
def test_bad_stations_are_refused(place, error, message):
    with pytest.raises(error, match=message):
        Station.of(place)
