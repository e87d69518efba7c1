"""Catalogue runs on a Dask cluster: propagate_catalog as lazy dask arrays.

``propagate_catalog(time, element_sets)`` here returns three lazy ``dask.array``
arrays, chunked over sets and instants; each task propagates its block with
the in-process :func:`vantorel.propagators.analytical.sgp4.propagate_catalog`,
so the results are bit-identical to the in-process call whatever the
chunking and wherever the tasks run: the local threaded scheduler, a
``distributed.LocalCluster`` of worker processes, or a ``distributed.Client``
pointed at a running scheduler. Element sets (``TLE``, ``OMM``) are
pickled once on the client into one key of the graph, which each worker
receives once and unpickles once, whatever the number of its tasks; times
travel inside the tasks as their two-part Julian dates with their scale, so
nothing is lost in transit.

``write_catalog(time, element_sets, path, format=..., scheduler=...)`` is what the
command-line tool's ``--scheduler`` runs: the propagation on a cluster,
written as Parquet (one file per chunk in an output folder) or Zarr,
streaming from the workers without gathering results on the client (the
files themselves are `vantorel.io.catalog_folders`).

Needs the optional extra ``vantorel[dask]`` (dask[array] and distributed);
Zarr output also ``vantorel[zarr]``, Parquet ``vantorel[parquet]``.
"""

from __future__ import annotations

import concurrent.futures
import logging
import math
import operator
import os
import pickle
import re
import shutil
import tempfile
import threading
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel._conventions import element_set_sequence, renamed, thread_count, time_type_error
from vantorel._threads import core_count
from vantorel.io import catalog_folders
from vantorel.io.ephemeris_columns import FRAMES, convert
from vantorel.io.provenance import ephemeris_metadata
from vantorel.propagators.analytical.sgp4 import catalog
from vantorel.time.time import Time

EXTRA_HINT = "pip install 'vantorel[dask]'"

try:
    import dask
    import dask.array as da
    import dask.threaded
    from dask.highlevelgraph import HighLevelGraph
except ImportError as _error:
    raise ImportError(
        "vantorel.propagators.analytical.sgp4.dask needs Dask (dask[array] and distributed), "
        f"which is not installed: {EXTRA_HINT}"
    ) from _error

__all__ = ["propagate_catalog", "write_catalog"]

FloatArray = npt.NDArray[np.float64]


# ---------------------------------------------------------------------------
# What a task gets: wrapped so that the scheduler treats them as plain data.


@dataclass(frozen=True, eq=False)
class _Catalogue:
    """Every element set of a run, pickled once on the client.

    One key of the graph holds it, so a worker receives it once (as bytes,
    whatever the number of tasks it runs) and unpickles it once: the sets
    are kept per process by `token` (see _catalogue_sets)."""

    token: str
    payload: bytes


# Catalogues unpickled in this process, newest last: a worker unpickles a
# run's sets once for all its tasks; the client keeps the sets it planned
# with, so the local threaded scheduler never unpickles.
_CATALOGUES: dict[str, tuple[Any, ...]] = {}
_CATALOGUES_KEPT = 2
_CATALOGUES_LOCK = threading.Lock()


def _keep_catalogue(token: str, sets: tuple[Any, ...]) -> None:
    with _CATALOGUES_LOCK:
        _CATALOGUES.pop(token, None)
        _CATALOGUES[token] = sets
        while len(_CATALOGUES) > _CATALOGUES_KEPT:
            del _CATALOGUES[next(iter(_CATALOGUES))]


def _catalogue_sets(catalogue: _Catalogue) -> tuple[Any, ...]:
    """The element sets of `catalogue`, unpickled at most once per process
    while kept (two threads meeting here may both unpickle: same sets)."""
    with _CATALOGUES_LOCK:
        sets = _CATALOGUES.get(catalogue.token)
    if sets is None:
        sets = pickle.loads(catalogue.payload)
        _keep_catalogue(catalogue.token, sets)
    return sets


@dataclass(frozen=True)
class _SetBlock:
    """Element sets first .. stop - 1 of the catalogue."""

    catalogue: _Catalogue
    first: int
    stop: int

    @property
    def sets(self) -> tuple[Any, ...]:
        return _catalogue_sets(self.catalogue)[self.first : self.stop]


@dataclass(frozen=True)
class _InstantBlock:
    """Instants of a block: two-part Julian dates and their scale, or
    minutes since the epoch ((n,) shared, or (s, n) one row per set)."""

    jd1: FloatArray | None
    jd2: FloatArray | None
    scale: str | None
    minutes: FloatArray | None

    def instants(self) -> Any:
        if self.minutes is not None:
            return self.minutes
        return Time(self.jd1, self.jd2, format="jd", scale=self.scale)


def _propagate_block(
    set_block: _SetBlock, instant_block: _InstantBlock, precision: str, threads: int | None
) -> tuple[FloatArray, FloatArray, npt.NDArray[np.uint8]]:
    """One task: the in-process call over one block of sets and instants,
    naming an item by its index in the whole catalogue, as the in-process
    call over every set would."""
    r, v, status = catalog._run(
        instant_block.instants(),
        set_block.sets,
        threads,
        None,
        None,
        precision,
        single=False,
        first_index=set_block.first,
    )
    return r, v, status


# ---------------------------------------------------------------------------
# The lazy arrays


@dataclass(frozen=True)
class _Plan:
    """The blocks of a run: graph keys of each block's result, the chunks
    over sets and instants, and what the blocks read."""

    graph: dict[Any, Any]
    block_name: str
    set_chunks: tuple[int, ...]
    instant_chunks: tuple[int, ...]
    # Tasks making each set block (of the catalogue key), and each block's
    # instants.
    set_blocks: list[tuple[Any, ...]]
    instant_blocks: dict[tuple[int, int], _InstantBlock]
    token: str


def _offsets(chunks: tuple[int, ...]) -> list[int]:
    return [int(x) for x in np.concatenate([[0], np.cumsum(chunks)])]


# Relative cost of a deep-space set (period of 225 minutes or more) against
# a near-Earth one over the same instants: about twice, in either mode.
_DEEP_SPACE_COST = 2.0
_DEEP_SPACE_REV_PER_DAY = 1440.0 / 225.0


def _set_costs(sets: list[Any]) -> FloatArray:
    """Estimated relative cost of each set per instant, from its mean
    motion (rev/day): only used to share work, never to compute."""
    costs = np.ones(len(sets))
    for k, element_set in enumerate(sets):
        try:
            if float(element_set.mean_motion) < _DEEP_SPACE_REV_PER_DAY:
                costs[k] = _DEEP_SPACE_COST
        except (AttributeError, TypeError, ValueError):
            pass
    return costs


def _scheduler_threads() -> int:
    """Threads the tasks will share: those of the active distributed
    Client's workers when there is one (and it has workers), else Dask's
    local pool (its num_workers setting or every core)."""
    client = _active_client()
    # An asynchronous client answers with a coroutine: share as if local.
    if client is not None and not getattr(client, "asynchronous", False):
        try:
            threads = sum(client.nthreads().values())
        except Exception:  # a client not connected: share as if local
            threads = 0
        if threads > 0:
            return int(threads)
    configured = dask.config.get("num_workers", None)
    return int(configured) if configured else core_count()


def _is_auto(chunk: Any) -> bool:
    return isinstance(chunk, str) and chunk == "auto"


def _even_chunks(total: int, blocks: int) -> tuple[int, ...]:
    """`total` cut into `blocks` sizes differing by one at most."""
    if total == 0:
        return (0,)
    size, extra = divmod(total, blocks)
    return tuple(size + 1 if k < extra else size for k in range(blocks))


# Where several threads share a run, each takes at least this many tasks
# (while tasks keep _TASK_STATES_LEAST states): threads run at different
# speeds on a shared machine, and with a few tasks each the quickest wait
# for the slowest at the end; with more, the quick ones take more tasks.
_TASKS_PER_THREAD = 8
_TASK_STATES_LEAST = 10**6


def _shared_set_chunks(
    sets: list[Any], auto_blocks: int, instant_counts: tuple[int, ...], threads: int
) -> tuple[int, ...]:
    """Blocks of sets for chunks "auto" over the sets: at least as many as
    Dask's automatic choice (so each no larger), and with more than one
    thread enough for _TASKS_PER_THREAD tasks per thread where tasks keep
    _TASK_STATES_LEAST states; their number times the instant blocks a
    whole multiple of `threads`, so that every thread gets as many tasks;
    each block of about the same estimated cost (the costlier deep-space
    sets spread over more blocks), so that the tasks end together rather
    than one worker running the last while the rest wait."""
    set_count = len(sets)
    if set_count == 0:
        return (0,)
    instant_blocks = max(len(instant_counts), 1)
    tasks = max(auto_blocks, 1) * instant_blocks
    if threads > 1:
        states = set_count * sum(instant_counts)
        tasks = max(tasks, min(_TASKS_PER_THREAD * threads, states // _TASK_STATES_LEAST))
    per_set_block = threads // math.gcd(threads, instant_blocks)
    blocks = -(-tasks // instant_blocks)
    blocks = min(-(-blocks // per_set_block) * per_set_block, set_count)
    cumulative = np.cumsum(_set_costs(sets))
    targets = cumulative[-1] * np.arange(1, blocks) / blocks
    # Each boundary after the set whose running cost first reaches its
    # share, then moved as little as needed for no block to be empty.
    bounds = [0, *(int(b) + 1 for b in np.searchsorted(cumulative, targets)), set_count]
    for k in range(1, blocks):
        bounds[k] = min(max(bounds[k], bounds[k - 1] + 1), set_count - (blocks - k))
    return tuple(int(x) for x in np.diff(bounds))


def _plan(
    time: Any,
    sets: Iterable[Any],
    chunks: Any,
    precision: str,
    threads: Any,
    shared_by: Callable[[], int] | None,
) -> _Plan:
    """The blocks of a run; "auto" chunks are shared evenly by as many
    threads as `shared_by()` gives (see _shared_set_chunks), or left as
    Dask chooses them where `shared_by` is None."""
    set_list = list(catalog._element_sets(sets))
    set_count = len(set_list)
    values, julian_dates = catalog._read_instants(time, set_count, single=False)
    precision = catalog._check_precision(precision)
    # None stays None: every core of the worker that runs the task.
    threads = None if threads is None else thread_count(threads)
    # Every item must be an element set: the in-process call's own check and
    # message, here before any task runs (its cost is initialising the sets).
    catalog.propagate_catalog(np.zeros(0), set_list, threads=1)

    n = values.shape[-1]
    # Chunks over (sets, instants); the three components stay together.
    if not isinstance(chunks, tuple | list):
        chunks = (chunks, chunks)
    if len(chunks) == 2:
        chunks = (*chunks, 3)
    set_chunks, instant_chunks, _ = da.core.normalize_chunks(
        chunks, shape=(set_count, n, 3), dtype=np.float64
    )
    # Dask's automatic blocks end in a remainder (a last block of a fraction
    # of the others' work, run while other workers wait): "auto" here means
    # as many blocks, or a few more, of even work.
    if shared_by is not None and _is_auto(chunks[1]):
        instant_chunks = _even_chunks(n, len(instant_chunks))
    if shared_by is not None and _is_auto(chunks[0]):
        set_chunks = _shared_set_chunks(set_list, len(set_chunks), instant_chunks, shared_by())
    payload = pickle.dumps(tuple(set_list), protocol=pickle.HIGHEST_PROTOCOL)
    catalogue = _Catalogue(dask.base.tokenize(payload), payload)
    _keep_catalogue(catalogue.token, tuple(set_list))
    token = dask.base.tokenize(
        catalogue.token, values, julian_dates, precision, threads, set_chunks, instant_chunks
    )
    block_name = f"vantorel-catalog-{token}"

    if julian_dates:
        time = Time(time) if not isinstance(time, Time) else time
        jd1 = np.ascontiguousarray(time.jd1, dtype=np.float64)
        jd2 = np.ascontiguousarray(time.jd2, dtype=np.float64)
        scale = time.scale
    set_offsets = _offsets(set_chunks)
    instant_offsets = _offsets(instant_chunks)
    catalogue_key = f"{block_name}-sets"
    # The catalogue is the one key every block reads; set and instant blocks
    # go inside the tasks, so no task waits on a small task of its own data.
    graph: dict[Any, Any] = {catalogue_key: catalogue}
    set_blocks = [
        (_SetBlock, catalogue_key, set_offsets[i], set_offsets[i + 1])
        for i in range(len(set_chunks))
    ]
    instant_blocks: dict[tuple[int, int], _InstantBlock] = {}
    for j in range(len(instant_chunks)):
        low, high = instant_offsets[j], instant_offsets[j + 1]
        for i in range(len(set_chunks)):
            if julian_dates:
                block = _InstantBlock(jd1[low:high], jd2[low:high], scale, None)
            elif values.ndim == 1:
                block = _InstantBlock(None, None, None, values[low:high])
            else:
                block = _InstantBlock(
                    None,
                    None,
                    None,
                    np.ascontiguousarray(values[set_offsets[i] : set_offsets[i + 1], low:high]),
                )
            instant_blocks[(i, j)] = block
            graph[(block_name, i, j)] = (
                _propagate_block,
                set_blocks[i],
                block,
                precision,
                threads,
            )
    return _Plan(graph, block_name, set_chunks, instant_chunks, set_blocks, instant_blocks, token)


def _part_array(plan: _Plan, part: int, name: str, dtype: Any, three: bool) -> da.Array:
    """Part `part` of every block's result as one dask array."""
    layer: dict[Any, Any] = {}
    for i in range(len(plan.set_chunks)):
        for j in range(len(plan.instant_chunks)):
            key = (name, i, j, 0) if three else (name, i, j)
            layer[key] = (operator.getitem, (plan.block_name, i, j), part)
    layer.update(plan.graph)
    chunks = (
        (plan.set_chunks, plan.instant_chunks, (3,))
        if three
        else (
            plan.set_chunks,
            plan.instant_chunks,
        )
    )
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    return da.Array(graph, name, chunks, dtype=dtype)


@renamed(sets="element_sets", threads_per_task="threads")
def propagate_catalog(
    time: Any,
    element_sets: Iterable[Any],
    *,
    chunks: Any = ("auto", "auto"),
    precision: str = "exact",
    threads: int | None = 1,
) -> tuple[da.Array, da.Array, da.Array]:
    """Propagates every element set to every instant as lazy dask arrays.

    Parameters
    ----------
    time, element_sets, precision
        As for the in-process ``propagate_catalog``: a ``Time`` (or astropy
        ``Time``) of N instants, or float minutes since each epoch (N,) or
        (S, N); a sequence of S element sets (``sets`` before, accepted with
        a DeprecationWarning); ``"exact"``.
    chunks
        Chunks over (sets, instants), anything ``dask.array`` takes: numbers,
        tuples of block sizes, or ``"auto"``: as many blocks as Dask's
        automatic choice (positions of about the configured
        ``array.chunk-size``, 128 MiB by default) or a few more, of even
        work, so that the threads that run them end together: over the
        instants of even sizes, over the sets as many blocks as makes the
        number of tasks a whole multiple of the threads of the active
        ``distributed.Client``'s workers at this call (else of Dask's
        local pool, ``num_workers`` or every core), each of about the same
        work (a deep-space set counting as two near-Earth ones).
    threads
        Threads of each task's in-process call (None: every core of the
        worker). Keep 1 where Dask runs one task per core. (``threads_per_task``
        before, accepted with a DeprecationWarning.)

    Returns
    -------
    r, v, status
        dask arrays of shapes (S, N, 3) float64 (m), (S, N, 3) float64 (m/s)
        and (S, N) uint8, TEME, chunked alike; computing them gives the
        in-process results bit for bit. The three share their tasks: compute
        them together (``dask.compute(r, v, status)``) to propagate once.

    Raises
    ------
    TypeError, ValueError
        The in-process call's errors for bad arguments, here at once; a task
        that fails raises the in-process call's exception when computed.
    """
    plan = _plan(time, element_sets, chunks, precision, threads, _scheduler_threads)
    return (
        _part_array(plan, 0, f"vantorel-r-{plan.token}", np.float64, True),
        _part_array(plan, 1, f"vantorel-v-{plan.token}", np.float64, True),
        _part_array(plan, 2, f"vantorel-status-{plan.token}", np.uint8, False),
    )


# ---------------------------------------------------------------------------
# Writing on the cluster, for the command-line tool's --scheduler


@dataclass(frozen=True)
class _Output:
    """What a writing task needs besides its block."""

    folder: str
    frame: str
    eop: Any
    # The provenance of the files (provenance.ephemeris_metadata).
    metadata: dict[str, str]


def _converted(
    result: tuple[FloatArray, FloatArray, npt.NDArray[np.uint8]],
    instant_block: _InstantBlock,
    output: _Output,
) -> tuple[Time, list[FloatArray], npt.NDArray[np.uint8]]:
    r, v, status = result
    times = instant_block.instants()
    _, _, columns = convert(FRAMES[output.frame], times, r, v, output.eop)
    return times, columns, status


def _write_parquet_block(
    result: tuple[FloatArray, FloatArray, npt.NDArray[np.uint8]],
    set_block: _SetBlock,
    instant_block: _InstantBlock,
    output: _Output,
    i: int,
    j: int,
) -> int:
    """Writes one block as one Parquet file; returns its rows."""
    times, columns, _ = _converted(result, instant_block, output)
    return catalog_folders.write_parquet_part(
        output.folder, i, j, set_block.sets, times, columns, output.frame, output.metadata
    )


def _write_zarr_block(
    result: tuple[FloatArray, FloatArray, npt.NDArray[np.uint8]],
    instant_block: _InstantBlock,
    output: _Output,
    low: int,
    start: int,
) -> int:
    """Writes one block into the Zarr arrays of the output folder."""
    _, columns, status = _converted(result, instant_block, output)
    return catalog_folders.write_zarr_part(output.folder, output.frame, low, start, columns, status)


def _active_client() -> Any:
    """The distributed Client this process made current, or None (also
    without distributed installed)."""
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:  # no client
        return None


def _threads_of(scheduler: Any) -> int:
    """Threads that `scheduler` (as write_catalog takes it) will give the
    tasks, as known before connecting: those of a Client's workers, N for
    "local:N", the active Client's or the local pool's for None, and 1 (no
    rounding of the number of tasks) for the address of a scheduler."""
    if scheduler is None:
        return _scheduler_threads()
    if isinstance(scheduler, str):
        local = re.fullmatch(r"local:(\d+)", scheduler)
        return max(int(local.group(1)), 1) if local else 1
    try:
        return max(int(sum(scheduler.nthreads().values())), 1)
    except Exception:  # not a Client: _client_for refuses it
        return 1


def _client_for(scheduler: Any) -> tuple[Any, Callable[[], None]]:
    """A distributed client for `scheduler` and how to close what was made
    for it: a Client given is used and left open; None takes the active
    Client, as Dask does, or (None, no-op) for the local threaded scheduler
    when there is none."""
    if scheduler is None:
        return _active_client(), lambda: None
    if not isinstance(scheduler, str):
        try:
            from distributed import Client
        except ImportError:
            Client = None  # noqa: N806
        if Client is not None and isinstance(scheduler, Client):
            return scheduler, lambda: None
        raise TypeError(
            "scheduler must be an address, 'local:N', a distributed.Client or None, "
            f"not {type(scheduler).__name__}"
        )
    try:
        from distributed import Client, LocalCluster
    except ImportError as error:
        raise ImportError(
            f"--scheduler needs distributed, which is not installed: {EXTRA_HINT}"
        ) from error
    local = re.fullmatch(r"local:(\d+)", scheduler)
    if local:
        workers = int(local.group(1))
        if workers < 1:
            raise ValueError(f"scheduler local:N needs at least one worker, got {scheduler!r}")
        # The cluster is this call's own: its routine notices (an event loop
        # slow to answer on a busy machine, workers starting and stopping)
        # are not the user's business; its errors still are.
        cluster = LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address="127.0.0.1:0",
            silence_logs=logging.ERROR,
        )
        client = Client(cluster)

        def close() -> None:
            client.close()
            cluster.close()

        return client, close
    client = Client(scheduler)
    return client, client.close


@renamed(sets="element_sets", threads_per_task="threads")
def write_catalog(
    time: Time,
    element_sets: Iterable[Any],
    path: str,
    *,
    format: str = "parquet",
    scheduler: Any = None,
    chunks: Any = ("auto", "auto"),
    precision: str = "exact",
    threads: int | None = 1,
    frame: str = "teme",
    eop: Any = None,
    progress: Callable[[int, int], Any] | None = None,
) -> int:
    """Propagates a catalogue on a Dask scheduler and writes it from the
    workers, never gathering results on the client. The command-line tool's
    ``--scheduler`` calls this.

    Parameters
    ----------
    time
        A ``Time`` of N instants (UTC timestamps are written).
    element_sets
        S element sets (``TLE``, ``OMM``), with ``name`` and ``catalog_number``
        (``sets`` before, accepted with a DeprecationWarning).
    path
        Output folder. It is written whole or not at all: the tasks write
        into a temporary folder beside it, renamed into place when every
        task has succeeded. An existing path is replaced only when it is a
        previous output of this function (a folder of nothing but its
        Parquet parts, or its Zarr group) or an empty folder, and kept when
        the run fails; anything else there is refused with FileExistsError
        before the run starts. On a real cluster it must be on storage every
        worker can write.
    format
        ``"parquet"``: one file per chunk, ``part.IIIII.JJJJJ.parquet``, rows of
        the chunk's sets in order, each over the chunk's instants, with the
        columns of the tool's CSV (name, catalog_number as text with all its
        digits, object_id, time_utc as a UTC timestamp, the frame's value
        columns; NaN without a state).
        ``"zarr"``: a Zarr group with one (S, N) array per value column and
        ``status``, and ``time_utc``, ``catalog_number`` and ``name``.
    scheduler
        ``"tcp://host:8786"`` (a running scheduler), ``"local:N"`` (a
        LocalCluster of N worker processes, one thread each, on this
        machine, shut down afterwards), a ``distributed.Client`` (used, and
        left open), or None: the active ``distributed.Client`` when there is
        one (as Dask's own ``compute`` does), else Dask's local threads.
    chunks, precision, threads
        As for ``propagate_catalog`` above (``threads_per_task`` before,
        accepted with a DeprecationWarning); "auto" shares the work by the
        threads of `scheduler` (N for ``"local:N"``; for an address, only
        blocks of even work), and for Zarr output keeps Dask's automatic
        blocks, Zarr's chunks being of one size.
    frame, eop
        The output frame (``"teme"``, ``"itrs"``, ``"gcrs"``, ``"geodetic"``)
        and the Earth-orientation data of the conversion (as in
        ``vantorel.frames``).
    progress
        Optional ``progress(chunks_done, chunks_total)``, called on the
        client as chunks are written (with a distributed scheduler).

    Returns
    -------
    The number of rows (sets x instants) written.
    """
    if format not in ("parquet", "zarr"):
        raise ValueError(f"format must be 'parquet' or 'zarr', got {format!r}")
    if frame not in FRAMES:
        raise ValueError(f"frame must be one of {', '.join(FRAMES)}, got {frame!r}")
    from vantorel.frames.earth_orientation import checked_eop

    checked_eop(eop)
    if format == "parquet":
        try:
            import pyarrow  # noqa: F401
        except ImportError:
            raise ImportError(
                "Parquet output needs pyarrow, which is not installed: "
                "pip install 'vantorel[parquet]'"
            ) from None
    else:
        try:
            import zarr  # noqa: F401
        except ImportError:
            raise ImportError(
                "Zarr output needs zarr, which is not installed: pip install 'vantorel[zarr]'"
            ) from None
    if not isinstance(time, Time):
        astropy_time = catalog._astropy_time_type()
        if astropy_time is None or not isinstance(time, astropy_time):
            raise time_type_error(time, "a Time")
        time = Time(time)
    set_list = list(element_set_sequence(element_sets))
    # Zarr chunks are of one size: there Dask's automatic blocks as they are.
    shared_by = None if format == "zarr" else (lambda: _threads_of(scheduler))
    plan = _plan(time, set_list, chunks, precision, threads, shared_by)
    if format == "zarr":
        for axis, sizes in (("sets", plan.set_chunks), ("instants", plan.instant_chunks)):
            # Tasks write whole Zarr chunks only: two tasks writing parts of
            # one chunk at once would lose one of them.
            if len(set(sizes[:-1])) > 1 or (len(sizes) > 1 and sizes[-1] > sizes[0]):
                raise ValueError(
                    f"Zarr output needs chunks of one size over the {axis} "
                    f"(the last may be smaller), got {sizes}"
                )

    target = os.path.abspath(path)
    catalog_folders.check_target(target)
    parent = os.path.dirname(target)
    folder = tempfile.mkdtemp(prefix=f".{os.path.basename(target)}.", suffix=".partial", dir=parent)
    try:
        metadata = ephemeris_metadata(frame, eop, precision)
        output = _Output(folder, frame, eop, metadata)
        if format == "zarr":
            catalog_folders.make_zarr_layout(
                folder, plan.set_chunks, plan.instant_chunks, set_list, time, frame, metadata
            )
        set_offsets = _offsets(plan.set_chunks)
        instant_offsets = _offsets(plan.instant_chunks)
        # One task per block propagates it and writes it: no result waits in
        # a worker's memory for a second task, and no second round trip to
        # the scheduler per block.
        catalogue_key = f"{plan.block_name}-sets"
        graph = {catalogue_key: plan.graph[catalogue_key]}
        # The writing tasks are this output's own: keys named by the
        # propagation alone would let a scheduler that still holds an earlier
        # run of the same propagation answer from it, and write nothing here.
        write_name = f"vantorel-write-{dask.base.tokenize(plan.token, folder)}"
        write_keys = []
        for i in range(len(plan.set_chunks)):
            for j in range(len(plan.instant_chunks)):
                block = plan.graph[(plan.block_name, i, j)]
                instant_block = plan.instant_blocks[(i, j)]
                key = (write_name, i, j)
                if format == "parquet":
                    graph[key] = (
                        _write_parquet_block,
                        block,
                        plan.set_blocks[i],
                        instant_block,
                        output,
                        i,
                        j,
                    )
                else:
                    graph[key] = (
                        _write_zarr_block,
                        block,
                        instant_block,
                        output,
                        set_offsets[i],
                        instant_offsets[j],
                    )
                write_keys.append(key)
        rows = _run_writes(graph, write_keys, scheduler, progress)
        if format == "parquet":
            catalog_folders.remove_unfinished_parts(folder)
        catalog_folders.replace_folder(folder, target)
    except BaseException:
        shutil.rmtree(folder, ignore_errors=True)
        raise
    return rows


def _run_writes(
    graph: dict[Any, Any],
    keys: list[Any],
    scheduler: Any,
    progress: Callable[[int, int], Any] | None,
) -> int:
    """Runs the writing tasks; only their row counts come back."""
    client, close = _client_for(scheduler)
    try:
        if client is None:
            # A pool of this run's own, joined before anything leaves, so that
            # no task is still writing when a failed run removes its folder.
            pool = concurrent.futures.ThreadPoolExecutor(core_count())
            try:
                counts = dask.threaded.get(graph, keys, pool=pool)
            finally:
                pool.shutdown(wait=True, cancel_futures=True)
            if progress is not None:
                progress(len(keys), len(keys))
            return int(sum(counts))
        from distributed import as_completed

        futures = client.get(graph, keys, sync=False)
        total = 0
        try:
            for done, future in enumerate(as_completed(futures), start=1):
                total += int(future.result())
                if progress is not None:
                    progress(done, len(keys))
        except BaseException:
            client.cancel(futures)
            raise
        return total
    finally:
        close()
