"""The element sets the tool propagates: reading the input files and
choosing the sets that --sat names.

Each file is read by one function, `read_element_set_files`, and --sat is
matched by one function, `matches`; other kinds of element-set files and
other ways of naming a satellite are added there.
"""

from __future__ import annotations

from collections.abc import Sequence

from vantorel.propagators.analytical.sgp4.tle import TLE

from .errors import DataError

ElementSet = TLE


def read_element_set_file(path: str) -> list[ElementSet]:
    """All element sets of one file, in file order.

    Raises DataError naming the file: it cannot be read, holds no element
    set, or a set is refused ("path:line: reason").
    """
    try:
        sets = TLE.from_file(path)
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


def _catalog_key(text: str) -> str:
    """A catalogue number compared without its leading zeros."""
    text = text.strip().upper()
    return (text.lstrip("0") or "0") if text.isdigit() else text


def _name_key(text: str) -> str:
    return " ".join(text.split()).casefold()


def matches(element_set: ElementSet, wanted: str) -> bool:
    """Whether --sat `wanted` names this set: its catalogue number (leading
    zeros ignored) or its name (case and runs of blanks ignored)."""
    if _catalog_key(element_set.catalog_number) == _catalog_key(wanted):
        return True
    name = element_set.name
    return name is not None and _name_key(name) == _name_key(wanted)


def select_sets(sets: Sequence[ElementSet], wanted: Sequence[str]) -> list[ElementSet]:
    """The sets that match any of `wanted` (all sets if it is empty), in file
    order; DataError for a name or number that matches none."""
    if not wanted:
        return list(sets)
    for key in wanted:
        if not any(matches(element_set, key) for element_set in sets):
            raise DataError(f"no element set matches --sat {key!r}")
    return [s for s in sets if any(matches(s, key) for key in wanted)]


def object_key(element_set: ElementSet) -> str:
    """What the sets of one object have in common: the catalogue number
    (without leading zeros)."""
    return _catalog_key(element_set.catalog_number)


def label(element_set: ElementSet) -> str:
    """How a set is named in messages: its name and catalogue number."""
    if element_set.name:
        return f"{element_set.name} ({element_set.catalog_number})"
    return f"catalog number {element_set.catalog_number}"
