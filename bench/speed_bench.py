"""The catalogue engine where users lose speed, as ratios measured side by
side in one run (each figure the best of several repetitions, the two sides
of a ratio taken by turns):

- a year's span against a day's, per state, at the same number of instants:
  packs of resonant sets (Molniya and GEO-like, exact and fast), the example
  mix, and one resonant set alone;
- one long set (10^5 instants) on 1 and on K threads;
- small calls (1 x 1, 100 x 1) with the default threads against threads=1;
- fast against exact on near-Earth sets in propagate_catalog, and the fast
  run's propagations per second on one core on the example mix.

    python bench/speed_bench.py [--out FILE] [--threads K] [--rounds R]

Pin it with taskset (the thread figures want K free cores); the load
average at the start and the end is written beside the figures.
``bench/small_calls_by_turns.py`` runs ``--small-calls`` for two builds by
turns, to compare them.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples", "catalogue.tle")

from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog  # noqa: E402

MOLNIYA = (
    "1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
    "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002",
)
GEO = (
    "1 40001U 14001A   24187.50000000 -.00000120  00000-0  00000-0 0  9992",
    "2 40001   0.0500  75.0000 0002000 270.0000  15.0000  1.00273000 35002",
)
DAY = 1440.0
YEAR = 365.25 * 1440.0


def copies(lines: tuple[str, str], count: int) -> list[TLE]:
    """`count` sets of one kind, their mean anomalies apart."""
    sets = []
    for k in range(count):
        line2 = lines[1][:43] + f"{(10.0 + 11.0 * k) % 360.0:8.4f}" + lines[1][51:68]
        line2 += str(sum(int(c) if c.isdigit() else c == "-" for c in line2) % 10)
        sets.append(TLE(lines[0], line2))
    return sets


def best_of(rounds: int, *calls):
    """The best time of each call, the calls taken by turns in each round."""
    best = [float("inf")] * len(calls)
    for _ in range(rounds):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def span_figures(sets, instants: int, rounds: int, precision: str) -> dict:
    day = np.linspace(0.0, DAY, instants)
    year = np.linspace(0.0, YEAR, instants)
    t_day, t_year = best_of(
        rounds,
        lambda: propagate_catalog(day, sets, threads=1, precision=precision),
        lambda: propagate_catalog(year, sets, threads=1, precision=precision),
    )
    states = len(sets) * instants
    return {
        "day_ns_per_state": t_day / states * 1e9,
        "year_ns_per_state": t_year / states * 1e9,
        "year_over_day": t_year / t_day,
    }


def small_call_figures(near: list[TLE], rounds: int) -> dict:
    """1 x 1 and 100 x 1, the default threads against threads=1."""
    small = {}
    for count in (1, 100):
        sets = near[:count]
        minutes = np.array([10.0])
        default, single = best_of(
            rounds * 40,
            lambda sets=sets, minutes=minutes: propagate_catalog(minutes, sets),
            lambda sets=sets, minutes=minutes: propagate_catalog(minutes, sets, threads=1),
        )
        small[f"{count}x1"] = {
            "default_us": default * 1e6,
            "one_thread_us": single * 1e6,
            "default_over_one_thread": default / single,
        }
    return small


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default=os.path.join(HERE, "results", "speed.json"))
    parser.add_argument("--threads", type=int, default=7)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument(
        "--small-calls",
        action="store_true",
        help="only the small calls, printed (to compare two builds by turns)",
    )
    args = parser.parse_args()
    load_start = os.getloadavg()
    mix = TLE.from_file(EXAMPLES)
    near = [s for s in mix if s.mean_motion_rev_per_day > 11.0]
    if args.small_calls:
        print(json.dumps(small_call_figures(near, args.rounds)))
        return
    figures: dict = {"threads": args.threads}

    spans = {}
    for name, sets, instants in [
        ("molniya_pack", copies(MOLNIYA, 64), 1440),
        ("geo_pack", copies(GEO, 64), 1440),
        ("molniya_alone", copies(MOLNIYA, 1), 1440),
        ("example_mix", mix, 1440),
    ]:
        for precision in ("exact", "fast"):
            spans[f"{name}/{precision}"] = span_figures(sets, instants, args.rounds, precision)
    figures["year_vs_day"] = spans

    long_minutes = np.linspace(0.0, 30 * DAY, 100_000)
    long_sets = {"near_earth": near[:1], "molniya": copies(MOLNIYA, 1)}
    long = {}
    for name, sets in long_sets.items():
        for precision in ("exact", "fast"):
            one, many = best_of(
                args.rounds,
                lambda sets=sets, precision=precision: propagate_catalog(
                    long_minutes, sets, threads=1, precision=precision
                ),
                lambda sets=sets, precision=precision: propagate_catalog(
                    long_minutes, sets, threads=args.threads, precision=precision
                ),
            )
            long[f"{name}/{precision}"] = {
                "one_thread_ms": one * 1e3,
                "threads_ms": many * 1e3,
                "efficiency": one / many / args.threads,
            }
    figures["one_long_set"] = long

    figures["small_calls"] = small_call_figures(near, args.rounds)

    day = np.linspace(0.0, DAY, 1440)
    near_sets = near[:2048]
    exact, fast = best_of(
        args.rounds,
        lambda: propagate_catalog(day, near_sets, threads=1, precision="exact"),
        lambda: propagate_catalog(day, near_sets, threads=1, precision="fast"),
    )
    (mix_fast,) = best_of(
        args.rounds, lambda: propagate_catalog(day, mix, threads=1, precision="fast")
    )
    figures["fast_vs_exact"] = {
        "near_earth_exact_ns": exact / (len(near_sets) * day.size) * 1e9,
        "near_earth_fast_ns": fast / (len(near_sets) * day.size) * 1e9,
        "exact_over_fast": exact / fast,
        "example_mix_fast_M_per_s_one_core": len(mix) * day.size / mix_fast / 1e6,
    }
    figures["load_start_end"] = [load_start, os.getloadavg()]

    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as out:
        json.dump(figures, out, indent=1)
    print(json.dumps(figures, indent=1))


if __name__ == "__main__":
    sys.exit(main())
