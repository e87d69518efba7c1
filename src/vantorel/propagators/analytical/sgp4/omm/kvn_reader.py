"""Reading OMM in KVN (keyword = value notation): one message, or several one
after the other, each starting at its CCSDS_OMM_VERS line.

A line is ``KEYWORD = value``, optionally followed by the unit in brackets
(``MEAN_MOTION = 15.49916724 [rev/day]``); COMMENT lines and blank lines are
passed over, as are the start and stop lines of blocks (``COVARIANCE_START``).
"""

from __future__ import annotations

import re
from typing import Any

from .fields import READ, Raw, build

_LINE = re.compile(r"\s*([A-Za-z][A-Za-z0-9_]*)\s*=\s*(.*?)\s*")
_UNIT = re.compile(r"(.*?)\s*\[([^\]]*)\]")
_BLOCK = re.compile(r"\s*[A-Z][A-Z0-9_]*_(?:START|STOP)\s*")

# Keywords whose values are text: a bracket in them is part of the text.
_TEXT_KEYWORDS = frozenset(
    {"OBJECT_NAME", "OBJECT_ID", "ORIGINATOR", "MESSAGE_ID", "COMMENT", "EPOCH", "CREATION_DATE"}
)
_FIRST_KEYWORD = "CCSDS_OMM_VERS"


def read(text: str, source: str) -> list[dict[str, Any]]:
    """The checked field values of every message of a KVN text.

    Raises
    ------
    ValueError
        A line that is not ``KEYWORD = value``, a keyword before the first
        CCSDS_OMM_VERS or given twice in a message, or a refused message
        (see omm_fields.build); the error names the source and line.
    """
    messages: list[dict[str, Any]] = []
    fields: dict[str, Raw] | None = None
    start = 0

    def finish() -> None:
        if fields is not None:
            where = f"message at line {start}"
            messages.append(build(fields, strict_metadata=True, source=source, where=where))

    for number, line in enumerate(text.splitlines(), start=1):
        stripped = line.strip()
        if not stripped or stripped.startswith("COMMENT") or _BLOCK.fullmatch(line):
            continue
        match = _LINE.fullmatch(line)
        if match is None:
            raise ValueError(f"{source}, line {number}: {stripped[:60]!r} is not KEYWORD = value")
        keyword, value = match.groups()
        if keyword == _FIRST_KEYWORD:
            finish()
            fields = {}
            start = number
            continue
        if fields is None:
            raise ValueError(
                f"{source}, line {number}: {keyword} comes before {_FIRST_KEYWORD}, "
                "the first line of a message"
            )
        unit = None
        if keyword not in _TEXT_KEYWORDS:
            with_unit = _UNIT.fullmatch(value)
            if with_unit is not None:
                value, unit = with_unit.groups()
        if keyword in fields and keyword in READ:
            raise ValueError(
                f"{source}, line {number}: {keyword} is given twice in the message at line {start}"
            )
        fields[keyword] = Raw(value, unit, number)
    finish()
    return messages
