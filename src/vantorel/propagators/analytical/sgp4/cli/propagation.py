"""The states of an ephemeris, made block by block.

A job is one element set over a range of the instants of its grid.  The
jobs are propagated in blocks of at most `block_states` states, and the
blocks come out in job order, instants in order within a job, so that a
writer can stream them while memory stays bounded by one block.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from vantorel.propagators.analytical.sgp4 import sgp4imp
from vantorel.time.time import Time

from .errors import DataError
from .inputs import ElementSet
from .time_grid import Grid

# States propagated and written at a time: about 50 MB of results and the
# text made from them.
BLOCK_STATES = 1 << 16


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
    """States of one job at consecutive instants of its grid."""

    job: Job
    times: Time
    positions_m: npt.NDArray[np.float64]
    velocities_m_s: npt.NDArray[np.float64]

    @property
    def has_state(self) -> npt.NDArray[np.bool_]:
        """True for the rows that hold a state (no NaN)."""
        finite_r = np.isfinite(self.positions_m).all(axis=1)
        finite_v = np.isfinite(self.velocities_m_s).all(axis=1)
        return np.asarray(finite_r & finite_v, dtype=np.bool_)


def _refusal(element_set: ElementSet, error: ValueError) -> DataError:
    # The propagator's message names the catalogue number.
    name = element_set.name
    return DataError(f"{name}: {error}" if name else str(error))


def check_sets(sets: Sequence[ElementSet]) -> None:
    """DataError for the first set the propagator refuses, before anything
    is written."""
    for element_set in sets:
        try:
            sgp4imp.propagate_tle(element_set.epoch, element_set)
        except ValueError as error:
            raise _refusal(element_set, error) from None


def propagate_block(
    times: Time, element_set: ElementSet
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]:
    """Positions (m) and velocities (m/s) of one set at the instants of a block."""
    return sgp4imp.propagate_tle(times, element_set)


def blocks(jobs: Sequence[Job], block_states: int = BLOCK_STATES) -> Iterator[Block]:
    """The states of every job, in job order, a block at a time."""
    for job in jobs:
        for low in range(job.low, job.high, block_states):
            high = min(job.high, low + block_states)
            times = job.grid.times(low, high)
            try:
                positions, velocities = propagate_block(times, job.element_set)
            except ValueError as error:
                raise _refusal(job.element_set, error) from None
            yield Block(job, times, positions, velocities)
