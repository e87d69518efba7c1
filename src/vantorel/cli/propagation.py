"""The states of an ephemeris, made block by block.

A job is one element set over a range of the instants of its grid.  The
jobs are propagated in blocks of at most `block_states` states (the sets
that share their instants together, on every core), and the blocks come
out in job order, instants in order within a job, so that a writer can
stream them while memory stays bounded by one block.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.io.ephemeris_columns import FRAMES, Frame, convert
from vantorel.propagators.analytical.sgp4.catalog import RefusedSet, Status, propagate_catalog
from vantorel.time.time import Time

from .errors import DataError, UsageError, warn
from .inputs import ElementSet
from .time_grid import Grid

# States propagated and written at a time: a few megabytes of results, and
# the text made from them.
BLOCK_STATES = 1 << 16

FloatArray = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.uint8]


@dataclass(frozen=True)
class Job:
    """Element set `element_set` over the instants low .. high - 1 of `grid`."""

    element_set: ElementSet
    grid: Grid
    low: int
    high: int

    @property
    def count(self) -> int:
        return self.high - self.low


@dataclass
class Block:
    """States of one job at consecutive instants of its grid (valid until
    the next block is asked for: the arrays are reused)."""

    job: Job
    times: Time
    positions_m: FloatArray  # (n, 3), in the output frame
    velocities_m_s: FloatArray | None  # (n, 3), None for geodetic coordinates
    status: StatusArray
    columns: list[FloatArray]  # the output frame's value columns, each (n,)

    @property
    def has_state(self) -> npt.NDArray[np.bool_]:
        """True for the rows that hold a state (decayed ones included)."""
        return np.asarray(
            (self.status == Status.OK) | (self.status == Status.DECAYED), dtype=np.bool_
        )


def check_sets(sets: Sequence[ElementSet], threads: int | None = None) -> None:
    """DataError for the first set the propagator refuses (for example an
    ephemeris type other than 0), before anything is written: the sets are
    initialised once, on at most `threads` threads (the engine keeps them
    for the propagation)."""
    refused: list[RefusedSet] = []
    try:
        propagate_catalog(np.empty(0), sets, threads=threads, refused=refused)
    except RuntimeError:
        # Worker threads could not be started: the calling thread does it
        # (the propagation says so when it meets the same).
        if threads == 1:
            raise
        propagate_catalog(np.empty(0), sets, threads=1, refused=refused)
    if refused:
        # The message names the catalogue number; the name goes in front.
        first = refused[0]
        name = sets[first.index].name
        raise DataError(f"{name}: {first.message}" if name else first.message)


def check_precision(precision: str) -> None:
    """UsageError for a precision this installation cannot propagate in."""
    try:
        propagate_catalog(np.empty(0), [], precision=precision)
    except ValueError as error:
        raise UsageError(f"--precision {precision}: {error}") from None


def propagate_sets(
    times: Time,
    sets: Sequence[ElementSet],
    out: tuple[FloatArray, FloatArray, StatusArray],
    threads: int | None,
    precision: str,
) -> tuple[FloatArray, FloatArray, StatusArray]:
    """States of `sets` at `times` into `out`: (S, N, 3) m, (S, N, 3) m/s and
    (S, N) status."""
    return propagate_catalog(times, sets, threads=threads, out=out, precision=precision)


class _Buffers:
    """Result arrays of up to `states` states, reused by every block."""

    def __init__(self, states: int) -> None:
        self._r = np.empty(3 * states, dtype=np.float64)
        self._v = np.empty(3 * states, dtype=np.float64)
        self._status = np.empty(states, dtype=np.uint8)

    def views(self, sets: int, instants: int) -> tuple[FloatArray, FloatArray, StatusArray]:
        size = sets * instants
        return (
            self._r[: 3 * size].reshape(sets, instants, 3),
            self._v[: 3 * size].reshape(sets, instants, 3),
            self._status[:size].reshape(sets, instants),
        )


def _shares_instants(a: Job, b: Job) -> bool:
    return a.grid is b.grid and (a.low, a.high) == (b.low, b.high)


def blocks(
    jobs: Sequence[Job],
    *,
    threads: int | None = None,
    precision: str = "exact",
    frame: Frame = FRAMES["teme"],
    eop: Any = None,
    block_states: int | None = None,
) -> Iterator[Block]:
    """The states of every job in `frame`, in job order, a block at a time
    (of BLOCK_STATES states unless `block_states` is given)."""
    if block_states is None:
        block_states = BLOCK_STATES
    largest = max((min(job.count, block_states) for job in jobs), default=0)
    buffers = _Buffers(max(largest, min(block_states, sum(job.count for job in jobs))))
    settings = _Settings(threads, precision, frame, eop)
    index = 0
    while index < len(jobs):
        job = jobs[index]
        if 0 < job.count <= block_states:
            # Consecutive sets over the same instants go together.
            end = index + 1
            per_call = max(1, block_states // job.count)
            while end < len(jobs) and end - index < per_call and _shares_instants(jobs[end], job):
                end += 1
            group = jobs[index:end]
            yield from _propagate(group, job.low, job.high, buffers, settings)
            index = end
            continue
        for low in range(job.low, job.high, block_states):
            high = min(job.high, low + block_states)
            yield from _propagate([job], low, high, buffers, settings)
        index += 1


@dataclass
class _Settings:
    threads: int | None
    precision: str
    frame: Frame
    eop: Any


def _propagate(
    group: Sequence[Job],
    low: int,
    high: int,
    buffers: _Buffers,
    settings: _Settings,
) -> Iterator[Block]:
    times = group[0].grid.times(low, high)
    out = buffers.views(len(group), high - low)
    sets = [job.element_set for job in group]
    try:
        r, v, status = propagate_sets(times, sets, out, settings.threads, settings.precision)
    except RuntimeError as failure:
        # Worker threads could not be started (a memory or process limit):
        # go on in the calling thread, which gives the same results.
        if settings.threads == 1:
            raise
        warn(f"cannot start worker threads ({failure}); going on in one thread")
        settings.threads = 1
        r, v, status = propagate_sets(times, sets, out, settings.threads, settings.precision)
    positions, velocities, columns = convert(settings.frame, times, r, v, settings.eop)
    for k, job in enumerate(group):
        yield Block(
            job,
            times,
            positions[k],
            None if velocities is None else velocities[k],
            status[k],
            [column[k] for column in columns],
        )
