"""Telling the encoding of an OMM text from its content, and reading it with
the reader of that encoding."""

from __future__ import annotations

import codecs
import re
from typing import Any

from .. import omm_text
from . import csv_reader as omm_csv
from . import json_reader as omm_json
from . import kvn_reader as omm_kvn
from . import xml_reader as omm_xml
from .fields import KEYWORDS, leap_second_days

FORMATS = ("xml", "kvn", "json", "csv")

_KVN_LINE = re.compile(r"\s*(?:[A-Z][A-Z0-9_]*\s*=|COMMENT\b)")
_UTF16_32 = (
    (codecs.BOM_UTF32_LE, "UTF-32"),
    (codecs.BOM_UTF32_BE, "UTF-32"),
    (codecs.BOM_UTF16_LE, "UTF-16"),
    (codecs.BOM_UTF16_BE, "UTF-16"),
)


def _first_line(text: str) -> str:
    for line in text.splitlines():
        if line.strip():
            return line
    return ""


def detect_format(text: str) -> str | None:
    """The encoding of an OMM text ("xml", "kvn", "json" or "csv"), or None
    when the text is none of them (a TLE text, for one).

    XML starts with "<", JSON with "[" or "{", KVN with a ``KEYWORD = value``
    (or a COMMENT) line and has a CCSDS_OMM_VERS line, and CSV starts with a
    header row naming OMM keywords.
    """
    body = text.lstrip("\ufeff \t\r\n")
    if body.startswith("<"):
        return "xml"
    if body.startswith(("[", "{")):
        return "json"
    line = _first_line(body)
    if _KVN_LINE.match(line) and "CCSDS_OMM_VERS" in body:
        return "kvn"
    if "," in line:
        names = {cell.strip().strip('"') for cell in line.split(",")}
        if "EPOCH" in names and names & set(KEYWORDS) - {"EPOCH"}:
            return "csv"
    return None


def _decode(data: bytes, source: str) -> str:
    for bom, name in _UTF16_32:
        if data.startswith(bom):
            raise ValueError(f"{source}: the text is {name}; OMM texts are read as UTF-8")
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise ValueError(
            f"{source}: the text is not UTF-8 (byte {error.start}: {error.reason})"
        ) from None


def read_text(data: str | bytes, *, format: str | None, source: str) -> list[dict[str, Any]]:
    """The checked field values of every message of a text, in its order.

    Parameters
    ----------
    data : str or bytes
        The text; bytes of XML are decoded as the document declares, other
        bytes as UTF-8 (a byte-order mark is dropped; UTF-16 is refused).
    format : {"xml", "kvn", "json", "csv"} or None
        The encoding, or None to tell it from the content.
    source : str
        The file name or a description, for messages.
    """
    payload, format = _prepare(data, format, source)
    return _read_prepared(payload, format, source)


def _prepare(data: str | bytes, format: str | None, source: str) -> tuple[str | bytes, str]:
    """The text to read (bytes only for XML, which declares its encoding)
    and its encoding."""
    if format is not None and format not in FORMATS:
        raise ValueError(f"format {format!r} is not one of {', '.join(FORMATS)}")
    if isinstance(data, bytes):
        head = data.lstrip(b"\xef\xbb\xbf \t\r\n")
        if format == "xml" or (format is None and head.startswith(b"<")):
            return data, "xml"
        text = _decode(data, source)
    elif isinstance(data, str):
        text = data.removeprefix("\ufeff")
    else:
        raise TypeError(f"an OMM text is str or bytes, not {type(data).__name__}")
    if format is None:
        format = detect_format(text)
        if format is None:
            raise ValueError(
                f"{source}: not an orbit mean-elements message in XML, KVN, JSON or CSV"
            )
    return text, format


def _read_prepared(payload: str | bytes, format: str, source: str) -> list[dict[str, Any]]:
    if format == "xml":
        return omm_xml.read(payload, source)
    assert isinstance(payload, str)
    if format == "kvn":
        return omm_kvn.read(payload, source)
    if format == "json":
        return omm_json.read(payload, source)
    return omm_csv.read(payload, source)


def read_omms(cls: Any, data: str | bytes, *, format: str | None, source: str) -> list[Any]:
    """The OMMs (instances of cls) of every message of a text, in its order;
    see read_text for the arguments.

    Every encoding goes first to the fast reader of the omm_text module, which
    takes texts whose every set is sound; any other text (one with a
    refused set among them) is read here, and refused with this reader's
    message.
    """
    payload, format = _prepare(data, format, source)
    sets = omm_text.read(payload, format, cls, leap_second_days())
    if sets is not None:
        return sets
    return [cls._from_values(values) for values in _read_prepared(payload, format, source)]
