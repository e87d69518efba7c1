"""Benchmark of catalogue runs on Dask against the in-process call.

    python bench/dask_bench.py [--states S] [--max-workers K] [--precision P]
                               [--repeat R] [--module M] [--out FILE]

For 1, 2, 4 ... K worker processes (one thread each) on a LocalCluster of
this machine, propagates a mixed catalogue (examples/make_catalogue.py) of
10,000 sets over 10,000 one-minute instants (S = 10^8 states) with
vantorel's dask.propagate_catalog, keeping the results on the workers (each
task's states are counted there, only the counts come back), against the
in-process propagate_catalog with the same number of threads over the same
chunks, one call per chunk, with the same count; exact or fast mode
(--precision), the two timed alternately, best of R runs each. Chunks are
of 10^6 states in exact mode and CHUNK_STATES_FAST in fast mode, whose
tasks are several times quicker for the same states (--chunk-states sets
either). Prints per worker count the overhead of Dask (Dask time /
in-process time - 1; goal <= 10 % at one worker in exact mode, <= 5 % in
fast mode) and the efficiency of the cluster (one worker's time / (workers
x the time), goal >= 0.8), and writes them as JSON.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import make_catalogue  # noqa: E402
from catalogue_bench import doubling_counts  # noqa: E402

CHUNK_STATES_EXACT = 10**6
CHUNK_STATES_FAST = 4 * 10**6


def in_process(
    sets, minutes, chunks: tuple[int, int], threads: int, precision: str
) -> tuple[float, int]:
    """The same chunks propagated here, one call each as a task makes it
    (new result arrays every call), states counted."""
    from vantorel.propagators.analytical.sgp4 import propagate_catalog

    set_chunk, instant_chunk = chunks
    start = time.perf_counter()
    good = 0
    for first in range(0, len(sets), set_chunk):
        for low in range(0, len(minutes), instant_chunk):
            _, _, status = propagate_catalog(
                minutes[low : low + instant_chunk],
                sets[first : first + set_chunk],
                threads=threads,
                precision=precision,
            )
            good += int((status == 0).sum())
    return time.perf_counter() - start, good


def on_cluster(
    sets,
    minutes,
    chunks: tuple[int, int],
    workers: int,
    precision: str,
    repeat: int,
    module: str,
) -> tuple[list[float], list[float], int]:
    """Dask's and the in-process call's times over `repeat` alternate runs
    (the in-process ones with the cluster idle), and the count of good
    states."""
    import importlib

    from distributed import Client, LocalCluster

    vdask = importlib.import_module(module)
    with (
        LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address="127.0.0.1:0",
        ) as cluster,
        Client(cluster) as client,
    ):
        client.wait_for_workers(workers)
        _, _, status = vdask.propagate_catalog(minutes, sets, chunks=chunks, precision=precision)
        good = (status == 0).sum()
        client.compute(good).result()  # warm: imports on every worker
        dask_times, local_times = [], []
        for _ in range(repeat):
            local_s, local_good = in_process(sets, minutes, chunks, workers, precision)
            start = time.perf_counter()
            count = int(client.compute(good).result())
            dask_times.append(time.perf_counter() - start)
            local_times.append(local_s)
            assert local_good == count, (local_good, count)
        return dask_times, local_times, count


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--states", type=float, default=1e8)
    parser.add_argument("--max-workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--instants", type=int, default=10000)
    parser.add_argument("--chunk-states", type=int)
    parser.add_argument("--precision", choices=("exact", "fast"), default="exact")
    parser.add_argument("--repeat", type=int, default=1, help="best of R runs of each")
    parser.add_argument(
        "--module",
        default="vantorel.propagators.analytical.sgp4.dask",
        help="the Dask module measured (e.g. a previous version's, installed beside it)",
    )
    parser.add_argument("--workers", help="worker counts, e.g. 1,8 (default 1, 2, 4 ... all)")
    parser.add_argument("--out")
    args = parser.parse_args()

    from vantorel.propagators.analytical.sgp4 import TLE

    n = args.instants
    set_count = max(1, int(args.states) // n)
    counts = doubling_counts(args.max_workers)
    if args.workers:
        counts = [int(k) for k in args.workers.split(",")]
    # Chunks of 10^6 states (a few thousand instants of some hundred sets):
    # many per worker, so that chunks of deep-space sets (twice the cost of
    # near-Earth ones, together at the end of the catalogue) leave no
    # worker idle at the end. Fast tasks do the same states in a fraction
    # of the time, so they take more of them, for the scheduler's fixed
    # cost per task (a round trip, some milliseconds on a loaded machine)
    # to stay small.
    chunk_states = args.chunk_states or (
        CHUNK_STATES_FAST if args.precision == "fast" else CHUNK_STATES_EXACT
    )
    instant_chunk = min(n, 2000)
    chunks = (max(1, -(-chunk_states // instant_chunk)), instant_chunk)
    sets = TLE.from_text(make_catalogue.catalogue_text(set_count))
    minutes = np.arange(float(n))
    print(
        f"== Dask: {set_count} sets x {n} instants = {set_count * n:.3g} states, chunks of "
        f"{chunks[0]} sets x {chunks[1]} instants, {args.precision}, workers {counts}, "
        f"best of {args.repeat}",
        file=sys.stderr,
    )

    rows = []
    for workers in counts:
        dask_times, local_times, _ = on_cluster(
            sets, minutes, chunks, workers, args.precision, args.repeat, args.module
        )
        local_s, dask_s = min(local_times), min(dask_times)
        rows.append({"workers": workers, "in_process_s": local_s, "dask_s": dask_s})
        print(
            f"  {workers:2d} workers: in-process {local_s:7.2f} s, Dask {dask_s:7.2f} s",
            file=sys.stderr,
        )

    one = rows[0]["dask_s"]
    print(
        f"{'workers':>7s} {'in-process s':>12s} {'Dask s':>8s} {'overhead':>9s} {'efficiency':>10s}"
    )
    for row in rows:
        row["overhead"] = row["dask_s"] / row["in_process_s"] - 1.0
        row["efficiency"] = one / (row["workers"] * row["dask_s"])
        print(
            f"{row['workers']:7d} {row['in_process_s']:12.2f} {row['dask_s']:8.2f} "
            f"{row['overhead']:9.1%} {row['efficiency']:10.3f}"
        )
    goal = 0.05 if args.precision == "fast" else 0.10
    print(
        f"goals: overhead at 1 worker <= {goal:.0%} "
        f"({'met' if rows[0]['overhead'] <= goal else 'MISSED'}),"
        f" efficiency >= 0.8 at every count "
        f"({'met' if all(r['efficiency'] >= 0.8 for r in rows) else 'MISSED'})"
    )
    if args.out:
        with open(args.out, "w") as file:
            json.dump(
                {
                    "states": set_count * n,
                    "chunks": chunks,
                    "precision": args.precision,
                    "repeat": args.repeat,
                    "rows": rows,
                    "load": os.getloadavg(),
                },
                file,
                indent=1,
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
