"""Reading the XML form of a CCSDS Orbit Ephemeris Message into its parts:
an ``<oem>`` document (or one inside an ``<ndm>``) of a ``<header>`` and a
``<body>`` of ``<segment>``s, each a ``<metadata>`` and a ``<data>`` of
``<stateVector>``s and ``<covarianceMatrix>``es.

The parser is the standard library's expat with a document type
declaration, entity declarations and external entities refused, and
parameter entities never parsed: entity expansion and external entities
cannot take effect.
"""

from __future__ import annotations

import re
from typing import Any
from xml.parsers import expat

from vantorel._xml import set_up_parser

from .oem_parts import MessageParts, RawCovariance, RawSegment, Value, refuse

_NUMBER = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d{1,3})?")
_STATE = ("X", "Y", "Z", "X_DOT", "Y_DOT", "Z_DOT")
_ACCELERATION = ("X_DDOT", "Y_DDOT", "Z_DDOT")
_AXES = ("X", "Y", "Z", "X_DOT", "Y_DOT", "Z_DOT")
# The lower triangle row by row: CX_X; CY_X CY_Y; ...
COVARIANCE_NAMES = tuple(
    f"C{_AXES[row]}_{_AXES[column]}" for row in range(6) for column in range(row + 1)
)


class _Refused(Exception):
    pass


class _Document:
    def __init__(self, parser: Any, source: str) -> None:
        self.parser = parser
        self.source = source
        self.path: list[str] = []
        self.text: list[str] = []
        self.version: Value | None = None
        self.header: dict[str, Value] = {}
        self.segments: list[RawSegment] = []
        self.fields: dict[str, Value] | None = None
        self.covariance_line = 0

    @property
    def line(self) -> int:
        return int(self.parser.CurrentLineNumber)

    def refuse(self, reason: str) -> None:
        raise _Refused(f"{self.source}, line {self.line}: {reason}")

    def doctype(self, *_: object) -> None:
        self.refuse("a document type declaration is not accepted (entities are not expanded)")

    def entity(self, *_: object) -> None:
        self.refuse("entity declarations are not accepted")

    def external_entity(self, *_: object) -> int:
        self.refuse("external entities are not accepted")
        return 0

    def start(self, name: str, attributes: dict[str, str]) -> None:
        local = name.rpartition(":")[2]
        parent = self.path[-1] if self.path else None
        if parent is None and local not in ("oem", "ndm"):
            self.refuse(f"the root element <{local}> is not <oem> or <ndm>")
        if local == "oem":
            if self.version is not None:
                self.refuse("a second <oem>: one message is read")
            self.version = Value(attributes.get("version", ""), self.line)
        elif parent == "ndm" and local != "oem" and local != "COMMENT":
            self.refuse(f"<{local}> is not an orbit ephemeris message; only <oem> is read")
        elif local == "segment":
            self.segments.append(RawSegment(line=self.line))
        elif local in ("stateVector", "covarianceMatrix"):
            if parent != "data":
                self.refuse(f"<{local}> outside a segment's <data>")
            self.fields = {}
            self.covariance_line = self.line
        self.path.append(local)
        self.text.clear()

    def characters(self, data: str) -> None:
        self.text.append(data)

    def _put(self, fields: dict[str, Value], local: str, where: str) -> None:
        if local in fields:
            self.refuse(f"{local} is given twice in the {where}")
        fields[local] = Value("".join(self.text).strip(), self.line)

    def end(self, name: str) -> None:
        local = self.path.pop()
        parent = self.path[-1] if self.path else None
        segment = self.segments[-1] if self.segments else None
        if parent == "header" and local != "COMMENT":
            self._put(self.header, local, "header")
        elif parent == "metadata" and local != "COMMENT" and segment is not None:
            self._put(segment.metadata, local, f"segment at line {segment.line}")
        elif parent == "data" and local == "COMMENT" and segment is not None:
            segment.comments.append("".join(self.text).strip())
        elif parent in ("stateVector", "covarianceMatrix") and local != "COMMENT":
            assert self.fields is not None
            self._put(self.fields, local, f"<{parent}>")
        elif local == "stateVector":
            self._end_state(segment)
        elif local == "covarianceMatrix":
            self._end_covariance(segment)
        self.text.clear()

    def _numbers(self, fields: dict[str, Value], names: tuple[str, ...]) -> list[str]:
        texts = []
        for name in names:
            value = fields[name]
            if _NUMBER.fullmatch(value.text) is None:
                raise _Refused(
                    f"{self.source}, line {value.line}: {name} = {value.text[:40]!r} is not a number"
                )
            texts.append(value.text)
        return texts

    def _end_state(self, segment: RawSegment | None) -> None:
        fields = self.fields
        assert fields is not None and segment is not None
        self.fields = None
        names = ("EPOCH",) + _STATE + (_ACCELERATION if "X_DDOT" in fields else ())
        missing = [name for name in names if name not in fields]
        unknown = [name for name in fields if name not in names]
        if missing or unknown:
            what = f"lacks {', '.join(missing)}" if missing else f"has {', '.join(unknown)}"
            self.refuse(f"the <stateVector> that ends here {what}")
        segment.epochs.append(fields["EPOCH"])
        segment.numbers.append(" ".join(self._numbers(fields, _STATE)))

    def _end_covariance(self, segment: RawSegment | None) -> None:
        fields = self.fields
        assert fields is not None and segment is not None
        self.fields = None
        names = ("EPOCH", "COV_REF_FRAME") + COVARIANCE_NAMES
        missing = [name for name in ("EPOCH",) + COVARIANCE_NAMES if name not in fields]
        unknown = [name for name in fields if name not in names]
        if missing or unknown:
            what = f"lacks {', '.join(missing)}" if missing else f"has {', '.join(unknown)}"
            self.refuse(f"the <covarianceMatrix> at line {self.covariance_line} {what}")
        covariance = RawCovariance(
            epoch=fields["EPOCH"], line=self.covariance_line, ref_frame=fields.get("COV_REF_FRAME")
        )
        covariance.values = self._numbers(fields, COVARIANCE_NAMES)
        covariance.rows_read = 6
        segment.covariances.append(covariance)


def read(text: str, source: str) -> MessageParts:
    """The header, segments and covariances of an XML message (text already
    decoded). Raises ValueError naming the source and line."""
    parser = expat.ParserCreate("UTF-8")
    document = _Document(parser, source)
    set_up_parser(parser, document)
    try:
        parser.Parse(text, True)
    except _Refused as error:
        raise ValueError(str(error)) from None
    except expat.ExpatError as error:
        refuse(
            source,
            error.lineno,
            f"not well-formed XML: {expat.ErrorString(error.code)} (column {error.offset + 1})",
        )
    if document.version is None:
        refuse(source, None, "no <oem> element")
    return MessageParts(document.version, document.header, document.segments)
