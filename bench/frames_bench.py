"""Benchmarks of vantorel.frames against astropy's route.

1. TEME -> ITRS -> WGS-84 geodetic for 10^6 states of the example space
   station (one every 0.6 s over a week): vantorel.frames (Earth
   orientation from astropy's bundled IERS tables, and without any) against
   astropy's TEME frame transformed to ITRS and read as an EarthLocation's
   geodetic coordinates, on the same instants, measured by turns in one run,
   the process pinned (sched_setaffinity) to one core and then to seven
   (the first of those it may run on; fewer when it may run on fewer) in
   each turn, so that both ratios come from the same minutes of the
   machine's load (given as /proc/loadavg at the start and the end).
2. Passes over a week for 1,000 element sets (the six example sets with
   their node and mean anomaly turned), from one station, 10 degree mask.

Each figure is the smallest wall-clock time of its repeats, in seconds.
Writes JSON to OUT and a summary to standard error:
PYTHONPATH=SITE python3 bench/frames_bench.py OUT [--sets N] [--no-passes]
(SITE: the site-packages folder of tools/stage).
"""

import argparse
import json
import sys
import time as clock
import warnings
from pathlib import Path

import numpy as np
from astropy.utils import iers
from passes_bench import catalogue  # the benchmarks' folder, beside this script

from vantorel.frames import itrs_to_geodetic, teme_to_itrs
from vantorel.passes import passes
from vantorel.propagators.analytical.sgp4 import TLE, propagate_tle

EXAMPLES = Path(__file__).resolve().parents[1] / "examples" / "satellites.tle"
STATES = 1_000_000
REPEATS = 3
CORE_COUNTS = (1, 7)
STATION = (48.85, 2.35, 35.0)
WEEK = np.timedelta64(7, "D")


def best_of(repeats, function):
    times = []
    for _ in range(repeats):
        start = clock.perf_counter()
        function()
        times.append(clock.perf_counter() - start)
    return min(times)


def states():
    iss = next(t for t in TLE.from_file(EXAMPLES) if t.catalog_number == "25544")
    times = iss.epoch + np.arange(STATES) * np.timedelta64(600, "ms")
    r, v = propagate_tle(times, iss)
    return times, r, v


def load_average():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def frames_figures():
    import os

    import astropy.coordinates as coordinates
    import astropy.time as astropy_time
    import astropy.units as u

    times, r, v = states()
    utc = times.utc

    def ours(eop):
        r_itrs, _ = teme_to_itrs(times, r, eop=eop)
        return itrs_to_geodetic(r_itrs)

    def theirs():
        # A new Time each call: astropy keeps the UT1 and TT of a Time it has
        # converted once, which a user's new instants would not have.
        obstime = astropy_time.Time(utc.jd1, utc.jd2, format="jd", scale="utc")
        teme = coordinates.TEME(coordinates.CartesianRepresentation(r.T * u.m), obstime=obstime)
        location = teme.transform_to(coordinates.ITRS(obstime=obstime)).earth_location
        return location.geodetic

    allowed = sorted(os.sched_getaffinity(0))
    core_sets = {count: set(allowed[:count]) for count in CORE_COUNTS}
    load_start = load_average()
    # Warm both (astropy's tables, the thread pool, started with every core
    # of the widest set), then measure by turns.
    os.sched_setaffinity(0, core_sets[max(CORE_COUNTS)])
    ours("astropy")
    ours(None)
    theirs()
    # Ours are short: a few of them after each of astropy's, so that a burst
    # of load on the machine falls on one side no more than on the other.
    keys = ("astropy", "ours_astropy_eop", "ours_no_eop")
    times_by_cores = {count: {key: [] for key in keys} for count in CORE_COUNTS}
    try:
        for _ in range(REPEATS):
            for count in CORE_COUNTS:
                os.sched_setaffinity(0, core_sets[count])
                best = times_by_cores[count]
                best["astropy"].append(best_of(1, theirs))
                best["ours_astropy_eop"].append(best_of(3, lambda: ours("astropy")))
                best["ours_no_eop"].append(best_of(3, lambda: ours(None)))
    finally:
        os.sched_setaffinity(0, allowed)
    figures = {"load_average_start": load_start, "load_average_end": load_average()}
    for count in CORE_COUNTS:
        cores = {key: min(values) for key, values in times_by_cores[count].items()}
        cores["cores"] = len(core_sets[count])
        cores["ratio_astropy_eop"] = cores["astropy"] / cores["ours_astropy_eop"]
        cores["ratio_no_eop"] = cores["astropy"] / cores["ours_no_eop"]
        cores["ns_per_state_astropy_eop"] = cores["ours_astropy_eop"] / STATES * 1e9
        figures[f"{count}_cores"] = cores
    return figures


def passes_figures(count):
    sets = catalogue(count)
    found = 0

    def run():
        nonlocal found
        found = 0
        for tle in sets:
            found += len(
                passes(
                    tle, STATION, tle.epoch, tle.epoch + WEEK, min_elevation_deg=10.0, eop="astropy"
                )
            )

    seconds = best_of(1, run)
    per_set = seconds / count if count else float("nan")
    return {"sets": count, "passes": found, "seconds": seconds, "seconds_per_set": per_set}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--sets", type=int, default=1000)
    parser.add_argument("--no-passes", action="store_true", help="the frames figures alone")
    args = parser.parse_args()
    iers.conf.auto_download = False
    warnings.simplefilter("ignore")  # instants past astropy's bundled tables
    results = {"teme_itrs_geodetic_1e6": frames_figures()}
    results["passes_week"] = passes_figures(0 if args.no_passes else args.sets)
    Path(args.out).write_text(json.dumps(results, indent=2) + "\n")
    f, p = results["teme_itrs_geodetic_1e6"], results["passes_week"]
    lines = []
    for count, goal in zip(CORE_COUNTS, (10, 40)):
        c = f[f"{count}_cores"]
        lines.append(
            f"TEME->ITRS->geodetic, 10^6 states, {c['cores']} core(s): astropy "
            f"{c['astropy']:.3f} s, vantorel {c['ours_astropy_eop'] * 1e3:.1f} ms with IERS "
            f"tables ({c['ratio_astropy_eop']:.1f}x, goal {goal}x; "
            f"{c['ns_per_state_astropy_eop']:.1f} ns a state), {c['ours_no_eop'] * 1e3:.1f} ms "
            f"without ({c['ratio_no_eop']:.1f}x)"
        )
    lines.append(
        f"load average {f['load_average_start']} at the start, {f['load_average_end']} at the end"
    )
    lines.append(
        f"passes over a week: {p['sets']} sets, {p['passes']} passes in {p['seconds']:.2f} s "
        f"({p['seconds_per_set'] * 1e3:.2f} ms a set)"
    )
    print("\n".join(lines), file=sys.stderr)


if __name__ == "__main__":
    main()
