"""Benchmark of the passes of whole catalogues: 1,000 set-weeks (the example
sets with their node and mean anomaly turned, all over one week, as a
catalogue is searched) from one station, 10 degree mask, astropy's bundled
IERS tables.

Side by side in one run, by turns: the NumPy search of the whole window,
one set after another (what `passes` did before its search went to C++),
and `passes` given the whole catalogue in one call on 1 and on 7 threads,
the process pinned (sched_setaffinity) to one core for the first two and to
seven (the first of those it may run on; fewer when it may run on fewer)
for the last. Each figure is the smallest wall-clock time of its repeats;
the load average is given at the start and the end.

PYTHONPATH=SITE python3 bench/passes_bench.py OUT [--sets N] [--repeats R]
(SITE: the site-packages folder of tools/stage).
"""

import argparse
import json
import os
import sys
import time as clock
import warnings
from pathlib import Path

import numpy as np
from astropy.utils import iers

from vantorel.frames import Station
from vantorel.frames.earth_orientation import EarthOrientationWarning
from vantorel.passes import passes
from vantorel.passes.search import search_window
from vantorel.propagators.analytical.sgp4 import TLE
from vantorel.time import Time

EXAMPLES = Path(__file__).resolve().parents[1] / "examples" / "satellites.tle"
STATION = (48.85, 2.35, 35.0)
MASK_DEG = 10.0
WEEK_S = 7 * 86400
START = Time("2026-12-21T00:00:00", format="isot", scale="utc")
CORE_COUNTS = (1, 7)


def checksum(line):
    total = sum(int(c) if c.isdigit() else (1 if c == "-" else 0) for c in line[:68])
    return line[:68] + str(total % 10)


def catalogue(count):
    """`count` element sets: the example sets with their node and mean
    anomaly turned, so that each passes at other times."""
    base = TLE.from_file(EXAMPLES)
    sets = []
    for k in range(count):
        tle = base[k % len(base)]
        node = (tle.raan_deg + 0.37 * k) % 360.0
        anomaly = (tle.mean_anomaly_deg + 7.1 * k) % 360.0
        line2 = (
            tle.line2[:17] + f"{node:8.4f}" + tle.line2[25:43] + f"{anomaly:8.4f}" + tle.line2[51:]
        )
        sets.append(TLE(tle.line1, checksum(line2), tle.name))
    return sets


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def timed(function):
    start = clock.perf_counter()
    result = function()
    return clock.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--sets", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    iers.conf.auto_download = False
    warnings.simplefilter("ignore", EarthOrientationWarning)
    sets = catalogue(args.sets)
    station = Station.of(STATION)
    stop = START + np.timedelta64(WEEK_S, "s")

    def numpy_search():
        return [search_window(s, station, START, WEEK_S, MASK_DEG, "astropy") for s in sets]

    def cpp_search(threads):
        return passes(
            sets, STATION, START, stop, min_elevation_deg=MASK_DEG, eop="astropy", threads=threads
        )

    allowed = sorted(os.sched_getaffinity(0))
    core_sets = {count: set(allowed[:count]) for count in CORE_COUNTS}
    load_start = load_average()
    runs = {
        "numpy_1_core": (1, numpy_search),
        "cpp_1_thread": (1, lambda: cpp_search(1)),
        "cpp_7_threads": (7, lambda: cpp_search(len(core_sets[7]))),
    }
    best = {key: float("inf") for key in runs}
    counts = {}
    try:
        # Warm the pool (started with every core of the widest set) and
        # astropy's tables.
        os.sched_setaffinity(0, core_sets[max(CORE_COUNTS)])
        cpp_search(len(core_sets[7]))
        for _ in range(args.repeats):
            for key, (cores, run) in runs.items():
                os.sched_setaffinity(0, core_sets[cores])
                seconds, found = timed(run)
                best[key] = min(best[key], seconds)
                counts[key] = sum(len(f) for f in found)
    finally:
        os.sched_setaffinity(0, allowed)
    figures = {
        "sets": args.sets,
        "set_weeks": args.sets,
        "passes": counts,
        "seconds": best,
        "cores_7": len(core_sets[7]),
        "ratio_1_thread": best["numpy_1_core"] / best["cpp_1_thread"],
        "ratio_7_threads": best["numpy_1_core"] / best["cpp_7_threads"],
        "load_average_start": load_start,
        "load_average_end": load_average(),
    }
    Path(args.out).write_text(json.dumps(figures, indent=2) + "\n")
    print(
        f"passes of {args.sets} set-weeks, {MASK_DEG:g} deg mask: NumPy search "
        f"{best['numpy_1_core']:.2f} s on one core, C++ {best['cpp_1_thread']:.3f} s on one "
        f"thread ({figures['ratio_1_thread']:.1f}x), {best['cpp_7_threads']:.3f} s on "
        f"{figures['cores_7']} ({figures['ratio_7_threads']:.1f}x; goal <= 0.5 s); "
        f"passes found {counts}; load average {load_start} at the start, "
        f"{figures['load_average_end']} at the end",
        file=sys.stderr,
    )


if __name__ == "__main__":
    main()
