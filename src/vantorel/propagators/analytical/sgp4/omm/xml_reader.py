"""Reading OMM in XML: an ``<ndm>`` document holding any number of ``<omm>``
messages, or a document whose root is one ``<omm>``.

The parser is the standard library's expat with every way for a document to
reach outside itself or grow refused: a document type declaration (and so
any entity declaration, internal or external) ends the reading with an
error, and parameter entities are never parsed. Entity-expansion bombs
("billion laughs") and external entities therefore cannot take effect.
"""

from __future__ import annotations

from typing import Any
from xml.parsers import expat

from vantorel._xml import set_up_parser

from .fields import READ, Raw, build

# Other messages of the Navigation Data Messages family, refused by name.
_OTHER_MESSAGES = frozenset({"oem", "opm", "ocm", "aem", "apm", "acm", "tdm", "cdm", "rdm"})

_ROOTS = ("ndm", "omm")

# What an <ndm> holds besides its messages.
_NDM_CHILDREN = frozenset({"COMMENT", "MESSAGE_ID"})


class _Refused(Exception):
    pass


class _Document:
    """The handlers of one parse: collects the leaf elements of each <omm>."""

    def __init__(self, parser: Any, source: str) -> None:
        self.parser = parser
        self.source = source
        self.messages: list[dict[str, Any]] = []
        # One entry per open element: [local name, has children, line, units].
        self.open: list[list[Any]] = []
        self.text: list[str] = []
        self.fields: dict[str, Raw] | None = None
        self.message_line = 0
        self.message_depth = 0
        self.message_count = 0

    def refuse(self, reason: str) -> None:
        raise _Refused(f"{self.source}, line {self.parser.CurrentLineNumber}: {reason}")

    def doctype(self, *_: object) -> None:
        self.refuse(
            "a document type declaration is not accepted: OMM documents need no DTD, and "
            "entities are not expanded"
        )

    def entity(self, *_: object) -> None:
        self.refuse("entity declarations are not accepted")

    def external_entity(self, *_: object) -> int:
        self.refuse("external entities are not accepted")
        return 0

    def start(self, name: str, attributes: dict[str, str]) -> None:
        local = name.rpartition(":")[2]
        depth = len(self.open)
        if depth == 0:
            if local not in _ROOTS:
                self.refuse(f"the root element <{local}> is not <ndm> or <omm>")
        else:
            self.open[-1][1] = True
        if local == "omm" and self.fields is None and (depth == 0 or depth == 1):
            self.fields = {}
            self.message_depth = depth
            self.message_line = self.parser.CurrentLineNumber
            self.message_count += 1
        elif local in _OTHER_MESSAGES and self.fields is None:
            self.refuse(f"<{local}> is not an orbit mean-elements message; only <omm> is read")
        elif self.fields is None and depth > 0 and local not in _NDM_CHILDREN:
            # Within <ndm> but outside any <omm>: a layout this reader does
            # not know, whose messages would otherwise be passed over.
            self.refuse(
                f"<{local}> inside <{self.open[-1][0]}> is not an <omm>; an <ndm> holds its "
                "<omm> messages directly"
            )
        self.open.append([local, False, self.parser.CurrentLineNumber, attributes.get("units")])
        self.text.clear()

    def characters(self, data: str) -> None:
        self.text.append(data)

    def end(self, name: str) -> None:
        local, has_children, line, units = self.open.pop()
        fields = self.fields
        if fields is None:
            return
        # The leaf elements named as keywords are read; others passed over.
        if not has_children and local in READ:
            if local in fields:
                self.refuse(f"{local} is given twice in the <omm> at line {self.message_line}")
            fields[local] = Raw("".join(self.text), units, line)
        elif local == "omm" and len(self.open) == self.message_depth:
            where = f"<omm> {self.message_count} at line {self.message_line}"
            self.messages.append(
                build(fields, strict_metadata=True, source=self.source, where=where)
            )
            self.fields = None
        self.text.clear()


def read(data: str | bytes, source: str) -> list[dict[str, Any]]:
    """The checked field values of every <omm> of an XML document.

    Parameters
    ----------
    data : str or bytes
        The document; bytes are decoded as the document declares (UTF-8 by
        default), text is read as it is.
    source : str
        The file name or a description, for messages.

    Raises
    ------
    ValueError
        Not well-formed XML, a DTD or entity, a root other than <ndm>/<omm>,
        another kind of message, or a refused <omm> (see omm_fields.build).
    """
    parser = expat.ParserCreate("UTF-8" if isinstance(data, str) else None)
    document = _Document(parser, source)
    set_up_parser(parser, document)
    try:
        parser.Parse(data, True)
    except _Refused as error:
        raise ValueError(str(error)) from None
    except LookupError as error:  # an encoding declared but not known
        raise ValueError(f"{source}: the document's {error}") from None
    except expat.ExpatError as error:
        raise ValueError(
            f"{source}, line {error.lineno}: not well-formed XML: "
            f"{expat.ErrorString(error.code)} (column {error.offset + 1})"
        ) from None
    return document.messages
