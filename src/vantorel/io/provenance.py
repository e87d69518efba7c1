"""What an ephemeris file says of itself: its frame, the units of its
columns, where its Earth orientation came from, the model and the package
version, for the Parquet schema metadata and the Zarr attributes (shared
by the command-line tool's writers and the cluster's).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

from vantorel._version import __version__

MODEL = "SGP4/SDP4 (WGS-72 constants)"

# The units of every column an ephemeris table may hold.
COLUMN_UNITS = {
    "x_m": "m",
    "y_m": "m",
    "z_m": "m",
    "vx_m_s": "m/s",
    "vy_m_s": "m/s",
    "vz_m_s": "m/s",
    "lat_deg": "degree",
    "lon_deg": "degree",
    "height_m": "m",
}

# The frame of each output frame's values, as a reader would name it.
FRAME_NAMES = {
    "teme": "TEME",
    "itrs": "ITRS",
    "gcrs": "GCRS",
    "geodetic": "WGS-84 geodetic (ITRS)",
}


def eop_source(frame: str, eop: Any) -> str:
    """Where the Earth orientation of a conversion to `frame` came from."""
    if frame == "teme":
        return "not used (TEME needs no Earth orientation)"
    if eop is None:
        return "none (pole at its origin, UT1 = UTC)"
    if isinstance(eop, str):
        return f"{eop} (IERS tables)" if eop == "astropy" else eop
    return type(eop).__name__


def ephemeris_metadata(frame: str, eop: Any, precision: str) -> dict[str, str]:
    """The key-value metadata of an ephemeris in `frame` (teme, itrs, gcrs
    or geodetic): frame, EOP source, model, precision, package version."""
    return {
        "frame": FRAME_NAMES[frame],
        "time_scale": "UTC",
        "eop_source": eop_source(frame, eop),
        "model": MODEL,
        "precision": precision,
        "vantorel_version": __version__,
    }


def ephemeris_schema(pa: Any, value_columns: Sequence[str], metadata: dict[str, str]) -> Any:
    """The Arrow schema of an ephemeris table: the columns naming the set,
    the UTC instant, the values, each value column with its "units", and
    `metadata` (provenance.ephemeris_metadata) as the schema's metadata."""
    return pa.schema(
        [
            ("name", pa.string()),
            ("catalog_number", pa.string()),
            ("object_id", pa.string()),
            ("time_utc", pa.timestamp("us", tz="UTC")),
            *(
                pa.field(column, pa.float64(), metadata={"units": COLUMN_UNITS[column]})
                for column in value_columns
            ),
        ],
        metadata=metadata,
    )
