"""Writing OMM element sets as text: CCSDS OMM in XML (an ``<ndm>`` of
``<omm>`` messages), KVN (messages one after the other) or JSON (a list of
objects, numbers as JSON numbers).

Numbers are written with the fewest digits that read back as the same double,
so that a set written and read again propagates bit for bit as before; the
epoch is written as ISO calendar text to the microsecond.
"""

from __future__ import annotations

import datetime
import json
from collections.abc import Sequence
from typing import Any
from xml.sax.saxutils import escape

from vantorel._conventions import keyword_only, renamed

from .message import OMM

__all__ = ["FORMATS", "omm_text"]

FORMATS = ("xml", "kvn", "json")

_ORIGINATOR = "vantorel"
_UNKNOWN = "UNKNOWN"

# (keyword, unit) of the mean elements and of the TLE-related parameters.
_MEAN_ELEMENTS = (
    ("EPOCH", None),
    ("MEAN_MOTION", "rev/day"),
    ("ECCENTRICITY", None),
    ("INCLINATION", "deg"),
    ("RA_OF_ASC_NODE", "deg"),
    ("ARG_OF_PERICENTER", "deg"),
    ("MEAN_ANOMALY", "deg"),
)
_TLE_PARAMETERS = (
    ("EPHEMERIS_TYPE", None),
    ("CLASSIFICATION_TYPE", None),
    ("NORAD_CAT_ID", None),
    ("ELEMENT_SET_NO", None),
    ("REV_AT_EPOCH", None),
    ("BSTAR", "1/ER"),
    ("MEAN_MOTION_DOT", "rev/day**2"),
    ("MEAN_MOTION_DDOT", "rev/day**3"),
)


def epoch_text(omm: OMM) -> str:
    """The epoch as ISO calendar text, UTC, to the microsecond."""
    if omm._epoch_text is not None:
        return omm._epoch_text
    year, days = omm._values[tuple(_keywords()).index("EPOCH")]
    moment = datetime.datetime(year, 1, 1) + datetime.timedelta(days=days - 1.0)
    return moment.isoformat(timespec="microseconds")


def _keywords() -> tuple[str, ...]:
    from .fields import KEYWORDS

    return tuple(KEYWORDS)


def _value(omm: OMM, keyword: str) -> Any:
    if keyword == "EPOCH":
        return epoch_text(omm)
    return getattr(omm, keyword.lower())


def _text(value: Any) -> str:
    return repr(value) if isinstance(value, float) else str(value)


def _metadata(omm: OMM) -> list[tuple[str, str]]:
    return [
        ("OBJECT_NAME", omm.object_name or _UNKNOWN),
        ("OBJECT_ID", omm.object_id or _UNKNOWN),
        ("CENTER_NAME", "EARTH"),
        ("REF_FRAME", "TEME"),
        ("TIME_SYSTEM", "UTC"),
        ("MEAN_ELEMENT_THEORY", "SGP4"),
    ]


def _creation_date() -> str:
    now = datetime.datetime.now(datetime.UTC).replace(tzinfo=None)
    return now.isoformat(timespec="seconds")


def _kvn(sets: Sequence[OMM]) -> str:
    lines: list[str] = []
    created = _creation_date()
    for omm in sets:
        lines += [
            "CCSDS_OMM_VERS = 2.0",
            f"CREATION_DATE = {created}",
            f"ORIGINATOR = {_ORIGINATOR}",
            "",
        ]
        lines += [f"{keyword} = {value}" for keyword, value in _metadata(omm)]
        lines.append("")
        for keyword, unit in (*_MEAN_ELEMENTS, *_TLE_PARAMETERS):
            suffix = f" [{unit}]" if unit else ""
            lines.append(f"{keyword} = {_text(_value(omm, keyword))}{suffix}")
        lines.append("")
    return "\n".join(lines)


def _xml(sets: Sequence[OMM]) -> str:
    created = _creation_date()
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<ndm>"]
    for omm in sets:
        out += [
            '  <omm id="CCSDS_OMM_VERS" version="2.0">',
            "    <header>",
            f"      <CREATION_DATE>{created}</CREATION_DATE>",
            f"      <ORIGINATOR>{_ORIGINATOR}</ORIGINATOR>",
            "    </header>",
            "    <body>",
            "      <segment>",
            "        <metadata>",
        ]
        out += [f"          <{k}>{escape(v)}</{k}>" for k, v in _metadata(omm)]
        out += ["        </metadata>", "        <data>", "          <meanElements>"]
        for keyword, unit in _MEAN_ELEMENTS:
            attribute = f' units="{unit}"' if unit else ""
            out.append(
                f"            <{keyword}{attribute}>{_text(_value(omm, keyword))}</{keyword}>"
            )
        out += ["          </meanElements>", "          <tleParameters>"]
        for keyword, unit in _TLE_PARAMETERS:
            attribute = f' units="{unit}"' if unit else ""
            out.append(
                f"            <{keyword}{attribute}>{_text(_value(omm, keyword))}</{keyword}>"
            )
        out += [
            "          </tleParameters>",
            "        </data>",
            "      </segment>",
            "    </body>",
            "  </omm>",
        ]
    out.append("</ndm>")
    return "\n".join(out) + "\n"


def _json(sets: Sequence[OMM]) -> str:
    created = _creation_date()
    objects = []
    for omm in sets:
        item: dict[str, Any] = {
            "CCSDS_OMM_VERS": "2.0",
            "CREATION_DATE": created,
            "ORIGINATOR": _ORIGINATOR,
        }
        item.update(_metadata(omm))
        for keyword, _ in (*_MEAN_ELEMENTS, *_TLE_PARAMETERS):
            item[keyword] = _value(omm, keyword)
        objects.append(item)
    return json.dumps(objects, indent=1) + "\n"


@keyword_only("format")
@renamed(sets="element_sets")
def omm_text(element_sets: Sequence[OMM], *, format: str) -> str:
    """The element sets as one OMM text in `format` ("xml", "kvn" or "json")."""
    writers = {"xml": _xml, "kvn": _kvn, "json": _json}
    if format not in writers:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, got {format!r}")
    for omm in element_sets:
        if not isinstance(omm, OMM):
            raise TypeError(f"element_sets must hold OMM element sets, got {type(omm).__name__}")
    return writers[format](element_sets)
