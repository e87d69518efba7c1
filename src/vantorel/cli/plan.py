"""The plan of a run: which element set is propagated over which instants,
into which file.

Each set gets a grid of instants (one grid shared by all when --start is
given); an OEM gets one file per object, its sets in epoch order, each set
taking over at its own epoch so that the segments never overlap.
"""

from __future__ import annotations

import argparse
import functools
import math
import os
from collections.abc import Sequence

from vantorel.propagators.analytical.sgp4.omm import OMM
from vantorel.units import SECONDS_PER_MINUTE

from . import inputs, time_grid
from .errors import UsageError, warn
from .inputs import ElementSet, label
from .propagation import Job
from .time_grid import Grid, instant_text

DEFAULT_DURATION_MIN = 1440.0


def _grid_of(args: argparse.Namespace, element_set: ElementSet) -> Grid:
    start = args.start if args.start is not None else element_set.epoch
    if args.stop is not None:
        span_s = time_grid.span_seconds(start, args.stop)
        if span_s < 0.0:
            where = (
                f"--start {instant_text(start)}"
                if args.start is not None
                else f"the epoch {instant_text(start)} of {label(element_set)}"
            )
            raise UsageError(f"--stop {instant_text(args.stop)} is before {where}")
    else:
        duration = args.duration if args.duration is not None else DEFAULT_DURATION_MIN
        span_s = duration * SECONDS_PER_MINUTE
    return time_grid.make_grid(start, span_s, args.step)


def plan_grids(args: argparse.Namespace, sets: Sequence[ElementSet]) -> list[Grid]:
    """The grid of instants of each set (one grid shared by all when they
    start together); UsageError for a bad span or step."""
    if args.start is not None and sets:
        shared = _grid_of(args, sets[0])
        return [shared] * len(sets)
    return [_grid_of(args, element_set) for element_set in sets]


def whole_jobs(sets: Sequence[ElementSet], grids: Sequence[Grid]) -> list[Job]:
    """Each set over every instant of its grid."""
    return [Job(s, grid, 0, grid.count) for s, grid in zip(sets, grids)]


def object_jobs(sets: Sequence[ElementSet], grids: Sequence[Grid]) -> list[list[Job]]:
    """The jobs of each object (in order of first appearance), its sets in
    epoch order, each over its instants before the next set's epoch: the
    set in use switches at the epoch of the later one, so that the ranges
    never overlap."""
    by_object: dict[str, list[tuple[ElementSet, Grid]]] = {}
    for element_set, grid in zip(sets, grids):
        by_object.setdefault(inputs.object_key(element_set), []).append((element_set, grid))
    result = []
    for members in by_object.values():
        members.sort(key=functools.cmp_to_key(_by_epoch))
        members = _one_set_per_epoch(members)
        jobs = []
        for index, (element_set, grid) in enumerate(members):
            low = grid.index_at_or_after(element_set.epoch) if index > 0 else 0
            if index + 1 < len(members):
                high = grid.index_at_or_after(members[index + 1][0].epoch)
            else:
                high = grid.count
            if high > low:
                jobs.append(Job(element_set, grid, low, high))
        result.append(jobs)
    return result


# Sets of one object whose epochs are closer than this are of one epoch: the
# ephemeris stamps its instants to the microsecond.
SAME_EPOCH_S = 1e-6


def _elements(element_set: ElementSet) -> tuple[float, ...]:
    if isinstance(element_set, OMM):
        return (
            element_set.mean_motion,
            element_set.eccentricity,
            element_set.inclination,
            element_set.ra_of_asc_node,
            element_set.arg_of_pericenter,
            element_set.mean_anomaly,
            element_set.bstar,
            element_set.mean_motion_dot,
            element_set.mean_motion_ddot,
        )
    return (
        element_set.mean_motion_rev_per_day,
        element_set.eccentricity,
        element_set.inclination_deg,
        element_set.raan_deg,
        element_set.arg_perigee_deg,
        element_set.mean_anomaly_deg,
        element_set.bstar,
        element_set.ndot,
        element_set.nddot,
    )


def same_elements(a: ElementSet, b: ElementSet) -> bool:
    """Whether two sets state the same mean elements (a TLE and the OMM of
    it, each read from its own text, to the last digits of the TLE)."""
    return all(
        math.isclose(x, y, rel_tol=1e-9, abs_tol=1e-15)
        for x, y in zip(_elements(a), _elements(b), strict=True)
    )


def _one_set_per_epoch(
    members: list[tuple[ElementSet, Grid]],
) -> list[tuple[ElementSet, Grid]]:
    """The sets of one object (in epoch order) with one set per epoch: of
    sets of the same epoch (a TLE file and the OMM file of the same
    satellites) the last given is kept, and a warning says so when their
    elements differ."""
    kept: list[tuple[ElementSet, Grid]] = []
    for member in members:
        if kept:
            previous = kept[-1][0]
            if abs(time_grid.span_seconds(previous.epoch, member[0].epoch)) < SAME_EPOCH_S:
                if not same_elements(previous, member[0]):
                    warn(
                        f"{label(previous)} is given twice with the epoch "
                        f"{instant_text(member[0].epoch)} and different elements; the "
                        "set given last is used"
                    )
                kept[-1] = member
                continue
        kept.append(member)
    return kept


def _by_epoch(a: tuple[ElementSet, Grid], b: tuple[ElementSet, Grid]) -> int:
    """Order of two sets by their epochs, compared exactly."""
    first, second = a[0].epoch, b[0].epoch
    return -1 if bool((first < second)[0]) else int(bool((first > second)[0]))


_UNSAFE_IN_NAMES = str.maketrans({c: "_" for c in '/\\\0:*?"<>|'})


def _file_name_part(text: str) -> str:
    """Text made safe as part of one file name: no folder separators, no
    control characters, no leading dot."""
    safe = "".join(c if c.isprintable() else "_" for c in text.translate(_UNSAFE_IN_NAMES))
    safe = "_".join(safe.split())
    return safe.lstrip(".") or "_"


def oem_targets(pattern: str | None, objects: Sequence[list[Job]]) -> list[str | None]:
    """The file of each object's message.

    The pattern with {catalog_number} and {name} filled in, or
    <folder>/<catalog_number>.oem for a folder; for one object also a
    plain file name (None: standard output).  UsageError for several
    objects without a pattern or folder, or when two would share a file.
    """
    fields = ("{catalog_number}", "{name}")
    is_pattern = pattern is not None and (
        _is_folder(pattern) or any(field in pattern for field in fields)
    )
    if len(objects) == 1 and not is_pattern:
        return [pattern]
    if pattern is None or not is_pattern:
        raise UsageError(
            f"an OEM holds one object and the sets are of {len(objects)}: give -o a pattern "
            f"with {{catalog_number}} or {{name}}, or an output folder"
        )
    if _is_folder(pattern):
        pattern = os.path.join(pattern, "{catalog_number}.oem")
    targets: list[str | None] = []
    owners: dict[str, ElementSet] = {}
    for jobs in objects:
        first = jobs[0].element_set
        path = pattern.replace("{catalog_number}", _file_name_part(first.catalog_number))
        path = path.replace("{name}", _file_name_part(first.name or first.catalog_number))
        if path in owners:
            raise UsageError(
                f"{label(owners[path])} and {label(first)} would both be written to {path}; "
                f"use {{catalog_number}} in -o"
            )
        owners[path] = first
        targets.append(path)
    return targets


def _is_folder(path: str) -> bool:
    return path.endswith(os.sep) or os.path.isdir(path)
