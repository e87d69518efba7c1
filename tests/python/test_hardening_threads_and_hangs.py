"""propagate_tle returns promptly for any instant, holds the interpreter lock
while it propagates (propagate does not), and gives the same results from
many threads at once, sharing their arguments, as from one."""

import sys
import threading
import time as clock

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import propagate
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

ISS = (
    "1 31001U 31001A   25172.25000000  .00012345  00000-0  22211-3 0  1015",
    "2 31001  51.6000  12.3456 0005432  45.6789 314.5678 15.50123456123454",
)
GEOSTATIONARY = (
    "1 31004           57001.00000000 -.00000150  00000-0  00000+0 0  1012",
    "2 31004   0.0500  90.0000 0002000 270.0000  45.0000  1.00270000  1005",
)
MOLNIYA = (
    "1 31005U 85090A   26100.50000000  .00000100  00000-0  12345-3 0  1019",
    "2 31005  63.4000 300.0000 7200000 270.0000  20.0000  2.00600000 56781",
)
TRANSFER = (
    "1 31006U 20001B   20123.12345678  .00005000  00000-0  10000-2 0  1010",
    "2 31006  27.0000 120.0000 7300000 180.0000 180.0000  2.27000000  3219",
)

# ---------------------------------------------------------------------------
# No hang
#
# The resonance integration of geostationary and half-day orbits steps from
# the epoch to the instant; an instant that is infinite, NaN or absurdly far
# must not start it. The calls run in a child interpreter with a generous
# time limit, so that a hang fails the test instead of stalling the session.

NO_HANG = r"""
import json
import numpy as np
from vantorel.propagators.analytical.sgp4 import propagate
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

tle = TLE(*{lines!r})
jd = np.array([np.inf, -np.inf, np.nan, 1e300, -1e300, 1.7976931348623157e308, -1e18])
out = {{}}
for index in range(len(jd)):
    # Each instant alone, then all of them in one call, in both orders.
    for values in (jd[index:index + 1], jd, jd[::-1]):
        r, v = propagate_tle(Time(values, format="jd"), tle)
        out.setdefault("all_nan", []).append(bool(np.isnan(r).all() and np.isnan(v).all()))
# Far from the epoch but within the model's bound: finite work, a state or
# none, and the instants around it still right.
epoch = tle.epoch.utc.jd[0]
near = np.array([epoch + 0.99e9 / 1440.0, epoch, epoch - 0.99e9 / 1440.0, np.inf, epoch + 1.0])
r, v = propagate_tle(Time(near, format="jd"), tle)
out["near_bound_rows_finite"] = np.isfinite(r).all(axis=1).tolist()
r_epoch, _ = propagate_tle(Time(near[[1, 4]], format="jd"), tle)
out["same_as_alone"] = bool((r[[1, 4]] == r_epoch).all())
print(json.dumps(out))
"""


@pytest.mark.parametrize("lines", [GEOSTATIONARY, MOLNIYA], ids=["geostationary", "molniya"])
def test_instants_without_a_state_return_promptly_with_nan_rows(run_python, lines):
    # Generous: a normal run takes well under a second, one under valgrind
    # or the sanitizers some seconds; a hang takes for ever.
    result = run_python(NO_HANG.format(lines=lines))
    out = result.json()
    assert all(out["all_nan"])
    finite = out["near_bound_rows_finite"]
    assert finite[1] and finite[4] and not finite[3]
    assert out["same_as_alone"]


# ---------------------------------------------------------------------------
# Threads


def long_run(tle, count):
    """A Time of `count` instants around the epoch of `tle`, out of order, with
    jumps across the epoch, so that the deep-space integrator restarts and
    continues within each call."""
    epoch = tle.epoch.utc.jd[0]
    offsets = np.concatenate([np.linspace(-30.0, 30.0, count - 4), [400.0, -400.0, np.nan, 5.0]])
    return Time(epoch + offsets, format="jd")


def observed_during_call(call):
    """Whether a Python thread looking at the clock ran in the middle of
    `call()` (between 10 % and 30 % of its duration, as timed alone first).
    A call holding the interpreter lock lets that thread run only just before
    and after it (within a switch interval, 5 ms), never in the middle of a
    call of a tenth of a second or more."""
    started = clock.perf_counter()
    call()
    duration = clock.perf_counter() - started
    assert duration > 0.1, "the call is too short to tell"

    window = [0.0, 0.0]
    seen_in_window = []
    stop = threading.Event()

    def observer():
        while not stop.is_set():
            now = clock.perf_counter()
            if window[0] <= now <= window[1]:
                seen_in_window.append(now)

    thread = threading.Thread(target=observer)
    thread.start()
    try:
        start = clock.perf_counter()
        window[:] = [start + 0.1 * duration, start + 0.3 * duration]
        call()
        end = clock.perf_counter()
    finally:
        stop.set()
        thread.join()
    assert end > window[1], "the call ended before the window"
    return bool(seen_in_window)


def test_propagate_tle_holds_the_interpreter_lock_and_propagate_releases_it():
    tle = TLE(*MOLNIYA)
    time = long_run(tle, 400_000)
    # propagate_tle is atomic to other Python threads; propagate, the
    # concurrent call, lets them run.
    assert not observed_during_call(lambda: propagate_tle(time, tle))
    assert observed_during_call(lambda: propagate(time, tle))


def test_eight_threads_at_once_match_one_thread():
    tles = [TLE(*lines) for lines in (ISS, GEOSTATIONARY, MOLNIYA, TRANSFER)]
    # Long runs, so that the calls of the eight threads propagate at once.
    time = long_run(tles[0], 100_000)
    expected = [propagate_tle(time, tle) for tle in tles]
    jd_before = time.jd
    rounds = 4

    barrier = threading.Barrier(8)
    mismatches = []
    errors = []

    def worker(first):
        try:
            barrier.wait()
            for round_number in range(rounds):
                index = (first + round_number) % len(tles)
                r, v = propagate_tle(time, tles[index])
                r_expected, v_expected = expected[index]
                if r.tobytes() != r_expected.tobytes() or v.tobytes() != v_expected.tobytes():
                    mismatches.append((first, round_number))
        except BaseException as error:  # reported below, in the main thread
            errors.append(error)

    switch_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # switch threads as often as the interpreter can
    try:
        threads = [threading.Thread(target=worker, args=(first,)) for first in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(switch_interval)

    assert errors == []
    assert mismatches == []
    # The shared arguments are unchanged.
    assert [tle.line1 for tle in tles] == [
        lines[0] for lines in (ISS, GEOSTATIONARY, MOLNIYA, TRANSFER)
    ]
    np.testing.assert_array_equal(time.jd, jd_before)
