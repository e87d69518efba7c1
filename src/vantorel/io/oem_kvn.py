"""Reading the keyword-value (KVN) form of a CCSDS Orbit Ephemeris Message
into its parts, as texts and numbers with the line each came from.

A message is a header (CCSDS_OEM_VERS first, then CREATION_DATE,
ORIGINATOR, ...), then segments: META_START, ``KEYWORD = value`` lines,
META_STOP, data lines ``EPOCH X Y Z X_DOT Y_DOT Z_DOT [X_DDOT Y_DDOT
Z_DDOT]`` and an optional COVARIANCE_START ... COVARIANCE_STOP block of
EPOCH, COV_REF_FRAME and the lower triangle of a 6 x 6 matrix, row by row.
COMMENT lines and blank lines may come between.

The checks here are of the layout; the values are checked by `oem`.
"""

from __future__ import annotations

import re

from .oem_parts import MessageParts, RawCovariance, RawSegment, Value, refuse

_KEYWORD_LINE = re.compile(r"([A-Z][A-Z0-9_]*)\s*=\s*(.*?)\s*")
_NUMBER = r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d{1,3})?"
_NUMBERS = re.compile(rf"{_NUMBER}(?:\s+{_NUMBER})*")
# An epoch then six or nine numbers.
_DATA_LINE = re.compile(rf"(\S+)\s+({_NUMBER}(?:\s+{_NUMBER}){{5}}(?:(?:\s+{_NUMBER}){{3}})?)")

_FIRST_KEYWORD = "CCSDS_OEM_VERS"


def _keyword_value(line: str, number: int, source: str) -> tuple[str, str]:
    match = _KEYWORD_LINE.fullmatch(line)
    if match is None:
        refuse(source, number, f"{line[:60]!r} is not KEYWORD = value")
    keyword, value = match.groups()
    return keyword, value


def _put(
    fields: dict[str, Value], keyword: str, value: str, number: int, source: str, where: str
) -> None:
    if keyword in fields:
        refuse(source, number, f"{keyword} is given twice in the {where}")
    fields[keyword] = Value(value, number)


def read(lines: list[str], source: str) -> MessageParts:
    """The header, segments and covariances of a KVN message.

    `lines` are the message's lines without their ends (control characters
    already refused). Raises ValueError naming the source and line.
    """
    header: dict[str, Value] = {}
    segments: list[RawSegment] = []
    # Where the reading is: "start", "header", "meta", "data", "covariance".
    state = "start"
    segment: RawSegment | None = None
    covariance: RawCovariance | None = None
    version = Value("", 0)

    def end_covariance(number: int) -> None:
        nonlocal covariance
        if covariance is None:
            return
        if covariance.rows_read != 6:
            refuse(
                source,
                number,
                f"the covariance at line {covariance.line} has {covariance.rows_read} of its "
                "6 rows (the lower triangle: 1, 2, ... 6 numbers a row)",
            )
        assert segment is not None
        segment.covariances.append(covariance)
        covariance = None

    for number, raw_line in enumerate(lines, start=1):
        line = raw_line.strip()
        if not line or line == "COMMENT" or line.startswith("COMMENT "):
            if line.startswith("COMMENT") and segment is not None and state == "data":
                segment.comments.append(line[8:].strip())
            continue
        if state == "start":
            keyword, value = _keyword_value(line, number, source)
            if keyword != _FIRST_KEYWORD:
                refuse(source, number, f"an OEM starts with {_FIRST_KEYWORD}, not {keyword}")
            version = Value(value, number)
            state = "header"
            continue
        if line == "META_START":
            if state == "meta":
                refuse(source, number, "META_START inside a metadata block")
            if state == "covariance":
                refuse(source, number, "META_START inside a covariance block")
            segment = RawSegment(line=number)
            segments.append(segment)
            state = "meta"
            continue
        if state == "header":
            keyword, value = _keyword_value(line, number, source)
            _put(header, keyword, value, number, source, "header")
            continue
        assert segment is not None
        if state == "after_covariance":
            refuse(
                source, number, f"{line[:60]!r} after COVARIANCE_STOP: only META_START may follow"
            )
        if state == "meta":
            if line == "META_STOP":
                state = "data"
                continue
            keyword, value = _keyword_value(line, number, source)
            _put(
                segment.metadata, keyword, value, number, source, f"segment at line {segment.line}"
            )
            continue
        if state == "data":
            if line == "COVARIANCE_START":
                state = "covariance"
                continue
            match = _DATA_LINE.fullmatch(line)
            if match is None:
                what = line.split()[0] if line.split() else line
                if what in ("META_STOP", "COVARIANCE_STOP"):
                    refuse(source, number, f"{what} without its start")
                refuse(
                    source,
                    number,
                    f"{line[:60]!r} is not a state (an epoch and six or nine numbers, "
                    "km, km/s, km/s**2)",
                )
            epoch, numbers = match.groups()
            segment.epochs.append(Value(epoch, number))
            segment.numbers.append(numbers)
            continue
        # In a covariance block.
        if line == "COVARIANCE_STOP":
            end_covariance(number)
            state = "after_covariance"
            continue
        if "=" in line:
            keyword, value = _keyword_value(line, number, source)
            if keyword == "EPOCH":
                end_covariance(number)
                covariance = RawCovariance(epoch=Value(value, number), line=number)
            elif keyword == "COV_REF_FRAME":
                if covariance is None or covariance.rows_read:
                    refuse(source, number, "COV_REF_FRAME comes after a covariance's EPOCH")
                covariance.ref_frame = Value(value, number)
            else:
                refuse(source, number, f"{keyword} is not a covariance keyword")
            continue
        if covariance is None:
            refuse(source, number, "covariance numbers before the covariance's EPOCH")
        if _NUMBERS.fullmatch(line) is None:
            refuse(source, number, f"{line[:60]!r} is not a row of the covariance matrix")
        row = line.split()
        if covariance.rows_read >= 6 or len(row) != covariance.rows_read + 1:
            refuse(
                source,
                number,
                f"row {covariance.rows_read + 1} of the covariance at line {covariance.line} "
                f"must have {covariance.rows_read + 1} numbers, not {len(row)}",
            )
        covariance.values.extend(row)
        covariance.rows_read += 1
    if state == "start":
        refuse(source, None, "empty: no CCSDS_OEM_VERS line")
    if state == "meta":
        assert segment is not None
        refuse(source, None, f"the metadata block at line {segment.line} has no META_STOP")
    if state == "covariance":
        refuse(source, None, "a covariance block has no COVARIANCE_STOP")
    return MessageParts(version, header, segments)
