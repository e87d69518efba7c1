"""What the frames functions take from their callers: astropy Quantities
converted with their units (or refused), never stripped of them, and the
caller's arrays left as they were."""

from __future__ import annotations

import warnings

import numpy as np
import pytest

from vantorel.frames import (
    EarthOrientation,
    Station,
    itrs_to_geodetic,
    look_angles,
    teme_to_gcrs,
    teme_to_itrs,
)
from vantorel.time import Time

u = pytest.importorskip("astropy.units")

TIMES = Time(["2026-12-21T12:00:00", "2026-12-21T12:01:00"])
R_M = np.array([[6_778_137.0, 12_000.0, -3_000.0], [6_700_000.0, 900_000.0, 400_000.0]])
V_M_S = np.array([[10.0, 7_600.0, 300.0], [-900.0, 7_500.0, 250.0]])


@pytest.fixture(autouse=True)
def _no_table_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield


@pytest.mark.parametrize("transform", [teme_to_itrs, teme_to_gcrs])
@pytest.mark.parametrize(
    ("r", "v"),
    [
        (R_M / 1000.0 * u.km, V_M_S / 1000.0 * u.km / u.s),
        (R_M * u.m, V_M_S * u.m / u.s),
        ((R_M / u.R_earth.to(u.m)) * u.R_earth, V_M_S * 3.6 * u.km / u.hour),
        (R_M / 1000.0 * u.km, V_M_S),  # a Quantity beside a plain array
    ],
)
def test_quantities_are_converted_with_their_units(transform, r, v):
    expected_r, expected_v = transform(TIMES, R_M, V_M_S)
    got_r, got_v = transform(TIMES, r, v)
    assert type(got_r) is np.ndarray and type(got_v) is np.ndarray
    np.testing.assert_allclose(got_r, expected_r, rtol=1e-13, atol=0)
    np.testing.assert_allclose(got_v, expected_v, rtol=1e-13, atol=0)


def test_geodetic_and_look_angles_take_lengths_in_any_unit():
    r_itrs, _ = teme_to_itrs(TIMES, R_M)
    np.testing.assert_allclose(
        itrs_to_geodetic(r_itrs / 1000.0 * u.km), itrs_to_geodetic(r_itrs), rtol=1e-13
    )
    station = (-33.9, 18.4, 0.0)
    expected = look_angles(TIMES, R_M, station, V_M_S)
    got = look_angles(TIMES, R_M / 1000.0 * u.km, station, V_M_S / 1000.0 * u.km / u.s)
    for a, b in zip(got, expected, strict=True):
        np.testing.assert_allclose(a, b, rtol=1e-12)


@pytest.mark.parametrize(
    ("r", "v", "message"),
    [
        (R_M * u.s, None, "r is in s, which is not a length"),
        (R_M * u.dimensionless_unscaled, None, "r is in , which is not a length|r is in"),
        (R_M * u.m, V_M_S * u.km, "v is in km, which is not a speed"),
        (R_M * u.m, V_M_S * u.m / u.s**2, "v is in m / s2, which is not a speed"),
    ],
)
def test_quantities_of_another_kind_are_refused(r, v, message):
    with pytest.raises(TypeError, match=message):
        teme_to_itrs(TIMES, r, v)
    with pytest.raises(TypeError, match=message):
        teme_to_gcrs(TIMES, r, v)


@pytest.mark.parametrize(
    ("given", "expected"),
    [
        ((-33.9 * u.deg, 18.4 * u.deg, 0.2 * u.km), (-33.9, 18.4, 200.0)),
        ((0.5 * u.rad, 18.4, 10.0 * u.m), (28.64788975654116, 18.4, 10.0)),
    ],
)
def test_a_station_takes_angles_and_lengths_in_their_units(given, expected):
    station = Station(*given)
    got = (station.latitude_deg, station.longitude_deg, station.height_m)
    np.testing.assert_allclose(got, expected, rtol=1e-15)


@pytest.mark.parametrize(
    "given", [(33.9, 18.4, 5.0 * u.s), (33.9 * u.m, 18.4, 0.0), (33.9, 18.4, u.Quantity(5.0))]
)
def test_a_station_refuses_quantities_of_another_kind(given):
    with pytest.raises(TypeError, match="Station .* which is not (an angle|a length)"):
        Station(*given)


def test_earth_orientation_keeps_its_own_copy_of_the_columns():
    mjd = np.array([61000.0, 61001.0, 61002.0])
    x = np.array([0.1, 0.11, 0.12])
    y = np.array([0.3, 0.31, 0.32])
    dut = np.array([0.05, 0.049, 0.048])
    table = EarthOrientation(mjd, x, y, dut)
    # The caller's arrays stay writable, and writing them does not reach the
    # table (which is read-only itself).
    for column in (mjd, x, y, dut):
        assert column.flags.writeable
    x[:] = 9.0
    assert table.x_arcsec.tolist() == [0.1, 0.11, 0.12]
    with pytest.raises(ValueError):
        table.x_arcsec[0] = 1.0
