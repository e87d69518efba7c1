"""The CSV ephemeris: one row per element set and instant."""

from __future__ import annotations

import csv
from itertools import repeat
from typing import IO

from .propagation import Block
from .time_grid import iso_times

COLUMNS = (
    "name",
    "catalog_number",
    "time_utc",
    "x_m",
    "y_m",
    "z_m",
    "vx_m_s",
    "vy_m_s",
    "vz_m_s",
)


class CsvWriter:
    """Header, then one row per set and instant, times in UTC to the
    millisecond; values print with the shortest digits that read back to
    the same double ('nan': no state)."""

    def __init__(self, out: IO[str]) -> None:
        self._writer = csv.writer(out, lineterminator="\n")

    def begin(self) -> None:
        self._writer.writerow(COLUMNS)

    def write(self, block: Block) -> None:
        element_set = block.job.element_set
        times = [text + "Z" for text in iso_times(block.times, 3)]
        columns = [block.positions_m[:, k].tolist() for k in range(3)] + [
            block.velocities_m_s[:, k].tolist() for k in range(3)
        ]
        self._writer.writerows(
            zip(
                repeat(element_set.name or ""),
                repeat(element_set.catalog_number),
                times,
                *columns,
            )
        )

    def end(self) -> bool:
        """Whether the output is worth keeping: a CSV always is."""
        return True

    def abort(self) -> None:
        """Give up the output (the run failed): nothing to release."""
