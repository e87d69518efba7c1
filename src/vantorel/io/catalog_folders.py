"""The output folders of a catalogue written from a cluster's workers:
Parquet, one file per block, and Zarr, one group of (S, N) arrays; each
written whole or not at all (a block's file is renamed into place, the
folder is made beside its target and renamed over it when every block is
written), and only a previous output of this kind is ever replaced.

The Dask layer (`write_catalog`) plans the blocks and runs the tasks; the
tasks call these.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import tempfile
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.io.ephemeris_columns import (
    FRAMES,
    KEY_COLUMNS,
    full_catalog_number,
    set_fields,
    utc_microseconds,
)
from vantorel.io.provenance import COLUMN_UNITS, ephemeris_schema
from vantorel.time.time import Time

FloatArray = npt.NDArray[np.float64]


def write_parquet_part(
    folder: str,
    i: int,
    j: int,
    sets: Sequence[Any],
    times: Time,
    columns: Sequence[FloatArray],
    frame: str,
    metadata: dict[str, str],
) -> int:
    """Writes block (i, j), `sets` over `times` with the frame's value
    `columns` (each (S, N)), as one Parquet file of `folder`; returns its rows."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    s, n = len(sets), times.size

    def each_row(texts: list[str]) -> Any:
        return pa.array(np.repeat(np.array(texts, dtype=object), n), pa.string())

    microseconds = utc_microseconds(times)
    # The columns naming each set (as the tool's CSV and Parquet name it),
    # then the instant and the values.
    fields = [set_fields(element_set) for element_set in sets]
    name_columns = KEY_COLUMNS[:3]
    value_columns = FRAMES[frame].columns
    table = pa.Table.from_arrays(
        [
            *(each_row([f[k] for f in fields]) for k in range(len(name_columns))),
            pa.array(np.tile(microseconds, s), pa.timestamp("us", tz="UTC")),
            *(pa.array(np.ascontiguousarray(column).reshape(-1)) for column in columns),
        ],
        schema=ephemeris_schema(pa, value_columns, metadata),
    )
    # Whole or not at all, also when a worker dies in the middle and the
    # task runs again elsewhere.
    path = os.path.join(folder, f"part.{i:05d}.{j:05d}.parquet")
    partial = f"{path}.{os.getpid()}.partial"
    pq.write_table(table, partial, compression="zstd")
    os.replace(partial, path)
    return s * n


def write_zarr_part(
    folder: str,
    frame: str,
    low: int,
    start: int,
    columns: Sequence[FloatArray],
    status: npt.NDArray[np.uint8],
) -> int:
    """Writes one block, rows from `low` and instants from `start`, into the
    Zarr arrays of `folder` (made by make_zarr_layout); returns its states."""
    import zarr

    group = zarr.open_group(folder, mode="r+")
    rows = slice(low, low + status.shape[0])
    instants = slice(start, start + status.shape[1])
    for name, column in zip(FRAMES[frame].columns, columns):
        group[name][rows, instants] = column
    group["status"][rows, instants] = status
    return int(status.size)


def make_zarr_layout(
    folder: str,
    set_chunks: Sequence[int],
    instant_chunks: Sequence[int],
    sets: Sequence[Any],
    time: Time,
    frame: str,
    metadata: dict[str, str],
) -> None:
    """The arrays of a Zarr output, made on the client before the tasks fill
    them: one (S, N) array per value column and the status, chunked as the
    run, and the names, catalogue numbers and UTC timestamps.

    Laid out as xarray reads it: every array names its dimensions
    (element_set, time_utc), time_utc is the coordinate of its dimension
    (CF units, which xarray decodes to datetime64), the catalogue numbers
    and names are coordinates of the value arrays, each value array has its
    units, and the group's attributes carry `metadata`.
    """
    import zarr

    shape = (sum(set_chunks), sum(instant_chunks))
    block = (max(max(set_chunks, default=1), 1), max(max(instant_chunks, default=1), 1))
    dimensions = ("element_set", "time_utc")
    group = zarr.open_group(folder, mode="w")
    for name in FRAMES[frame].columns:
        array = group.create_array(
            name,
            shape=shape,
            chunks=block,
            dtype="f8",
            fill_value=np.nan,
            dimension_names=dimensions,
        )
        array.attrs.update({"units": COLUMN_UNITS[name], "coordinates": "catalog_number name"})
    status = group.create_array(
        "status", shape=shape, chunks=block, dtype="u1", fill_value=0, dimension_names=dimensions
    )
    status.attrs.update(
        {
            "coordinates": "catalog_number name",
            "long_name": "propagation status (0: a state)",
        }
    )
    group.create_array("time_utc", data=utc_microseconds(time), dimension_names=("time_utc",))
    group["time_utc"].attrs.update(
        {"units": "microseconds since 1970-01-01T00:00:00", "calendar": "proleptic_gregorian"}
    )
    for name, texts in (
        ("catalog_number", [full_catalog_number(s) for s in sets]),
        ("name", [s.name or "" for s in sets]),
    ):
        group.create_array(name, shape=(len(texts),), dtype=str, dimension_names=("element_set",))
        group[name][:] = np.array(texts, dtype=object)
    group.attrs.update(metadata)
    group.attrs["written_by"] = ZARR_MARK


# What write_catalog leaves in its folder, and nothing else: only such a
# folder is ever replaced by a later run.
PARQUET_PART = re.compile(r"part\.\d{5}\.\d{5}\.parquet")
ZARR_MARK = "vantorel write_catalog"
ZARR_ENTRIES = {"zarr.json", "status", "time_utc", "catalog_number", "name"}


def remove_unfinished_parts(folder: str) -> None:
    """Removes what is not a finished part from a folder of Parquet parts:
    the temporary file of an attempt that died mid-write (a worker killed,
    its task run again elsewhere) would make the folder unreadable."""
    for entry in os.listdir(folder):
        if not PARQUET_PART.fullmatch(entry):
            path = os.path.join(folder, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.unlink(path)


def previous_output(target: str) -> bool:
    """True when `target` is a folder holding only what write_catalog
    writes (an empty folder too): one that a new run may replace."""
    if os.path.islink(target) or not os.path.isdir(target) or os.path.ismount(target):
        return False
    entries = set(os.listdir(target))
    if all(PARQUET_PART.fullmatch(entry) for entry in entries):
        return True
    allowed = ZARR_ENTRIES | {column for frame in FRAMES.values() for column in frame.columns}
    if "zarr.json" not in entries or not entries <= allowed:
        return False
    try:
        with open(os.path.join(target, "zarr.json"), encoding="utf-8") as file:
            attributes = json.load(file).get("attributes", {})
    except (OSError, ValueError, AttributeError):
        return False
    return isinstance(attributes, dict) and attributes.get("written_by") == ZARR_MARK


def check_target(target: str) -> None:
    """FileExistsError when `target` exists and is not a previous output of
    write_catalog: nothing else is ever replaced."""
    if os.path.lexists(target) and not previous_output(target):
        raise FileExistsError(
            f"{target} exists and is not an output of write_catalog: it is left as it is "
            "(give a new path, or remove it first)"
        )


def replace_folder(folder: str, target: str) -> None:
    """Renames the finished folder into place, replacing a previous output
    (and only that); the previous one comes back if the rename fails."""
    check_target(target)
    if not os.path.lexists(target):
        os.rename(folder, target)
        return
    old = tempfile.mkdtemp(
        prefix=f".{os.path.basename(target)}.", suffix=".old", dir=os.path.dirname(target)
    )
    os.rmdir(old)
    os.rename(target, old)
    try:
        os.rename(folder, target)
    except BaseException:
        os.rename(old, target)
        raise
    shutil.rmtree(old, ignore_errors=True)
