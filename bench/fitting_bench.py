"""Benchmark of fitting element sets to whole fleets.

    python bench/fitting_bench.py [--objects S] [--rounds R] [--threads T] [--out FILE]

A synthetic catalogue of S sets (examples/make_catalogue.py: about 85 %
near-Earth, 15 % deep space, both resonances) is propagated over one day on
a common grid of 288 instants (every 5 minutes); the positions, with 1 m of
Gaussian noise on each axis, and the velocities are fitted back with
fit_element_sets on T threads (every core by default). Prints, as the
smallest of R rounds:

- the seconds of the whole fit;
- the seconds of one exact propagation of the same 288 instants (one set,
  the catalogue's mean: propagate_catalog of all S sets on one thread / S);
- their ratio per object: (fit seconds / S) / (one propagation);
- the same ratio with everything on one thread, for the first 100 objects
  (what a fit costs in propagations, whatever the other work on the machine);
- the fits' iterations and RMS (median, largest), failures, sets with B* held.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))

import make_catalogue  # noqa: E402

from vantorel.propagators.analytical.sgp4 import (  # noqa: E402
    TLE,
    fit_element_sets,
    propagate_catalog,
)
from vantorel.time.time import Time  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objects", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", type=int, default=None)
    parser.add_argument("--out", default=None)
    args = parser.parse_args()

    text = make_catalogue.catalogue_text(args.objects)
    sets = TLE.from_text(text)
    times = Time("2026-12-24T00:00:00", scale="utc") + np.arange(288) * np.timedelta64(300, "s")
    r, v, status = propagate_catalog(times, sets)
    whole = (status == 0).all(axis=1)
    sets = [s for s, ok in zip(sets, whole) if ok]
    r, v = r[whole], v[whole]
    r = r + np.random.default_rng(1).normal(0.0, 1.0, r.shape)
    count = len(sets)

    fit_seconds = []
    fits = []
    for _ in range(args.rounds):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            started = time.perf_counter()
            fits = fit_element_sets(times, r, v, threads=args.threads, on_failure="none")
            fit_seconds.append(time.perf_counter() - started)
    held = sum(1 for w in caught if "B* held" in str(w.message))

    propagation_seconds = []
    for _ in range(args.rounds * 3):
        started = time.perf_counter()
        propagate_catalog(times, sets, threads=1)
        propagation_seconds.append((time.perf_counter() - started) / count)

    few = min(count, 100)
    single_seconds = []
    for _ in range(args.rounds):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            started = time.perf_counter()
            fit_element_sets(times, r[:few], v[:few], threads=1, on_failure="none")
            single_seconds.append(time.perf_counter() - started)
    single_propagation = []
    for _ in range(args.rounds * 3):
        started = time.perf_counter()
        propagate_catalog(times, sets[:few], threads=1)
        single_propagation.append((time.perf_counter() - started) / few)

    good = [f for f in fits if f is not None]
    iterations = np.array([f.iterations for f in good])
    rms = np.array([f.rms_m for f in good])
    results = {
        "objects": count,
        "instants": len(times),
        "threads": args.threads or len(os.sched_getaffinity(0)),
        "fit_seconds": min(fit_seconds),
        "one_propagation_seconds": min(propagation_seconds),
        "per_object_ratio": min(fit_seconds) / count / min(propagation_seconds),
        "one_thread_per_object_ratio": min(single_seconds) / few / min(single_propagation),
        "iterations_median": float(np.median(iterations)),
        "iterations_largest": int(iterations.max()),
        "rms_m_median": float(np.median(rms)),
        "rms_m_largest": float(rms.max()),
        "failures": count - len(good),
        "bstar_held": held,
        "load_average": os.getloadavg(),
    }
    for key, value in results.items():
        print(f"{key:28s} {value}")
    if args.out:
        with open(args.out, "w") as file:
            json.dump(results, file, indent=1)


if __name__ == "__main__":
    main()
