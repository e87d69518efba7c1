"""The propagator's TEME output read by a real client: astropy's TEME frame
turned Earth-fixed (ITRS) must put the space station where it flies."""

from __future__ import annotations

from pathlib import Path

import astropy.coordinates as coordinates
import astropy.time as astropy_time
import astropy.units as u
import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"

pytestmark = pytest.mark.usefixtures("offline_earth_orientation")


def test_space_station_height_and_latitude_in_itrs():
    iss = next(tle for tle in TLE.from_file(EXAMPLES) if tle.catalog_number == "25544")
    # A day from the epoch every 2 minutes: 15 orbits, every latitude band.
    times = iss.epoch + np.arange(721) * np.timedelta64(120, "s")
    r, v = propagate_tle(times, iss)
    assert np.isfinite(r).all() and np.isfinite(v).all()

    utc = times.utc
    obstime = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc")
    teme = coordinates.TEME(coordinates.CartesianRepresentation(r.T * u.m), obstime=obstime)
    itrs = teme.transform_to(coordinates.ITRS(obstime=obstime))

    # Geodetic height above the WGS-84 ellipsoid.
    height_km = itrs.earth_location.height.to_value(u.km)
    assert 350.0 < height_km.min() and height_km.max() < 450.0

    # Geocentric latitude never exceeds the inclination (up to its short-period
    # wobble), and over a day the orbit comes close to it on both sides.
    x, y, z = itrs.cartesian.xyz.to_value(u.m)
    latitude_deg = np.degrees(np.arctan2(z, np.hypot(x, y)))
    inclination_deg = iss.inclination_deg
    assert np.abs(latitude_deg).max() <= inclination_deg + 0.1
    assert latitude_deg.max() > inclination_deg - 1.0
    assert latitude_deg.min() < -(inclination_deg - 1.0)
