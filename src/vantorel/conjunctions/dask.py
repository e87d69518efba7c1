"""Conjunction screening on a Dask cluster: the window's grid cut into
chunks of steps, each swept by a task, the events put together and merged
as the in-process call merges them.

``screen(element_sets, start, stop, ...)`` takes what
`vantorel.conjunctions.screen` takes and returns the same `Conjunctions`
table, bit for bit, whatever the chunking and wherever the tasks run:

- every chunk sweeps steps [k0, k1) of the *whole window's* grid (the same
  start, length and grid step, so the same instants and the same bits of
  every state), and keeps the minima found in its own steps, unmerged;
- a minimum is found from the step where the sweep sees it, so each is
  found by exactly one chunk, and none is lost or doubled at a boundary;
- the chunks' events are merged on the client by the screening layer's own
  merge of repeats (minima of one pair that the distance does not separate),
  which is what the in-process call does after its sweep, and sorted by TCA.

The element sets travel to the workers once per worker (one shared task);
a task that fails (a worker lost) is run again elsewhere by Dask, and gives
the same events there.
"""

from __future__ import annotations

import math
from typing import Any

try:
    from dask.base import compute
    from dask.delayed import delayed
except ImportError:  # pragma: no cover - depends on the environment
    raise ImportError(
        "vantorel.conjunctions.dask needs Dask: pip install 'vantorel[dask]'"
    ) from None

import numpy as np

from vantorel.cluster import _client_for
from vantorel.propagators.analytical.sgp4.catalog import _thread_count

from . import _screening
from .screen import (
    _STEP_S,
    _conjunctions,
    _object_numbers,
    _primaries,
    _threshold,
    _window,
)
from .table import Conjunctions

__all__ = ["screen"]

# Steps of a chunk by default: an hour of the window (180 steps of 20 s).
DEFAULT_CHUNK_STEPS = 180


def _is_address(scheduler: Any) -> bool:
    """Whether `scheduler` is a scheduler's address or local:N (not one of
    the names dask.compute knows)."""
    return isinstance(scheduler, str) and (scheduler.startswith("local:") or ":" in scheduler)


def _sweep(
    sets: tuple[Any, ...],
    objects: np.ndarray,
    mask: np.ndarray | None,
    start_jd1: float,
    start_jd2: float,
    duration_s: float,
    threshold: float,
    threads: int,
    first_step: int,
    last_step: int,
) -> tuple[bytes, bytes]:
    """One chunk's events, unmerged (a task)."""
    indices, values, _ = _screening.screen(
        sets,
        objects,
        mask,
        start_jd1,
        start_jd2,
        duration_s,
        threshold,
        _STEP_S,
        threads,
        None,
        False,
        first_step,
        last_step,
        False,
    )
    return indices, values


def screen(
    element_sets: Any,
    start: Any,
    stop: Any,
    *,
    threshold_m: float = 5000.0,
    primaries: Any = None,
    on_refused: str = "raise",
    chunk_steps: int = DEFAULT_CHUNK_STEPS,
    threads: int | None = 1,
    scheduler: Any = None,
) -> Conjunctions:
    """Screens a catalogue over a window on Dask; the events of
    `vantorel.conjunctions.screen`, bit for bit.

    Parameters
    ----------
    element_sets, start, stop, threshold_m, primaries, on_refused
        As `vantorel.conjunctions.screen`.
    chunk_steps : int
        Steps of the screener's grid per task (default 180 of 20 s: an
        hour). Any value
        gives the same events.
    threads : int or None
        Threads of each task (None: every core its worker may run on); 1 by
        default, for workers of one thread each.
    scheduler : optional
        ``"tcp://host:8786"`` (a running scheduler, for this call),
        ``"local:N"`` (a LocalCluster of N worker processes of one thread,
        started for this call and stopped after it), or what
        ``dask.compute`` takes (a ``distributed.Client``, ``"threads"``,
        ...); None: Dask's current default, a ``distributed.Client`` when one
        is made.

    Returns
    -------
    Conjunctions

    Raises
    ------
    TypeError, ValueError
        The in-process call's errors (refused sets with on_refused="raise"
        among them), before any task; and ``chunk_steps`` that is not a
        positive integer.
    """
    sets, start_time, stop_time, duration_s = _window(element_sets, start, stop)
    threshold = _threshold(threshold_m)
    if on_refused not in ("raise", "skip"):
        raise ValueError(f"on_refused must be 'raise' or 'skip', got {on_refused!r}")
    if isinstance(chunk_steps, bool) or not isinstance(chunk_steps, int) or chunk_steps < 1:
        raise ValueError(f"chunk_steps must be a positive integer, got {chunk_steps!r}")
    objects = _object_numbers(sets)
    mask = _primaries(primaries, len(sets))
    thread_count = _thread_count(threads)
    jd1, jd2 = float(start_time.jd1[0]), float(start_time.jd2[0])
    window = (jd1, jd2, duration_s, threshold)

    # The sets the model refuses, from their initialisation alone (no step
    # swept): an error now, before any task, or left out by every task.
    _, _, refused = _screening.screen(
        sets, objects, mask, *window, _STEP_S, thread_count, None, True, 0, 0, False
    )
    if refused and on_refused == "raise":
        _conjunctions(start_time, stop_time, b"", b"", refused, threshold, on_refused)

    steps = max(1, math.ceil(duration_s / _STEP_S))
    shared = delayed(sets, traverse=False)
    tasks = [
        delayed(_sweep, pure=True)(
            shared, objects, mask, *window, thread_count, k0, min(steps, k0 + chunk_steps)
        )
        for k0 in range(0, steps, chunk_steps)
    ]
    client, close = _client_for(scheduler) if _is_address(scheduler) else (scheduler, None)
    try:
        chunks = compute(*tasks, scheduler=client)  # type: ignore[no-untyped-call]
    finally:
        if close is not None:
            close()
    given = (b"".join(c[0] for c in chunks), b"".join(c[1] for c in chunks))
    indices, values, refused = _screening.screen(
        sets, objects, mask, *window, _STEP_S, thread_count, None, False, 0, 0, True, given
    )
    return _conjunctions(start_time, stop_time, indices, values, refused, threshold, on_refused)
