"""The threads the frames package spreads its loops over."""

from __future__ import annotations

import os
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from typing import Any

import numpy as np

from vantorel._threads import core_count

# Fewer instants than this per thread are not worth a thread.
_LEAST_PER_THREAD = 16384

_pool: ThreadPoolExecutor | None = None


def _forget_pool() -> None:
    # A child made by fork has none of the parent's threads: it makes a pool
    # of its own when it needs one.
    global _pool
    _pool = None


os.register_at_fork(after_in_child=_forget_pool)


def worker_threads() -> int:
    """The number of threads a loop may use: the cores this process may run on."""
    return core_count()


def map_instants(function: Callable[..., Any], *arrays: np.ndarray) -> Any:
    """``function(*arrays)`` for an ERFA routine over arrays of instants (first
    axis), run in slices on several threads (ERFA's loops release the GIL).
    Results with one or several outputs are joined back along the first axis."""
    count = len(arrays[0])
    threads = min(worker_threads(), count // _LEAST_PER_THREAD)
    if threads <= 1:
        return function(*arrays)
    global _pool
    if _pool is None:
        _pool = ThreadPoolExecutor(worker_threads(), thread_name_prefix="vantorel-frames")
    bounds = np.linspace(0, count, threads + 1).astype(int)
    parts = list(
        _pool.map(
            lambda k: function(*(a[bounds[k] : bounds[k + 1]] for a in arrays)),
            range(threads),
        )
    )
    if isinstance(parts[0], tuple):
        return tuple(np.concatenate(column) for column in zip(*parts))
    return np.concatenate(parts)
