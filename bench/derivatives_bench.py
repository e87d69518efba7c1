"""The cost of derivatives: states with the jacobian against states alone.

    taskset -c 2 python bench/derivatives_bench.py [--rounds R] [--instants N] [--out FILE]

The package must be importable (the installed or staged package). For each
element set of bench/fixtures.tle and for the mixed catalogue of
examples/make_catalogue.py, propagate_catalog on one thread over N
one-minute instants, exact, with and without derivatives=True, measured back
to back in each round; the figure is the ratio of the best times per state
(goal <= 4). Prints a table with the machine load and writes JSON.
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

from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog  # noqa: E402

GOAL = 4.0


def fixture_sets() -> dict[str, TLE]:
    with open(os.path.join(HERE, "fixtures.tle")) as handle:
        lines = [line.rstrip("\n") for line in handle if line.strip() and line[0] != "#"]
    return {lines[k]: TLE(lines[k + 1], lines[k + 2]) for k in range(0, len(lines), 3)}


def best_time(call, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def measure(sets: list, minutes: np.ndarray, rounds: int) -> tuple[float, float]:
    """Best seconds per state: (exact, with derivatives), rounds interleaved."""
    states = len(sets) * len(minutes)
    plain = best_time(lambda: propagate_catalog(minutes, sets, threads=1), 1)
    derived = best_time(lambda: propagate_catalog(minutes, sets, threads=1, derivatives=True), 1)
    for _ in range(rounds):
        plain = min(plain, best_time(lambda: propagate_catalog(minutes, sets, threads=1), 1))
        derived = min(
            derived,
            best_time(lambda: propagate_catalog(minutes, sets, threads=1, derivatives=True), 1),
        )
    return plain / states, derived / states


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--instants", type=int, default=1440)
    parser.add_argument("--sets", type=int, default=200, help="sets of the mixed catalogue")
    parser.add_argument("--out", default=None)
    args = parser.parse_args()

    minutes = np.arange(args.instants, dtype=np.float64)
    cases = {name: [tle] * 8 for name, tle in fixture_sets().items()}
    cases["mixed catalogue"] = [
        TLE(line1, line2) for _, line1, line2 in make_catalogue.catalogue(args.sets)
    ]
    load_before = os.getloadavg()
    rows = []
    for name, sets in cases.items():
        plain, derived = measure(sets, minutes, args.rounds)
        rows.append(
            {
                "set": name,
                "exact_ns": plain * 1e9,
                "derivatives_ns": derived * 1e9,
                "ratio": derived / plain,
            }
        )
    load_after = os.getloadavg()

    print(f"{'set':28s} {'exact ns/state':>15s} {'derivatives':>12s} {'ratio':>7s}  goal")
    for row in rows:
        print(
            f"{row['set']:28s} {row['exact_ns']:15.1f} {row['derivatives_ns']:12.1f} "
            f"{row['ratio']:7.2f}  <= {GOAL:g}"
        )
    print(
        f"load average before {load_before[0]:.1f}, after {load_after[0]:.1f}; "
        f"CPU affinity {sorted(os.sched_getaffinity(0))}"
    )
    if args.out:
        with open(args.out, "w") as handle:
            json.dump(
                {"rows": rows, "load": [load_before, load_after], "goal": GOAL}, handle, indent=1
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
