"""Benchmarks of conjunction screening, the figures measured side by side
in one run.

    python bench/conjunctions_bench.py [--sets S] [--hours H] [--threads T]
                                       [--rounds R] [--out FILE] [--skip-week]

The catalogue is bench/make_screening_catalogue.py's (S sets, default
30,000), made afresh in memory. Prints a table and writes the figures as
JSON:

- screening S sets over H hours (default 24) at 5 km on T threads (default
  every core) and on 2 threads: seconds and events (best of R rounds);
- the same window propagated with propagate_catalog(precision="fast") on a
  10-s grid, an hour at a time into one set of arrays (the states a naive
  screener needs): screening time / propagation time;
- efficiency over threads: 1, 2, 4 ... T threads on a 2-hour window;
- peak resident memory of a 7-day screening (a child process);
- recall and accuracy on a sample: the sets of one constellation shell and
  the debris over 2 hours at 20 km against the brute-force reference of
  the tests (exact states on a 1-s grid, golden-section refinement).

Run it pinned (taskset) on an idle machine where there is one; the load
average before and after is recorded, since the figures mean little on a
loaded machine.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python"))

import make_screening_catalogue  # noqa: E402

START = "2027-01-01T12:00:00"
THRESHOLD_M = 5000.0


def catalogue(count: int):
    from vantorel.propagators.analytical.sgp4 import TLE

    return [
        TLE(l1, l2, name=name) for name, l1, l2 in make_screening_catalogue.catalogue(count, 2026)
    ]


def window(hours: float):
    from vantorel.time.time import Time

    start = Time([START])
    return start, start + np.timedelta64(int(round(hours * 3600.0)), "s")


def best_of(rounds: int, run):
    times, result = [], None
    for _ in range(rounds):
        began = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - began)
    return min(times), result


def screening(sets, hours, threads, rounds):
    from vantorel.conjunctions import screen

    start, stop = window(hours)
    return best_of(
        rounds,
        lambda: screen(
            sets, start, stop, threshold_m=THRESHOLD_M, threads=threads, on_refused="skip"
        ),
    )


def propagation(sets, hours, threads, rounds):
    """propagate_catalog(fast) of the window on a 10-s grid, an hour at a time."""
    from vantorel.propagators.analytical.sgp4 import propagate_catalog
    from vantorel.time.time import Time

    start, _ = window(hours)
    per_chunk = 360
    chunks = int(np.ceil(hours * 3600.0 / 10.0 / per_chunk))
    out = (
        np.empty((len(sets), per_chunk, 3)),
        np.empty((len(sets), per_chunk, 3)),
        np.empty((len(sets), per_chunk), dtype=np.uint8),
    )

    def run():
        for c in range(chunks):
            seconds = (c * per_chunk + np.arange(per_chunk)) * 10.0
            when = Time(
                np.full(per_chunk, start.jd1[0]),
                start.jd2[0] + seconds / 86400.0,
                format="jd",
                scale="utc",
            )
            propagate_catalog(when, sets, threads=threads, out=out, precision="fast")

    return best_of(rounds, run)[0]


def peak_memory_week(count: int, threads: int) -> dict:
    source = f"""
import resource, sys, time, json
sys.path.insert(0, {HERE!r})
sys.path.insert(0, {os.path.join(HERE, "..", "tests", "python")!r})
from conjunctions_bench import catalogue, window
from vantorel.conjunctions import screen
sets = catalogue({count})
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start, stop = window(7 * 24)
began = time.perf_counter()
table = screen(sets, start, stop, threshold_m={THRESHOLD_M}, threads={threads}, on_refused="skip")
print(json.dumps(dict(seconds=time.perf_counter() - began, events=len(table),
                      peak_kib=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                      before_kib=before)))
"""
    done = subprocess.run(
        [sys.executable, "-c", source], check=True, capture_output=True, text=True
    )
    return json.loads(done.stdout)


def accuracy_sample(sets, hours=2.0, threshold_m=20_000.0) -> dict:
    from conjunction_reference import reference_events

    from vantorel.conjunctions import screen

    chosen = [k for k, s in enumerate(sets) if s.name.startswith(("SHELL 340", "DEBRIS"))][::12]
    sample = [sets[k] for k in chosen]
    start, stop = window(hours)
    table = screen(sample, start, stop, threshold_m=threshold_m)
    reference = reference_events(
        sample, list(range(len(sample))), start, hours * 3600.0, threshold_m
    )
    tca = ((table.tca.jd1 - start.jd1[0]) + (table.tca.jd2 - start.jd2[0])) * 86400.0
    found, tca_errors, miss_errors = 0, [], []
    for i, j, ref_tca, ref_miss in reference:
        match = np.nonzero((table.first == i) & (table.second == j) & (np.abs(tca - ref_tca) < 60))[
            0
        ]
        if len(match):
            found += 1
            k = match[0]
            tca_errors.append(abs(tca[k] - ref_tca))
            miss_errors.append(abs(table.miss_distance_m[k] - ref_miss))
    return dict(
        sets=len(sample),
        reference_events=len(reference),
        found=found,
        screened_events=len(table),
        largest_tca_error_s=max(tca_errors, default=0.0),
        largest_miss_error_m=max(miss_errors, default=0.0),
    )


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sets", type=int, default=30000)
    parser.add_argument("--hours", type=float, default=24.0)
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--out", default=None)
    parser.add_argument("--skip-week", action="store_true")
    args = parser.parse_args()
    figures: dict = dict(
        load_before=os.getloadavg(), sets=args.sets, hours=args.hours, threads=args.threads
    )
    sets = catalogue(args.sets)
    seconds, table = screening(sets, args.hours, args.threads, args.rounds)
    figures["screen_seconds"] = seconds
    figures["events"] = len(table)
    figures["propagate_fast_10s_seconds"] = propagation(sets, args.hours, args.threads, args.rounds)
    figures["screen_over_propagation"] = seconds / figures["propagate_fast_10s_seconds"]
    figures["screen_seconds_2_threads"] = screening(sets, args.hours, 2, 1)[0]
    counts = [1]
    while counts[-1] * 2 <= args.threads:
        counts.append(counts[-1] * 2)
    if counts[-1] != args.threads:
        counts.append(args.threads)
    one = None
    scaling = {}
    for count in counts:
        t = screening(sets, 2.0, count, 1)[0]
        one = one or t
        scaling[count] = dict(seconds=t, efficiency=one / (count * t))
    figures["scaling_2h"] = scaling
    if not args.skip_week:
        figures["week"] = peak_memory_week(args.sets, args.threads)
    figures["accuracy"] = accuracy_sample(sets)
    figures["load_after"] = os.getloadavg()
    figures["maxrss_kib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    text = json.dumps(figures, indent=2)
    print(text)
    if args.out:
        with open(args.out, "w") as out:
            out.write(text + "\n")


if __name__ == "__main__":
    main()
