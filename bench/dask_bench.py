"""Benchmark of catalogue runs on Dask against the in-process call.

    python bench/dask_bench.py [--states S] [--max-workers K] [--precision P]
                               [--repeat R] [--module M] [--chunk-states C]
                               [--before MODULE[:C]] [--out FILE]

For 1, 2, 4 ... K worker processes (one thread each) on a LocalCluster of
this machine, propagates a mixed catalogue (examples/make_catalogue.py) of
10,000 sets over 10,000 one-minute instants (S = 10^8 states) with
vantorel's dask.propagate_catalog, keeping the results on the workers (each
task's states are counted there, only the counts come back), against the
in-process propagate_catalog with the same number of threads over the same
chunks, one call per chunk, with the same count; exact or fast mode
(--precision), the two timed alternately, best of R runs each. Chunks are
of 10^6 states in exact mode and the module's own "auto" chunks for the
cluster in fast mode, whose tasks are several times quicker for the same
states (--chunk-states sets either: a number of states, or auto). With
--before, a second module (a previous version installed beside the
current one) is measured in the same clusters, by turns with it. Prints
per variant and worker count the tasks, the overhead of Dask (Dask time /
in-process time - 1; goal <= 10 % at one worker in exact mode, <= 5 % in
fast mode) and the efficiency of the cluster (one worker's time / (workers
x the time), goal >= 0.8), and writes them as JSON with the load average.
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


def in_process(
    sets, minutes, chunks: tuple[tuple[int, ...], tuple[int, ...]], threads: int, precision: str
) -> tuple[float, int]:
    """The same chunks (block sizes over sets and instants, as a dask
    array's) propagated here, one call each as a task makes it (new result
    arrays every call), states counted."""
    from vantorel.propagators.analytical.sgp4 import propagate_catalog

    set_edges = np.concatenate([[0], np.cumsum(chunks[0])])
    instant_edges = np.concatenate([[0], np.cumsum(chunks[1])])
    start = time.perf_counter()
    good = 0
    for first, stop in zip(set_edges[:-1], set_edges[1:]):
        for low, high in zip(instant_edges[:-1], instant_edges[1:]):
            _, _, status = propagate_catalog(
                minutes[low:high],
                sets[first:stop],
                threads=threads,
                precision=precision,
            )
            good += int((status == 0).sum())
    return time.perf_counter() - start, good


def on_cluster(
    sets,
    minutes,
    variants: list[tuple[str, tuple[int, int] | str]],
    workers: int,
    precision: str,
    repeat: int,
) -> list[tuple[list[float], list[float], tuple[tuple[int, ...], ...]]]:
    """For each variant (the Dask module measured, its chunks: numbers, or
    "auto" for the module's own choice on this cluster), Dask's and the
    in-process call's times over `repeat` runs, every variant and both
    calls by turns (the in-process ones with the cluster idle), and the
    chunks the variant took."""
    import importlib

    from distributed import Client, LocalCluster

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
        runs = []
        for module, chunks in variants:
            vdask = importlib.import_module(module)
            _, _, status = vdask.propagate_catalog(
                minutes, sets, chunks=chunks, precision=precision
            )
            good = (status == 0).sum()
            client.compute(good).result()  # warm: imports on every worker
            runs.append((good, status.chunks, [], []))
        for _ in range(repeat):
            for good, chunks, dask_times, local_times in runs:
                local_s, local_good = in_process(sets, minutes, chunks, workers, precision)
                start = time.perf_counter()
                count = int(client.compute(good).result())
                dask_times.append(time.perf_counter() - start)
                local_times.append(local_s)
                assert local_good == count, (local_good, count)
        return [(dask_times, local_times, chunks) for _, chunks, dask_times, local_times in runs]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--states", type=float, default=1e8)
    parser.add_argument("--max-workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--instants", type=int, default=10000)
    parser.add_argument(
        "--chunk-states",
        help="states per chunk, or auto (the module's own chunks for the cluster; "
        "the default in fast mode)",
    )
    parser.add_argument("--precision", choices=("exact", "fast"), default="exact")
    parser.add_argument("--repeat", type=int, default=1, help="best of R runs of each")
    parser.add_argument(
        "--module",
        default="vantorel.cluster",
        help="the Dask module measured (e.g. a previous version's, installed beside it)",
    )
    parser.add_argument(
        "--before",
        metavar="MODULE[:CHUNK_STATES]",
        help="also measure this module (e.g. a previous version's, installed beside "
        "it), in chunks of CHUNK_STATES (default --chunk-states), by turns with --module",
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
    # Exact mode: chunks of 10^6 states (a few thousand instants of some
    # hundred sets), many per worker, so that chunks of deep-space sets
    # (twice the cost of near-Earth ones, together at the end of the
    # catalogue) leave no worker idle at the end. Fast tasks do the same
    # states in a fraction of the time, so that the scheduler's fixed cost
    # per task (a round trip, some milliseconds on a loaded machine) weighs
    # more: there the module's own "auto" chunks, as many tasks as Dask's
    # automatic blocks (or a few more, a multiple of the workers), of even
    # cost.
    default = "auto" if args.precision == "fast" else str(CHUNK_STATES_EXACT)

    def chunks_of(chunk_states: str) -> tuple[int, int] | str:
        if chunk_states == "auto":
            return "auto"
        instant_chunk = min(n, 2000)
        return (max(1, -(-int(float(chunk_states)) // instant_chunk)), instant_chunk)

    variants = [("", args.module, chunks_of(args.chunk_states or default))]
    if args.before:
        module, _, chunk_states = args.before.partition(":")
        variants.insert(
            0, ("before", module, chunks_of(chunk_states or args.chunk_states or default))
        )
    sets = TLE.from_text(make_catalogue.catalogue_text(set_count))
    minutes = np.arange(float(n))
    print(
        f"== Dask: {set_count} sets x {n} instants = {set_count * n:.3g} states, "
        f"{args.precision}, workers {counts}, best of {args.repeat}; "
        + "; ".join(f"{label or 'now'}: {module}, chunks {c}" for label, module, c in variants),
        file=sys.stderr,
    )

    rows = []
    for workers in counts:
        measured = on_cluster(
            sets,
            minutes,
            [(module, c) for _, module, c in variants],
            workers,
            args.precision,
            args.repeat,
        )
        for (label, module, _), (dask_times, local_times, chunks) in zip(variants, measured):
            local_s, dask_s = min(local_times), min(dask_times)
            tasks = len(chunks[0]) * len(chunks[1])
            rows.append(
                {
                    "variant": label or "now",
                    "module": module,
                    "workers": workers,
                    "tasks": tasks,
                    "chunks": [list(chunks[0]), list(chunks[1])],
                    "in_process_s": local_s,
                    "dask_s": dask_s,
                }
            )
            print(
                f"  {label or 'now':6s} {workers:2d} workers, {tasks:4d} tasks: "
                f"in-process {local_s:7.2f} s, Dask {dask_s:7.2f} s",
                file=sys.stderr,
            )

    print(
        f"{'variant':>7s} {'workers':>7s} {'tasks':>5s} {'in-process s':>12s} {'Dask s':>8s} "
        f"{'overhead':>9s} {'efficiency':>10s}"
    )
    for row in rows:
        one = next(r for r in rows if r["variant"] == row["variant"])["dask_s"]
        row["overhead"] = row["dask_s"] / row["in_process_s"] - 1.0
        row["efficiency"] = one / (row["workers"] * row["dask_s"])
        print(
            f"{row['variant']:>7s} {row['workers']:7d} {row['tasks']:5d} "
            f"{row['in_process_s']:12.2f} {row['dask_s']:8.2f} "
            f"{row['overhead']:9.1%} {row['efficiency']:10.3f}"
        )
    rows_now = [r for r in rows if r["variant"] == "now"]
    goal = 0.05 if args.precision == "fast" else 0.10
    print(
        f"goals: overhead at 1 worker <= {goal:.0%} "
        f"({'met' if rows_now[0]['overhead'] <= goal else 'MISSED'}),"
        f" efficiency >= 0.8 at every count "
        f"({'met' if all(r['efficiency'] >= 0.8 for r in rows_now) else 'MISSED'})"
    )
    if args.out:
        with open(args.out, "w") as file:
            json.dump(
                {
                    "states": set_count * n,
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
