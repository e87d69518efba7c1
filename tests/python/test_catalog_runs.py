"""Long runs of propagate_catalog: Ctrl-C and an exception of the progress
callback stop them promptly with no worker left, progress is reported from
the calling thread at a bounded rate, and the interpreter lock is free while
the workers run."""

import os
import threading
import time

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import TLE, propagate, propagate_catalog, propagate_tle
from vantorel.time.time import Time

# A geostationary set, resonant: at instants alternating between +1e7 and
# -1e7 minutes the resonance is integrated anew from the epoch every time,
# about half a millisecond per instant, so a small catalogue takes seconds
# without large arrays.
GEO = (
    "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
    "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559",
)
SLOW_MINUTES = np.tile([1.0e7, -1.0e7], 1000)
EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")


def os_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(scope="module")
def slow_sets():
    return [TLE(*GEO)] * 8


# Instants at which the geostationary set costs a lot: many of half a
# millisecond each, or a few near the model's bound (1e9 minutes), each a
# single integration of over a million steps (a tenth of a second or more);
# few enough of those run on the calling thread alone, more on workers too
# (which must stop inside an integration as well: a piece of them takes
# seconds).
COSTLY_INSTANTS = {
    "many_instants": "np.tile([1.0e7, -1.0e7], 1000)",
    "one_long_integration_each": "np.tile([9.9e8, -9.9e8], 16)",
    "long_integrations_on_workers": "np.tile([9.9e8, -9.9e8], 512)",
}


@pytest.mark.parametrize("instants", sorted(COSTLY_INSTANTS))
@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_a_long_run_with_no_worker_left(run_python, threads, instants):
    result = run_python(
        f"""
        import json, os, signal, threading, time
        import numpy as np
        from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
        sets = [TLE({GEO[0]!r}, {GEO[1]!r})] * 8
        minutes = {COSTLY_INSTANTS[instants]}
        before = len(os.listdir("/proc/self/task"))
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(0.3, interrupt)
        timer.start()
        r = np.zeros((8, minutes.size, 3))
        v = np.zeros((8, minutes.size, 3))
        status = np.full((8, minutes.size), 255, dtype=np.uint8)
        start = time.perf_counter()
        try:
            propagate_catalog(minutes, sets, threads={threads}, out=(r, v, status))
            outcome = "completed"
        except KeyboardInterrupt:
            outcome = "interrupted"
        stopped = time.perf_counter()
        timer.join()
        written = status.copy()
        time.sleep(0.2)
        print(json.dumps(dict(outcome=outcome, after_signal=stopped - sent[0],
                              threads=len(os.listdir("/proc/self/task")) - before,
                              still_writing=bool((status != written).any()))))
        """
    )
    report = result.json()
    assert report["outcome"] == "interrupted"
    # The whole run takes seconds (a minute for the long integrations); it
    # stops within a fraction of one, also under the sanitizers on two cores
    # (bench/interrupt_latency.py measures it: some hundredths).
    assert report["after_signal"] < 1.0
    # No worker goes on with the run; the process's pool keeps its idle
    # workers (at most the run's threads besides the calling one).
    assert not report["still_writing"]
    assert report["threads"] <= threads - 1


@pytest.mark.parametrize("threads", [1, 4])
def test_an_exception_of_progress_stops_the_run(slow_sets, threads):
    class Stop(Exception):
        pass

    calls = []

    def progress(done, total):
        calls.append((done, total))
        raise Stop

    before = os_threads()
    start = time.perf_counter()
    with pytest.raises(Stop):
        propagate_catalog(SLOW_MINUTES, slow_sets, threads=threads, progress=progress)
    assert time.perf_counter() - start < 2.0  # of several seconds of work
    assert len(calls) == 1 and calls[0][1] == 8
    # At most the pool's new idle workers remain.
    assert os_threads() - before <= threads - 1


@pytest.mark.parametrize("threads", [1, 3])
def test_progress_is_reported_from_the_calling_thread_at_a_bounded_rate(threads):
    sets = TLE.from_file(EXAMPLES)
    minutes = np.linspace(0.0, 1440.0, 800)
    calls = []

    def progress(done, total):
        calls.append((time.perf_counter(), done, total, threading.get_ident()))

    start = time.perf_counter()
    propagate_catalog(minutes, sets, threads=threads, progress=progress)
    elapsed = time.perf_counter() - start
    assert calls[-1][1:3] == (len(sets), len(sets))
    assert {c[3] for c in calls} == {threading.get_ident()}
    done = [c[1] for c in calls]
    assert done == sorted(done) and all(c[2] == len(sets) for c in calls)
    # At most about ten a second (the last one comes when the run is done).
    assert len(calls) <= elapsed * 10 + 2
    gaps = np.diff([c[0] for c in calls[:-1]])
    assert (gaps >= 0.09).all()
    if elapsed > 0.5:
        assert len(calls) >= 3


MOLNIYA = (
    "1 90005U 26005C   26354.12345678  .00000050  00000-0  00000-0 0  4027",
    "2 90005  63.4000 300.0000 7200000 270.0000  10.0000  2.00637000  8883",
)
ISS = (
    "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
    "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
)


def test_a_progress_callback_that_propagates_leaves_the_run_its_bits():
    # Three resonant sets, each alone in its pack, over successive instants
    # near the model's bound: each integrates over a million steps once,
    # with its lanes set up, so that progress is reported from inside that
    # integration. The callback propagates on the same thread meanwhile.
    sets = [TLE(*MOLNIYA)] * 3
    minutes = 9.9e8 + np.arange(2048.0)
    expected = propagate_catalog(minutes, sets, threads=1)
    iss = TLE(*ISS)
    iss_time = Time(iss.epoch.jd[0] + np.linspace(0.0, 1.0, 300), format="jd")
    done = []

    def progress(sets_done, total):
        done.append(sets_done)
        propagate_catalog(np.linspace(0.0, 600.0, 999), [iss], threads=1)
        propagate_tle(iss_time, iss)

    got = propagate_catalog(minutes, sets, threads=1, progress=progress)
    assert any(d < len(sets) for d in done)  # called while the run went on
    for result, wanted in zip(got, expected):
        assert result.tobytes() == wanted.tobytes()


@pytest.mark.parametrize(
    "call",
    [
        lambda sets: propagate_catalog(SLOW_MINUTES[:400], sets, threads=1),
        lambda sets: propagate_catalog(SLOW_MINUTES[:200], sets, threads=4),
        lambda sets: propagate(SLOW_MINUTES[:800], sets[0]),
    ],
    ids=["one_thread", "four_threads", "propagate"],
)
def test_other_python_threads_run_during_a_call(slow_sets, call):
    counting = threading.Event()
    stop = threading.Event()
    count = [0]

    def count_up():
        counting.set()
        while not stop.is_set():
            count[0] += 1

    counter = threading.Thread(target=count_up)
    counter.start()
    counting.wait()
    try:
        start_count = count[0]
        start = time.perf_counter()
        call(slow_sets)
        during = count[0] - start_count
        elapsed = time.perf_counter() - start
    finally:
        stop.set()
        counter.join()
    # Held throughout, the lock would let the counter run only at the
    # switch interval's edges (a handful of steps); released, it counts
    # on all through a call of a few tenths of a second.
    assert elapsed > 0.1
    assert during > 10000


def test_python_threads_calling_at_once_each_get_their_own_results():
    sets = TLE.from_file(EXAMPLES)[:600]
    offsets = [np.linspace(k * 100.0, k * 100.0 + 1440.0, 300) for k in range(6)]
    expected = [propagate_catalog(m, sets, threads=1) for m in offsets]
    got = [None] * len(offsets)
    barrier = threading.Barrier(len(offsets))

    def run(k):
        barrier.wait()
        got[k] = propagate_catalog(offsets[k], sets, threads=2)

    workers = [threading.Thread(target=run, args=(k,)) for k in range(len(offsets))]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    for g, e in zip(got, expected):
        for a, b in zip(g, e):
            assert a.tobytes() == b.tobytes()


def test_the_worker_pool_is_kept_across_runs_and_made_anew_after_fork(run_python):
    # Runs reuse the workers of the first; a child made by fork while the
    # parent's pool exists (and another thread of the parent is in a run)
    # has none of them and makes its own; both give the parent's bytes.
    result = run_python(
        f"""
        import json, os, threading
        import numpy as np
        from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
        sets = TLE.from_file({EXAMPLES!r})
        minutes = np.linspace(0.0, 1440.0, 200)
        reference = propagate_catalog(minutes, sets, threads=4)
        after_first = len(os.listdir("/proc/self/task"))
        for _ in range(3):
            propagate_catalog(minutes, sets, threads=4)
        reused = len(os.listdir("/proc/self/task")) == after_first
        busy = threading.Thread(
            target=lambda: propagate_catalog(np.tile([1.0e7, -1.0e7], 200),
                                             [TLE({GEO[0]!r}, {GEO[1]!r})] * 8, threads=4))
        busy.start()
        read, write = os.pipe()
        child = os.fork()
        if child == 0:
            r, v, status = propagate_catalog(minutes, sets, threads=4)
            same = all(np.array_equal(a, b, equal_nan=True)
                       for a, b in zip((r, v, status), reference))
            os.write(write, b"1" if same else b"0")
            os._exit(0)
        os.waitpid(child, 0)
        child_same = os.read(read, 1) == b"1"
        busy.join()
        r, v, status = propagate_catalog(minutes, sets, threads=4)
        same = all(np.array_equal(a, b, equal_nan=True) for a, b in zip((r, v, status), reference))
        print(json.dumps(dict(reused=reused, child_same=child_same, parent_same=same)))
        """
    )
    assert result.json() == dict(reused=True, child_same=True, parent_same=True)


def test_the_interpreter_exits_while_a_daemon_thread_is_in_a_run(run_python):
    # The workers are stopped and joined at exit; none is left inside a run.
    result = run_python(
        f"""
        import threading, time
        import numpy as np
        from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog
        sets = [TLE({GEO[0]!r}, {GEO[1]!r})] * 8
        threading.Thread(target=lambda: propagate_catalog(np.tile([1.0e7, -1.0e7], 5000), sets,
                                                          threads=4), daemon=True).start()
        time.sleep(0.2)
        print("leaving")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "leaving"
