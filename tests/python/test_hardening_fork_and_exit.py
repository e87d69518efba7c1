"""No lock is held across a fork, and a program whose daemon threads are in
the middle of a call when it ends exits normally."""

import ctypes
import os
import signal
import threading
import time as clock

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import sgp4imp
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")
ISS = (
    "1 31001U 31001A   25172.25000000  .00012345  00000-0  22211-3 0  1015",
    "2 31001  51.6000  12.3456 0005432  45.6789 314.5678 15.50123456123454",
)


def wait_for_child(pid, seconds):
    """The exit status of child `pid`, or None (the child killed) when it has
    not ended within `seconds`."""
    deadline = clock.monotonic() + seconds
    while clock.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        clock.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


def test_a_child_forked_while_the_record_cache_is_busy_propagates():
    # Another thread holds the mutex of propagate_tle's record cache (through
    # a test hook that gives up the interpreter lock) when this one forks.
    # A child that inherited the mutex held would wait for it for ever.
    tle = TLE(*ISS)
    time = Time(tle.epoch.utc.jd + np.array([0.0, 0.5]), format="jd")
    hold = ctypes.CDLL(sgp4imp.__file__).vantorel_test_hold_record_cache
    hold.argtypes = [ctypes.c_double, ctypes.POINTER(ctypes.c_int)]
    hold.restype = None
    held = ctypes.c_int(0)
    holder = threading.Thread(target=hold, args=(0.5, ctypes.byref(held)))
    holder.start()
    try:
        while not held.value:
            clock.sleep(0.001)
        pid = os.fork()
        if pid == 0:
            code = 3
            try:
                r, _ = propagate_tle(time, tle)
                code = 0 if np.isfinite(r).all() else 1
            finally:
                os._exit(code)
    finally:
        holder.join()
    assert wait_for_child(pid, 30.0) == 0, "the forked child hung or failed"


# Daemon threads in the middle of long calls when the main thread ends. The
# interpreter ends a thread that asks for its lock back during shut-down;
# doing so through C++ frames aborted the process (SIGABRT, exit 134).
AT_EXIT = r"""
import threading
import time as clock
import warnings
import numpy as np
from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.time import Time

warnings.simplefilter("ignore")
tle = TLE({iss!r}[0], {iss!r}[1])
time = Time(tle.epoch.utc.jd + np.linspace(0.0, 1.0, 200_000), format="jd")
r, v = propagate_tle(time, tle)
if {entry!r} == "teme_to_itrs":
    from vantorel.frames import teme_to_itrs
    call = lambda: teme_to_itrs(time, r, v)
elif {entry!r} == "propagate_catalog":
    call = lambda: propagate_catalog(time, [tle] * 8, threads=2)
elif {entry!r} == "passes":
    from vantorel.passes import passes
    sets = TLE.from_file({examples!r})[:300]
    call = lambda: passes(sets, (48.85, 2.35, 35.0), Time("2026-12-25T00:00:00"),
                          Time("2026-12-26T00:00:00"), threads=2)
elif {entry!r} == "screen":
    from vantorel.conjunctions import screen
    sets = TLE.from_file({examples!r})[:300]
    call = lambda: screen(sets, "2026-12-25T00:00:00", "2026-12-26T00:00:00",
                          on_refused="skip", threads=2)
else:
    call = lambda: propagate_tle(time, tle)
started = threading.Event()

def work():
    started.set()
    while True:
        call()

for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
started.wait()
clock.sleep(0.3)
print("exiting", flush=True)
"""


@pytest.mark.parametrize(
    "entry", ["propagate_tle", "propagate_catalog", "screen", "passes", "teme_to_itrs"]
)
def test_daemon_threads_in_a_call_at_exit_let_the_program_exit(run_python, entry):
    if entry in ("teme_to_itrs", "passes"):
        pytest.importorskip("erfa", reason="the frames need pyerfa")
    result = run_python(AT_EXIT.format(iss=ISS, entry=entry, examples=EXAMPLES))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "exiting"
