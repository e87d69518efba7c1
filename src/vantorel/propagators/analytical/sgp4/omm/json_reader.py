"""Reading OMM in JSON: a list of objects, or one object, each holding the
keywords of one message, with numbers either as JSON numbers or as text (the
two main catalogue providers differ)."""

from __future__ import annotations

import json
from typing import Any

from .fields import Raw, build


class _Duplicate(Exception):
    pass


def _object(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    result = dict(pairs)
    if len(result) != len(pairs):
        seen: set[str] = set()
        for key, _ in pairs:
            if key in seen:
                raise _Duplicate(key)
            seen.add(key)
    return result


def read(text: str, source: str) -> list[dict[str, Any]]:
    """The checked field values of every object of a JSON text.

    Null values count as not given. Objects are numbered from 1 in messages.

    Raises
    ------
    ValueError
        Not JSON, an item that is not an object, a key given twice, or a
        refused object (see omm_fields.build).
    """
    try:
        document = json.loads(text, object_pairs_hook=_object)
    except json.JSONDecodeError as error:
        raise ValueError(
            f"{source}, line {error.lineno}: not valid JSON: {error.msg} (column {error.colno})"
        ) from None
    except _Duplicate as error:
        raise ValueError(f"{source}: the key {error.args[0]} is given twice in an object") from None
    except RecursionError:
        raise ValueError(
            f"{source}: not an OMM text: its arrays or objects are nested too deeply"
        ) from None
    except ValueError as error:  # an integer of more digits than Python converts
        raise ValueError(f"{source}: not an OMM text: {error}") from None
    items = document if isinstance(document, list) else [document]
    messages = []
    for number, item in enumerate(items, start=1):
        where = f"object {number}"
        if not isinstance(item, dict):
            raise ValueError(f"{source}, {where}: {type(item).__name__} is not a JSON object")
        fields = {
            key: Raw(value)
            for key, value in item.items()
            if value is not None and isinstance(key, str)
        }
        messages.append(build(fields, strict_metadata=False, source=source, where=where))
    return messages
