"""The CSV ephemeris: one row per element set and instant."""

from __future__ import annotations

import csv
import io
from collections.abc import Sequence
from typing import IO

from vantorel.io.ephemeris_columns import (
    CARTESIAN_COLUMNS,
    KEY_COLUMNS,
    EphemerisBlock,
    iso_times,
    set_fields,
)

# The columns of an ephemeris in a Cartesian frame.
COLUMNS = KEY_COLUMNS + CARTESIAN_COLUMNS


def _csv_fields(fields: Sequence[str]) -> str:
    """One CSV line of text fields (quoted where they need it), no line end."""
    text = io.StringIO()
    csv.writer(text, lineterminator="").writerow(fields)
    return text.getvalue()


class CsvWriter:
    """Header, then one row per set and instant, times in UTC to the
    millisecond; values print with the shortest digits that read back to
    the same double ('nan': no state)."""

    def __init__(self, out: IO[str], value_columns: Sequence[str] = CARTESIAN_COLUMNS) -> None:
        self._out = out
        self._value_columns = tuple(value_columns)

    def begin(self) -> None:
        self._out.write(_csv_fields(KEY_COLUMNS + self._value_columns) + "\n")

    def write(self, block: EphemerisBlock) -> None:
        element_set = block.job.element_set
        # The fields naming the set, quoted as CSV wants, are the same on
        # every row; times and numbers never need quoting.
        prefix = _csv_fields(set_fields(element_set)) + ","
        times = [text + "Z" for text in iso_times(block.times, 3)]
        values = [list(map(repr, column.tolist())) for column in block.columns]
        self._out.write("".join([prefix + ",".join(row) + "\n" for row in zip(times, *values)]))

    def end(self) -> bool:
        """Whether the output is worth keeping: a CSV always is."""
        return True

    def abort(self) -> None:
        """Give up the output (the run failed): nothing to release."""
