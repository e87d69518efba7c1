"""How long Ctrl-C takes to stop propagate_catalog and propagate.

A geostationary (resonant) set at costly instants: many at +-1e7 minutes
(half a millisecond each), or a few at +-9.9e8 minutes, each one resonance
integration of over a million steps (a tenth of a second or more). A timer
thread sends SIGINT 0.3 s into the run; the figure is the time from the
signal to the KeyboardInterrupt in the caller, worst and best of the
repeats, for one thread (the calling thread works) and for four workers.
The goal is 0.1 s.

Writes JSON to OUT and a summary to standard error:
PYTHONPATH=SITE taskset -c 0-3 python3 bench/interrupt_latency.py OUT
(SITE: the site-packages folder of tools/stage, or run with .venv/bin/python).
"""

import argparse
import json
import os
import signal
import sys
import threading
import time as clock

import numpy as np

from vantorel.propagators.analytical.sgp4 import TLE, propagate, propagate_catalog

GEO = (
    "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
    "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559",
)
INSTANTS = {
    "many_instants_1e7_min": np.tile([1.0e7, -1.0e7], 1000),
    "long_integrations_9.9e8_min": np.tile([9.9e8, -9.9e8], 16),
}
REPEATS = 5
GOAL_S = 0.1


def latency(call):
    """Seconds from SIGINT to the KeyboardInterrupt out of `call()`."""
    sent = []

    def interrupt():
        sent.append(clock.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, interrupt)
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        stopped = clock.perf_counter()
    else:
        raise RuntimeError("the run ended before the signal")
    finally:
        timer.join()
    return stopped - sent[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    out = parser.parse_args().out
    geo = TLE(*GEO)
    sets = [geo] * 8
    calls = {}
    for name, minutes in INSTANTS.items():
        calls[f"propagate_catalog threads=1, {name}"] = lambda m=minutes: propagate_catalog(
            m, sets, threads=1
        )
        calls[f"propagate_catalog threads=4, {name}"] = lambda m=minutes: propagate_catalog(
            m, sets, threads=4
        )
        calls[f"propagate, {name}"] = lambda m=minutes: propagate(np.tile(m, 8), geo)
    results = {}
    for label, call in calls.items():
        figures = [latency(call) for _ in range(REPEATS)]
        results[label] = {"worst_s": max(figures), "best_s": min(figures)}
        met = "met" if max(figures) <= GOAL_S else "NOT met"
        print(
            f"{label:60s} worst {max(figures):.4f} s  best {min(figures):.4f} s  "
            f"goal {GOAL_S} s: {met}",
            file=sys.stderr,
        )
    with open(out, "w") as stream:
        json.dump({"goal_s": GOAL_S, "repeats": REPEATS, "latency": results}, stream, indent=1)


if __name__ == "__main__":
    main()
