"""Reading OMM in CSV: a header row naming the keywords, then one row per
element set; an empty cell counts as not given."""

from __future__ import annotations

import csv
from typing import Any

from .fields import Raw, build


def read(text: str, source: str) -> list[dict[str, Any]]:
    """The checked field values of every row of a CSV text.

    Raises
    ------
    ValueError
        A header naming a column twice, a row with another number of cells
        than the header, or a refused row (see omm_fields.build); the error
        names the source and line.
    """
    reader = csv.reader(text.splitlines())
    header = next(reader, None)
    if header is None:
        return []
    names = [name.strip() for name in header]
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        raise ValueError(f"{source}, line 1: the header names {', '.join(repeated)} twice")
    messages = []
    for row in reader:
        if not any(cell.strip() for cell in row):
            continue
        line = reader.line_num
        if len(row) != len(names):
            raise ValueError(
                f"{source}, line {line}: {len(row)} cells, the header names {len(names)}"
            )
        fields = {name: Raw(cell, None, line) for name, cell in zip(names, row) if cell.strip()}
        messages.append(build(fields, strict_metadata=False, source=source, where=f"line {line}"))
    return messages
