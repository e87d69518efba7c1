"""States brought back to TEME from the ITRS, the GCRS and EME2000: against
astropy's transforms of the same states, and as exact inverses of the
package's own ways out."""

from __future__ import annotations

from pathlib import Path

import numpy as np
import pytest

from vantorel.frames import teme_to_gcrs, teme_to_itrs, to_teme
from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
from vantorel.time import Time

coordinates = pytest.importorskip("astropy.coordinates", reason="astropy is not installed")
astropy_time = pytest.importorskip("astropy.time")
units = pytest.importorskip("astropy.units")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"

pytestmark = pytest.mark.usefixtures("offline_earth_orientation")


@pytest.fixture(scope="module")
def states():
    """The example sets (low orbits to GEO) over a day every 20 minutes."""
    sets = TLE.from_file(EXAMPLES)
    times = Time("2026-12-22T00:00:00") + np.arange(73) * np.timedelta64(1200, "s")
    r, v, _ = propagate_catalog(times, sets)
    return times, r, v


FRAMES = {
    "ITRS": (teme_to_itrs, to_teme.itrs_to_teme, lambda t: coordinates.ITRS(obstime=t)),
    "GCRS": (teme_to_gcrs, to_teme.gcrs_to_teme, lambda t: coordinates.GCRS(obstime=t)),
    "EME2000": (
        to_teme.teme_to_eme2000,
        to_teme.eme2000_to_teme,
        lambda t: coordinates.PrecessedGeocentric(equinox="J2000", obstime=t),
    ),
}


@pytest.mark.parametrize("frame", FRAMES)
def test_back_to_teme_from_astropy_states(states, frame):
    """astropy takes TEME states to the frame; the way back must return them
    to within a micrometre; velocities to about 1e-11 x |r| m/s, the slow
    turn of precession-nutation that the rotations leave out of velocities
    (as the ways out do: astropy differentiates it)."""
    times, r, v = states
    _, back, astropy_frame = FRAMES[frame]
    obstime = astropy_time.Time(times.jd1, times.jd2, format="jd", scale="utc")
    for index in range(len(r)):
        teme = coordinates.TEME(
            coordinates.CartesianRepresentation(
                r[index].T * units.m,
                differentials=coordinates.CartesianDifferential(v[index].T * units.m / units.s),
            ),
            obstime=obstime,
        )
        moved = teme.transform_to(astropy_frame(obstime)).cartesian
        r_frame = moved.xyz.to_value(units.m).T
        v_frame = moved.differentials["s"].d_xyz.to_value(units.m / units.s).T
        r_teme, v_teme = back(times, r_frame, v_frame, eop="astropy")
        distance_m = np.linalg.norm(r[index], axis=1).max()
        np.testing.assert_allclose(r_teme, r[index], atol=2e-6, rtol=0)
        np.testing.assert_allclose(v_teme, v[index], atol=1.2e-11 * distance_m, rtol=0)


@pytest.mark.parametrize("frame", FRAMES)
def test_out_and_back_is_the_identity(states, frame):
    times, r, v = states
    out, back, _ = FRAMES[frame]
    r_out, v_out = out(times, r, v, eop="astropy")
    r_back, v_back = back(times, r_out, v_out, eop="astropy")
    np.testing.assert_allclose(r_back, r, atol=1e-8 * np.abs(r).max(), rtol=0)
    np.testing.assert_allclose(v_back, v, atol=1e-9 * np.abs(r).max(), rtol=0)
    r_only, v_none = back(times, r_out[0], eop="astropy")
    assert v_none is None
    np.testing.assert_array_equal(r_only, r_back[0])


def test_eme2000_is_the_frame_bias_away_from_the_gcrs(states):
    """The two frames differ by a fixed 23 milliarcseconds or so: some 0.8 m
    at 7,000 km, the same at every instant."""
    times, r, _ = states
    r_gcrs, _ = teme_to_gcrs(times, r[0], eop="astropy")
    r_eme, _ = to_teme.teme_to_eme2000(times, r[0], eop="astropy")
    angle_mas = (
        np.degrees(
            np.linalg.norm(np.cross(r_gcrs, r_eme), axis=1) / np.linalg.norm(r_gcrs, axis=1) ** 2
        )
        * 3.6e6
    )
    assert 5.0 < angle_mas.min() and angle_mas.max() < 25.0


@pytest.mark.parametrize(
    "back", [to_teme.gcrs_to_teme, to_teme.itrs_to_teme, to_teme.eme2000_to_teme]
)
def test_shapes_that_do_not_match_the_instants_are_refused(back):
    times = Time(["2026-12-22T00:00:00", "2026-12-22T00:01:00"])
    with pytest.raises(ValueError, match="N = 2 instants"):
        back(times, np.zeros((3, 3)))
    with pytest.raises(ValueError, match=r"v has shape \(2, 2\)"):
        back(times, np.ones((2, 3)), np.ones((2, 2)))
