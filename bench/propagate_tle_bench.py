"""Benchmarks of propagate_tle on the element sets of bench/fixtures.tle.

For each set: N = 1, 10^3 and 10^6 instants, ascending, over one day from the
epoch (near-Earth sets) or over 30 days (deep-space sets), at the same grid
as the C++ benchmarks, t_k = (k + 1/2) span / N; for the deep-space sets also
the same instants descending (each instant then lies nearer the epoch than
the one before, so a resonant record's integrator restarts from the epoch
every time). And, timed alone, the Python-level calls that one N = 1 call
must make: two numpy.empty with keywords and two numpy.asarray of an object
exporting each array's buffer.

Each figure is the smallest of several repeats (wall clock), in seconds.
Writes JSON to OUT. Run against an installed build:
PYTHONPATH=SITE python3 bench/propagate_tle_bench.py OUT [--numpy-calls] [--set KEY]...
(SITE: the site-packages folder of tools/stage build/bench).
"""

import argparse
import json
import sys
import timeit
from pathlib import Path

import numpy

from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

FIXTURES = Path(__file__).with_name("fixtures.tle")
SIZES = (1, 1_000, 1_000_000)
# Repeats: enough to take a minimum on a busy machine, few enough that the
# descending 10^6 runs (an integration from the epoch per instant) stay short.
REPEATS = {1: 4, 1_000: 4, 1_000_000: 2}
DESCENDING_REPEATS = {1_000: 3, 1_000_000: 1}


def read_element_sets(path=FIXTURES):
    """(key, TLE) pairs of the fixture file, in file order."""
    lines = [line for line in path.read_text().splitlines() if line and not line.startswith("#")]
    return [(lines[i], TLE(lines[i + 1], lines[i + 2])) for i in range(0, len(lines), 3)]


def span_days(tle):
    """One day for near-Earth sets, 30 days for deep-space ones (period >= 225 min)."""
    return 30.0 if 1440.0 / tle.mean_motion_rev_per_day >= 225.0 else 1.0


def instants(tle, count, days, descending=False):
    """A Time of `count` instants over `days` days after the element set's epoch."""
    epoch = tle.epoch
    epoch_jd1 = float(numpy.ravel(epoch.jd1)[0])
    epoch_jd2 = float(numpy.ravel(epoch.jd2)[0])
    offsets = (numpy.arange(count, dtype=numpy.float64) + 0.5) * (days / count)
    if descending:
        offsets = offsets[::-1].copy()
    return Time(numpy.full(count, epoch_jd1), epoch_jd2 + offsets, format="jd", scale="utc")


def seconds_per_call(function, repeats):
    """Smallest time of one call of `function` over `repeats` timed batches.

    The first batch is the one timeit's autorange settles on (at least 0.2 s,
    after shorter warm-up batches); the others repeat it.
    """
    timer = timeit.Timer(function)
    number, elapsed = timer.autorange()
    batches = [elapsed] + (timer.repeat(repeat=repeats - 1, number=number) if repeats > 1 else [])
    return min(batches) / number


def time_propagate(tle, count, days, descending, repeats):
    time = instants(tle, count, days, descending)
    seconds = seconds_per_call(lambda: propagate_tle(time, tle), repeats)
    return {
        "seconds_per_call": seconds,
        "seconds_per_instant": seconds / count,
        "instants": count,
        "span_days": days,
        "descending": descending,
    }


def time_numpy_calls(tle, repeats=4):
    """The NumPy calls of one N = 1 call, made the way the module makes them:
    `numpy` and its attributes looked up at each call, the shape built from
    `time.size`, keywords to numpy.empty, and numpy.asarray of an object
    (a memoryview) exporting each array's buffer."""
    time = instants(tle, 1, 1.0)

    def calls():
        r = numpy.empty(shape=(time.size, 3), dtype=numpy.float64)
        v = numpy.empty(shape=(time.size, 3), dtype=numpy.float64)
        numpy.asarray(memoryview(r))
        numpy.asarray(memoryview(v))

    return {"seconds_per_call": seconds_per_call(calls, repeats)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=Path, help="JSON file to write")
    parser.add_argument(
        "--numpy-calls", action="store_true", help="time the NumPy calls of one call"
    )
    parser.add_argument(
        "--set",
        action="append",
        dest="sets",
        metavar="KEY",
        help="element sets to time (default: all)",
    )
    arguments = parser.parse_args()
    element_sets = read_element_sets()
    results = {"propagate_tle": {}}
    if arguments.numpy_calls:
        results["numpy_calls_of_one_call"] = time_numpy_calls(element_sets[0][1])
    for key, tle in element_sets:
        if arguments.sets and key not in arguments.sets:
            continue
        days = span_days(tle)
        runs = {}
        for count in SIZES:
            runs[f"ascending/{count}"] = time_propagate(tle, count, days, False, REPEATS[count])
            print(
                f"  {key} ascending N={count}: "
                f"{runs[f'ascending/{count}']['seconds_per_instant'] * 1e9:.1f} ns/instant",
                file=sys.stderr,
            )
        if days > 1.0:
            for count, repeats in DESCENDING_REPEATS.items():
                runs[f"descending/{count}"] = time_propagate(tle, count, days, True, repeats)
                print(
                    f"  {key} descending N={count}: "
                    f"{runs[f'descending/{count}']['seconds_per_instant'] * 1e9:.1f} ns/instant",
                    file=sys.stderr,
                )
        results["propagate_tle"][key] = runs
    arguments.out.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
