"""Benchmarks of whole catalogues, with the goals as ratios measured in one run.

    python bench/catalogue_bench.py CATALOGUE_BENCH [--out FILE] [--max-threads K]
                                    [--rounds R] [--sets S] [--instants N]

CATALOGUE_BENCH is the compiled bench/catalogue_bench (the engine against
the plain model loop); the package must be importable (PYTHONPATH of a
staged install). A mixed catalogue of S sets (examples/make_catalogue.py,
about 85 % near-Earth, 15 % deep space, both resonances) goes over N
one-minute instants. Prints a table and writes the figures as JSON:

- engine on 1 thread against the plain loop of propagate_orbit calls
  (goal <= 1.05);
- speed-up and efficiency for 1, 2, 4, 8 ... threads (goal >= 0.85);
- propagate_catalog from Python against the engine alone (the binding's cost);
- propagate_tle from 8 Python threads at once against one thread
  (goal >= 0.8 x 8);
- peak resident memory of a call against its output arrays (goal <= 1.10).
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import make_catalogue  # noqa: E402


def doubling_counts(most: int) -> list[int]:
    """1, 2, 4, ... up to `most`, and `most` itself: the thread or worker
    counts of a scaling run."""
    counts = [1]
    while counts[-1] * 2 <= most:
        counts.append(counts[-1] * 2)
    if counts[-1] != most:
        counts.append(most)
    return counts


def engine_figures(program: str, path: str, n: int, rounds: int, counts: list[int]) -> dict:
    out = subprocess.run(
        [program, path, str(n), str(rounds), *map(str, counts)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return json.loads(out)


def best_of(rounds: int, call) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def python_figures(path: str, n: int, rounds: int, most: int) -> dict:
    from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog

    sets = TLE.from_file(path)
    minutes = np.arange(float(n))
    out = (
        np.empty((len(sets), n, 3)),
        np.empty((len(sets), n, 3)),
        np.empty((len(sets), n), dtype=np.uint8),
    )
    return {
        str(k): best_of(rounds, lambda k=k: propagate_catalog(minutes, sets, threads=k, out=out))
        for k in (1, most)
    }


def propagate_tle_threads(rounds: int, python_threads: int = 8) -> dict:
    """propagate_tle of the same work from one and from 8 Python threads."""
    from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle
    from vantorel.time.time import Time

    _, line1, line2 = make_catalogue.catalogue(1)[0]
    tle = TLE(line1, line2)
    epoch = tle.epoch.utc.jd[0]
    time_grid = Time(epoch + np.arange(2000) / 1440.0, format="jd", scale="utc")
    calls = 400

    def work():
        for _ in range(calls):
            propagate_tle(time_grid, tle)

    one = best_of(rounds, work)

    def together():
        barrier = threading.Barrier(python_threads)

        def run():
            barrier.wait()
            work()

        workers = [threading.Thread(target=run) for _ in range(python_threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()

    many = best_of(rounds, together)
    return {"one_thread_s": one, "eight_threads_s": many, "speed_up": python_threads * one / many}


# The high-water mark of the process's own memory (VmHWM; ru_maxrss would
# carry the parent's from before the exec).
PEAK_SCRIPT = """
import sys
import numpy as np
from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
def high_water():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024
sets = TLE.from_file(sys.argv[1])
n = int(sys.argv[2])
minutes = np.arange(float(n))
propagate_catalog(minutes[:2], sets[:2])  # everything imported and warmed
before = high_water()
r, v, status = propagate_catalog(minutes, sets)
print(before, high_water(), r.nbytes + v.nbytes + status.nbytes)
"""


def peak_memory(path: str, n: int) -> dict:
    out = subprocess.run(
        [sys.executable, "-P", "-c", PEAK_SCRIPT, path, str(n)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    before, after, output = map(int, out.split())
    return {
        "baseline_bytes": before,
        "peak_bytes": after,
        "output_bytes": output,
        "ratio": (after - before) / output,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--out")
    parser.add_argument("--max-threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sets", type=int, default=10000)
    parser.add_argument("--instants", type=int, default=1440)
    args = parser.parse_args()

    counts = doubling_counts(args.max_threads)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "catalogue.tle")
        with open(path, "w") as file:
            file.write(make_catalogue.catalogue_text(args.sets))
        print(
            f"== catalogue: {args.sets} sets x {args.instants} instants, threads {counts}",
            file=sys.stderr,
        )
        engine = engine_figures(args.program, path, args.instants, args.rounds, counts)
        python = python_figures(path, args.instants, args.rounds, args.max_threads)
        memory = peak_memory(path, args.instants)
    tle_threads = propagate_tle_threads(args.rounds)

    states = engine["sets"] * engine["instants"]
    one = engine["engine_s"]["1"]
    rows = [
        (
            "engine, 1 thread / plain loop",
            one / engine["plain_loop_s"],
            "<= 1.05",
            one / engine["plain_loop_s"] <= 1.05,
        )
    ]
    for k in counts[1:]:
        speed_up = one / engine["engine_s"][str(k)]
        rows.append(
            (
                f"efficiency, {k} threads (speed-up {speed_up:.2f})",
                speed_up / k,
                ">= 0.85",
                speed_up / k >= 0.85,
            )
        )
    for k, seconds in python.items():
        ratio = seconds / engine["engine_s"][k]
        rows.append((f"propagate_catalog from Python / engine, {k} threads", ratio, "", None))
    rows.append(
        (
            "propagate_tle, 8 Python threads: speed-up",
            tle_threads["speed_up"],
            ">= 6.4",
            tle_threads["speed_up"] >= 6.4,
        )
    )
    rows.append(
        (
            "peak RSS of a call / its output arrays",
            memory["ratio"],
            "<= 1.10",
            memory["ratio"] <= 1.10,
        )
    )

    print(
        f"plain loop: {engine['plain_loop_s']:.3f} s, "
        f"{states / engine['plain_loop_s'] / 1e6:.2f} M propagations/s; bits identical: "
        f"{engine['identical']}"
    )
    for k in counts:
        seconds = engine["engine_s"][str(k)]
        print(f"engine, {k:2d} threads: {seconds:.3f} s, {states / seconds / 1e6:7.2f} M/s")
    print(f"{'figure':58s} {'ratio':>8s}  goal")
    for name, ratio, goal, met in rows:
        mark = "" if met is None else ("met" if met else "MISSED")
        print(f"{name:58s} {ratio:8.3f}  {goal} {mark}")
    report = {
        "engine": engine,
        "python_s": python,
        "propagate_tle_threads": tle_threads,
        "memory": memory,
        "load": os.getloadavg(),
        "ratios": {name: ratio for name, ratio, _, _ in rows},
    }
    if args.out:
        with open(args.out, "w") as file:
            json.dump(report, file, indent=1)
    return 0 if engine["identical"] else 1


if __name__ == "__main__":
    sys.exit(main())
