"""OMM sets in the catalogue: the OMM of a TLE propagates bit for bit as the
TLE, mixed with TLEs in one call; an OMM written with a TLE's digits agrees
with the TLE within |v| * 0.5 us + 1 mm over +-30 days; a nine-digit set,
which no TLE can hold, propagates."""

import datetime
import os
from fractions import Fraction

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    OMM,
    TLE,
    Status,
    propagate,
    propagate_catalog,
)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
EXAMPLE_TLES = TLE.from_file(os.path.join(EXAMPLES, "satellites.tle"))

# A set that decays within days: its rows reach the model's statuses 1 and 6.
DECAYING = TLE(
    "1 99001U 26001A   26355.50000000  .01500000  00000-0  50000-2 0  9997",
    "2 99001  51.6000  10.0000 0500000  90.0000  10.0000 16.30000000  1000",
)
# Every six hours over +-30 days, and a few instants off that grid.
MINUTES = np.concatenate([np.arange(-43200.0, 43200.1, 360.0), [0.0, 1e-3, 12345.678, -1.5]])


def _grid(tle):
    return tle.epoch + (MINUTES * 60e9).astype("timedelta64[ns]")


@pytest.mark.parametrize("precision", ["exact", "fast"])
@pytest.mark.parametrize("tle", [*EXAMPLE_TLES, DECAYING], ids=lambda tle: tle.catalog_number)
def test_omm_of_a_tle_propagates_bit_for_bit(tle, precision):
    omm = OMM.from_tle(tle)
    for time in (MINUTES, _grid(tle)):
        r, v, status = propagate_catalog(time, [tle, omm, tle], precision=precision)
        np.testing.assert_array_equal(r[1], r[0], strict=True)
        np.testing.assert_array_equal(v[1], v[0], strict=True)
        np.testing.assert_array_equal(status[1], status[0], strict=True)
        one = propagate(time, omm, precision=precision)
        np.testing.assert_array_equal(one[0], r[0], strict=True)
    if tle is DECAYING:
        assert {Status.OK, Status.MEAN_ELEMENTS, Status.DECAYED} <= set(status[0].tolist())


def _epoch_minutes(text):
    """Minutes since 2026-01-01T00:00 of an epoch's ISO text, exactly."""
    day, _, clock = text.partition("T")
    days = datetime.date.fromisoformat(day).toordinal() - datetime.date(2026, 1, 1).toordinal()
    hours, minutes, seconds = clock.split(":")
    return Fraction(days * 1440 + int(hours) * 60 + int(minutes)) + Fraction(seconds) / 60


def _tle_epoch_minutes(tle):
    return (Fraction(tle.line1[20:32]) - 1) * 1440


@pytest.mark.parametrize("encoding", ["xml", "kvn", "json", "csv"])
def test_omm_with_a_tles_digits_agrees_with_the_tle(encoding):
    sets = OMM.from_file(os.path.join(EXAMPLES, f"satellites_omm.{encoding}"))[:-1]
    for omm, tle in zip(sets, EXAMPLE_TLES, strict=True):
        # The same instants, given as minutes since each set's own epoch
        # (the OMM's epoch from its text, to the microsecond).
        offset = _epoch_minutes(omm._epoch_text) - _tle_epoch_minutes(tle)
        omm_minutes = np.array([float(Fraction(m) - offset) for m in MINUTES.tolist()])
        r_tle, v_tle, s_tle = propagate(MINUTES, tle)
        r_omm, _, s_omm = propagate(omm_minutes, omm)
        np.testing.assert_array_equal(s_omm, s_tle)
        speed = np.linalg.norm(v_tle, axis=1)
        distance = np.linalg.norm(r_omm - r_tle, axis=1)
        assert np.all(distance <= speed * 0.5e-6 + 1e-3), tle.name
        # And through a Time of the TLE's instants.
        r_time, _, _ = propagate(_grid(tle), omm)
        distance = np.linalg.norm(r_time - propagate(_grid(tle), tle)[0], axis=1)
        assert np.all(distance <= speed * 0.5e-6 + 1e-3), tle.name


def test_an_epoch_half_a_microsecond_off_stays_within_the_bound():
    # The ISS at 7.7 km/s: 0.4 us is 3 mm, inside |v| * 0.5 us + 1 mm.
    iss = EXAMPLE_TLES[0]
    omm = OMM.from_tle(iss)
    shifted = OMM(
        **{
            name: getattr(omm, name)
            for name in ("mean_motion", "eccentricity", "inclination", "ra_of_asc_node",
                         "arg_of_pericenter", "mean_anomaly", "norad_cat_id", "bstar",
                         "mean_motion_dot", "mean_motion_ddot")
        },
        epoch="2026-12-21T12:25:40.1041924",
    )  # fmt: skip
    offset = Fraction("0.0000004") / 60
    r_tle, v_tle, _ = propagate(MINUTES, iss)
    speed = np.linalg.norm(v_tle, axis=1)
    # At the TLE's instants the later epoch's elements are |v| * 0.4 us behind.
    at_instants = np.array([float(Fraction(m) - offset) for m in MINUTES.tolist()])
    moved = np.linalg.norm(propagate(at_instants, shifted)[0] - r_tle, axis=1)
    assert np.all(moved <= speed * 0.5e-6 + 1e-3)
    np.testing.assert_allclose(moved, speed * 0.4e-6, rtol=0.05)
    # At the same minutes since each epoch a near-Earth orbit is the same.
    same = np.linalg.norm(propagate(MINUTES, shifted)[0] - r_tle, axis=1)
    assert np.all(same <= 1e-6)


def test_a_nine_digit_set_propagates():
    *_, leo = OMM.from_file(os.path.join(EXAMPLES, "satellites_omm.json"))
    assert leo.norad_cat_id == 271234567
    r, v, status = propagate(np.arange(0.0, 1440.0, 10.0), leo)
    assert np.all(status == Status.OK)
    # A near-circular orbit of 15.064 rev/day: a = 6,929 km, speed by vis-viva.
    radius = np.linalg.norm(r, axis=1)
    speed = np.linalg.norm(v, axis=1)
    mu = 398600.8e9
    a = (mu / (15.06398211 * 2 * np.pi / 86400) ** 2) ** (1 / 3)
    assert np.all(np.abs(radius - a) < 25e3)
    np.testing.assert_allclose(speed, np.sqrt(mu * (2 / radius - 1 / a)), rtol=2e-3)


def test_passes_of_the_omm_of_a_tle_are_the_tles():
    frames = pytest.importorskip("vantorel.frames")
    iss = EXAMPLE_TLES[0]
    station = frames.Station(48.1, 11.6, 500.0)
    stop = iss.epoch + np.timedelta64(1, "D")
    expected = frames.passes(iss, station, iss.epoch, stop)
    assert len(expected) >= 3
    got = frames.passes(OMM.from_tle(iss), station, iss.epoch, stop)
    assert [(p.rise.jd, p.set.jd, p.max_elevation_deg) for p in got] == [
        (p.rise.jd, p.set.jd, p.max_elevation_deg) for p in expected
    ]


class _BrokenOMM(OMM):
    @property
    def _mean_element_set(self):
        return (2026, 355.5)


def test_an_omm_that_gives_no_mean_elements_is_refused():
    broken = _BrokenOMM.from_tle(EXAMPLE_TLES[0])
    with pytest.raises(TypeError, match=r"_BrokenOMM._mean_element_set is not a tuple of 13"):
        propagate_catalog(MINUTES, [EXAMPLE_TLES[0], broken])
