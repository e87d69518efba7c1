"""The CSV ephemeris: one row per element set and instant."""

from __future__ import annotations

import csv
from collections.abc import Sequence
from itertools import repeat
from typing import IO

from .inputs import full_catalog_number, object_id
from .output_frame import CARTESIAN_COLUMNS
from .propagation import Block
from .time_grid import iso_times

# The columns that name the set and the instant, before the values.
KEY_COLUMNS = ("name", "catalog_number", "object_id", "time_utc")

# The columns of an ephemeris in a Cartesian frame.
COLUMNS = KEY_COLUMNS + CARTESIAN_COLUMNS


class CsvWriter:
    """Header, then one row per set and instant, times in UTC to the
    millisecond; values print with the shortest digits that read back to
    the same double ('nan': no state)."""

    def __init__(self, out: IO[str], value_columns: Sequence[str] = CARTESIAN_COLUMNS) -> None:
        self._writer = csv.writer(out, lineterminator="\n")
        self._value_columns = tuple(value_columns)

    def begin(self) -> None:
        self._writer.writerow(KEY_COLUMNS + self._value_columns)

    def write(self, block: Block) -> None:
        element_set = block.job.element_set
        times = [text + "Z" for text in iso_times(block.times, 3)]
        columns = [column.tolist() for column in block.columns]
        self._writer.writerows(
            zip(
                repeat(element_set.name or ""),
                repeat(full_catalog_number(element_set)),
                repeat(object_id(element_set) or ""),
                times,
                *columns,
            )
        )

    def end(self) -> bool:
        """Whether the output is worth keeping: a CSV always is."""
        return True

    def abort(self) -> None:
        """Give up the output (the run failed): nothing to release."""
