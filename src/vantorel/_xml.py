"""The one way the package reads XML messages with expat.

An ephemeris or element-set message needs no document type, no entities
and nothing from outside itself, so a parser set up here never reads
parameter entities and hands any document type, entity declaration or
external entity to the document's handlers, which refuse them (no entity
is ever expanded or fetched).
"""

from __future__ import annotations

from typing import Any, Protocol
from xml.parsers import expat


class MessageDocument(Protocol):
    """What a reader's document answers to as expat reads it."""

    def doctype(self, *_: object) -> None: ...
    def entity(self, *_: object) -> None: ...
    def external_entity(self, *_: object) -> int: ...
    def start(self, name: str, attributes: dict[str, str]) -> None: ...
    def end(self, name: str) -> None: ...
    def characters(self, data: str) -> None: ...


def set_up_parser(parser: Any, document: MessageDocument) -> None:
    """Gives `parser` (from expat.ParserCreate) the document's handlers,
    the refusing ones included, with text buffered and parameter entities
    never parsed."""
    parser.buffer_text = True
    parser.SetParamEntityParsing(expat.XML_PARAM_ENTITY_PARSING_NEVER)
    parser.StartDoctypeDeclHandler = document.doctype
    parser.EntityDeclHandler = document.entity
    parser.ExternalEntityRefHandler = document.external_entity
    parser.StartElementHandler = document.start
    parser.EndElementHandler = document.end
    parser.CharacterDataHandler = document.characters
