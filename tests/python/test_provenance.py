"""Ephemeris files say what they hold: the Parquet schema carries the
frame, the units, the Earth orientation's source, the model and the package
version (the tool's file and the cluster's alike), and a Zarr store opens
in xarray with its dimensions, times, coordinates and units."""

from __future__ import annotations

import os
import warnings

import numpy as np
import pytest

import vantorel
from vantorel.propagators.analytical.sgp4 import TLE, cli, propagate_catalog

pa = pytest.importorskip("pyarrow", reason="vantorel[parquet] is not installed")
import pyarrow.parquet as pq  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
SATELLITES = os.path.join(EXAMPLES, "satellites.tle")


def schema_metadata(path) -> dict[str, str]:
    metadata = pq.read_schema(path).metadata
    return {key.decode(): value.decode() for key, value in metadata.items()}


def field_units(path) -> dict[str, str]:
    schema = pq.read_schema(path)
    return {
        field.name: field.metadata[b"units"].decode()
        for field in schema
        if field.metadata and b"units" in field.metadata
    }


CARTESIAN_UNITS = {c: "m" for c in ("x_m", "y_m", "z_m")} | {
    c: "m/s" for c in ("vx_m_s", "vy_m_s", "vz_m_s")
}


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize(
    "options, frame, eop_source, units",
    [
        ([], "TEME", "not used (TEME needs no Earth orientation)", CARTESIAN_UNITS),
        (["--frame", "itrs"], "ITRS", "none (pole at its origin, UT1 = UTC)", CARTESIAN_UNITS),
        (
            ["--frame", "geodetic", "--precision", "fast"],
            "WGS-84 geodetic (ITRS)",
            "none (pole at its origin, UT1 = UTC)",
            {"lat_deg": "degree", "lon_deg": "degree", "height_m": "m"},
        ),
    ],
)
def test_the_tools_parquet_schema_says_what_it_holds(
    tmp_path, capsys, options, frame, eop_source, units
):
    path = tmp_path / "ephemeris.parquet"
    status = cli.main(
        [SATELLITES, "--duration", "20", "--step", "600", "--format", "parquet", "-o", str(path)]
        + options
    )
    capsys.readouterr()
    assert status == 0
    metadata = schema_metadata(path)
    assert metadata == {
        "frame": frame,
        "time_scale": "UTC",
        "eop_source": eop_source,
        "model": "SGP4/SDP4 (WGS-72 constants)",
        "precision": "fast" if "fast" in options else "exact",
        "vantorel_version": vantorel.__version__,
    }
    assert field_units(path) == units
    # The metadata does not disturb a plain read of the table.
    assert pq.read_table(path).num_rows == 6 * 3


def test_astropy_earth_orientation_is_named(tmp_path, capsys, offline_earth_orientation):
    pytest.importorskip("astropy")
    path = tmp_path / "ephemeris.parquet"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        status = cli.main(
            [
                SATELLITES,
                "--sat",
                "25544",
                "--duration",
                "10",
                "--step",
                "600",
                "--frame",
                "gcrs",
                "--eop",
                "astropy",
                "--format",
                "parquet",
                "-o",
                str(path),
            ]
        )
    capsys.readouterr()
    assert status == 0
    assert schema_metadata(path)["eop_source"] == "astropy (IERS tables)"
    assert schema_metadata(path)["frame"] == "GCRS"


@pytest.fixture(scope="module")
def sets():
    return TLE.from_file(SATELLITES)


@pytest.fixture(scope="module")
def time(sets):
    return sets[0].epoch + np.arange(7) * np.timedelta64(600, "s")


def test_the_clusters_parquet_carries_the_same_schema(sets, time, tmp_path, capsys):
    vdask = pytest.importorskip(
        "vantorel.propagators.analytical.sgp4.dask", reason="vantorel[dask] is not installed"
    )
    pytest.importorskip("dask")
    folder = tmp_path / "parts"
    vdask.write_catalog(time, sets, str(folder), chunks=(3, 7))
    parts = sorted(folder.iterdir())
    assert len(parts) == 2
    tool = tmp_path / "tool.parquet"
    cli.main(
        [SATELLITES, "--duration", "20", "--step", "600", "--format", "parquet", "-o", str(tool)]
    )
    capsys.readouterr()
    for part in parts:
        assert pq.read_schema(part).equals(pq.read_schema(tool), check_metadata=True)


def test_xarray_opens_the_zarr_store(sets, time, tmp_path):
    vdask = pytest.importorskip(
        "vantorel.propagators.analytical.sgp4.dask", reason="vantorel[dask] is not installed"
    )
    pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
    xr = pytest.importorskip("xarray")
    store = tmp_path / "ephemeris.zarr"
    vdask.write_catalog(time, sets, str(store), format="zarr", chunks=(4, 5))
    data = xr.open_zarr(str(store), consolidated=False)

    assert data["x_m"].dims == ("element_set", "time_utc")
    assert dict(data.sizes) == {"element_set": 6, "time_utc": 7}
    assert data["x_m"].attrs["units"] == "m" and data["vz_m_s"].attrs["units"] == "m/s"
    assert data.attrs["frame"] == "TEME"
    assert data.attrs["model"] == "SGP4/SDP4 (WGS-72 constants)"
    assert data.attrs["vantorel_version"] == vantorel.__version__
    # The instants decoded as datetime64, equal to the grid's UTC to the microsecond.
    assert data["time_utc"].dtype.kind == "M"
    expected = np.asarray(time.utc.datetime64).astype("datetime64[us]")
    got = data["time_utc"].values.astype("datetime64[us]")
    assert np.array_equal(got, expected)
    # The catalogue numbers as a coordinate, selecting a set by its number.
    assert list(data["catalog_number"].values) == [s.catalog_number for s in sets]
    iss = data.set_index(element_set="catalog_number").sel(element_set="25544")
    r, _, _ = propagate_catalog(time, sets)
    assert iss["x_m"].values.tobytes() == np.ascontiguousarray(r[0, :, 0]).tobytes()


def test_a_geodetic_zarr_store_names_its_units_and_earth_orientation(sets, time, tmp_path):
    vdask = pytest.importorskip(
        "vantorel.propagators.analytical.sgp4.dask", reason="vantorel[dask] is not installed"
    )
    pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
    xr = pytest.importorskip("xarray")
    store = tmp_path / "geodetic.zarr"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        vdask.write_catalog(time, sets, str(store), format="zarr", frame="geodetic")
    data = xr.open_zarr(str(store), consolidated=False)
    assert data["lat_deg"].attrs["units"] == "degree"
    assert data.attrs["eop_source"] == "none (pole at its origin, UT1 = UTC)"
