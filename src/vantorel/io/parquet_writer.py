"""The Parquet ephemeris: the CSV's columns, one row per element set and
instant, written a row group per block.

Needs pyarrow (the optional extra vantorel[parquet]).  Times are UTC
timestamps to the microsecond; the catalogue number is text, as in the
element sets; a row without a state has NaN values.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import IO, Any

import numpy as np

from vantorel.io.ephemeris_columns import (
    CARTESIAN_COLUMNS,
    EphemerisBlock,
    set_fields,
    utc_microseconds,
)
from vantorel.io.errors import UsageError
from vantorel.io.provenance import ephemeris_schema

EXTRA_HINT = "pip install 'vantorel[parquet]'"


def _pyarrow() -> tuple[Any, Any]:
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError:
        raise UsageError(
            f"--format parquet needs pyarrow, which is not installed: {EXTRA_HINT}"
        ) from None
    return pyarrow, pyarrow.parquet


def check_available() -> None:
    """UsageError naming the extra when pyarrow is missing."""
    _pyarrow()


class ParquetWriter:
    def __init__(
        self,
        out: IO[bytes],
        value_columns: Sequence[str] = CARTESIAN_COLUMNS,
        metadata: dict[str, str] | None = None,
    ) -> None:
        pa, pq = _pyarrow()
        self._pa = pa
        self._schema = ephemeris_schema(pa, value_columns, metadata or {})
        self._writer = pq.ParquetWriter(out, self._schema, compression="zstd")

    def begin(self) -> None:
        pass

    def write(self, block: EphemerisBlock) -> None:
        pa = self._pa
        rows = len(block.status)
        element_set = block.job.element_set
        columns = [
            *(pa.array([text] * rows, pa.string()) for text in set_fields(element_set)),
            pa.array(utc_microseconds(block.times), pa.timestamp("us", tz="UTC")),
        ]
        columns.extend(pa.array(np.ascontiguousarray(column)) for column in block.columns)
        self._writer.write_table(pa.Table.from_arrays(columns, schema=self._schema))

    def end(self) -> bool:
        """Write the file's footer; a Parquet file is always worth keeping."""
        self._writer.close()
        return True

    def abort(self) -> None:
        """Give up the file: no footer, nothing more written."""
        try:
            self._writer.close()
        except Exception:  # noqa: BLE001 - the run is failing already
            pass
