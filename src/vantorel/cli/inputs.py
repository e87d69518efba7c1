"""The element sets the tool propagates: reading the input files and
choosing the sets that --sat names.

Each file is read by one function, `read_element_set_files`, and --sat is
matched by one function, `matches`; other kinds of element-set files and
other ways of naming a satellite are added there. A file is TLE text or an
orbit mean-elements message (OMM: XML, KVN, JSON or CSV), told apart by its
content.
"""

from __future__ import annotations

import re
from collections.abc import Sequence

from vantorel.io.ephemeris_columns import (
    ElementSet,
    full_catalog_number,
    label,
    object_id,
)
from vantorel.propagators.analytical.sgp4.omm import OMM
from vantorel.propagators.analytical.sgp4.omm import readers as omm_readers
from vantorel.propagators.analytical.sgp4.omm import tle_conversion as omm_tle
from vantorel.propagators.analytical.sgp4.tle import TLE

from .errors import DataError

# Bytes read to tell an OMM file from TLE text: the first lines decide (and
# a small read keeps the tool within a tight memory limit).
_HEAD_BYTES = 4096
_OBJECT_ID = re.compile(r"\d{4}-\d{3}[A-Z]{1,3}", re.ASCII)
_CATALOG_NUMBER = re.compile(r"\d+|[A-HJ-NP-Z]\d{4}", re.ASCII)


def _is_omm_file(path: str) -> bool:
    """Whether a file holds OMM rather than TLE text: it starts as an OMM
    encoding does, and its first lines are not a TLE's (a name line may
    start with anything, "<" and "[" included)."""
    with open(path, "rb") as file:
        head = file.read(_HEAD_BYTES).decode("utf-8", errors="replace")
    if omm_readers.detect_format(head) is None:
        return False
    lines = [line for line in head.splitlines()[:4] if line.strip()]
    return not any(
        a.startswith("1 ") and b.startswith("2 ") for a, b in zip(lines, lines[1:], strict=False)
    )


def read_element_set_file(path: str) -> list[ElementSet]:
    """All element sets of one file, in file order.

    Raises DataError naming the file: it cannot be read, holds no element
    set, or a set is refused ("path:line: reason").
    """
    try:
        sets: Sequence[ElementSet] = (
            OMM.from_file(path) if _is_omm_file(path) else TLE.from_file(path)
        )
    except OSError as error:
        reason = error.strerror or str(error)
        raise DataError(f"cannot read {path}: {reason}") from None
    except ValueError as error:
        raise DataError(str(error)) from None
    if not sets:
        raise DataError(f"{path}: no element set in the file")
    return list(sets)


def read_element_set_files(paths: Sequence[str]) -> list[ElementSet]:
    """The element sets of every file, files in the order given."""
    sets: list[ElementSet] = []
    for path in paths:
        sets.extend(read_element_set_file(path))
    return sets


def _name_key(text: str) -> str:
    return " ".join(text.split()).casefold()


def matches(element_set: ElementSet, wanted: str) -> bool:
    """Whether --sat `wanted` names this set: its catalogue number (leading
    zeros ignored; up to nine digits, or alpha-5), its OBJECT_ID
    ('1998-067A', case ignored) or its name (case and runs of blanks
    ignored)."""
    key = wanted.strip().upper()
    if _CATALOG_NUMBER.fullmatch(key) and omm_tle.catalog_number_of_text(key) == int(
        full_catalog_number(element_set)
    ):
        return True
    if _OBJECT_ID.fullmatch(key) and (object_id(element_set) or "").upper() == key:
        return True
    name = element_set.name
    return name is not None and _name_key(name) == _name_key(wanted)


def _name_contains(element_set: ElementSet, wanted: str) -> bool:
    """Whether the set's name holds `wanted` (case and runs of blanks ignored)."""
    key = _name_key(wanted)
    return bool(key) and element_set.name is not None and key in _name_key(element_set.name)


def select_sets(sets: Sequence[ElementSet], wanted: Sequence[str]) -> list[ElementSet]:
    """The sets that match any of `wanted` (all sets if it is empty), in file
    order. A key that names no set exactly (see `matches`) names the sets
    whose name holds it, when they are all of one object ("iss", "zarya");
    DataError for a key that matches none, or the names of several objects."""
    if not wanted:
        return list(sets)
    chosen: set[int] = set()
    for key in wanted:
        exact = [k for k, s in enumerate(sets) if matches(s, key)]
        if not exact:
            exact = [k for k, s in enumerate(sets) if _name_contains(s, key)]
            objects = {object_key(sets[k]) for k in exact}
            if len(objects) > 1:
                named = sorted({label(sets[k]) for k in exact})
                shown = ", ".join(named[:5]) + (", ..." if len(named) > 5 else "")
                raise DataError(
                    f"--sat {key!r} is part of the names of {len(objects)} objects ({shown}): "
                    "give more of the name, or the catalogue number"
                )
        if not exact:
            raise DataError(f"no element set matches --sat {key!r}")
        chosen.update(exact)
    return [s for k, s in enumerate(sets) if k in chosen]


def object_key(element_set: ElementSet) -> str:
    """What the sets of one object have in common: the catalogue number
    (without leading zeros; a TLE's alpha-5 number and an OMM's digits are
    the same object)."""
    return str(int(full_catalog_number(element_set)))
