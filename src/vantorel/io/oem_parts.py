"""The parts of an Orbit Ephemeris Message as its readers find them: texts
with the line (or element) they came from, before their values are
checked."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import NoReturn


@dataclass
class Value:
    text: str
    line: int


@dataclass
class RawCovariance:
    epoch: Value
    line: int
    ref_frame: Value | None = None
    # The 21 numbers of the lower triangle, row by row, as texts.
    values: list[str] = field(default_factory=list)
    rows_read: int = 0


@dataclass
class RawSegment:
    line: int
    metadata: dict[str, Value] = field(default_factory=dict)
    epochs: list[Value] = field(default_factory=list)
    # Per state: its six or nine numbers as one text, split by white space.
    numbers: list[str] = field(default_factory=list)
    covariances: list[RawCovariance] = field(default_factory=list)
    comments: list[str] = field(default_factory=list)


@dataclass
class MessageParts:
    version: Value
    header: dict[str, Value]
    segments: list[RawSegment]


def refuse(source: str, line: int | None, reason: str) -> NoReturn:
    """Raises the one-line ValueError of a refused message."""
    where = source if line is None else f"{source}, line {line}"
    raise ValueError(f"{where}: {reason}")
