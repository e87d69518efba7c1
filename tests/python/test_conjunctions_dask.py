"""Screening on Dask gives the in-process events bit for bit: whatever the
chunking (one step a chunk, chunk boundaries just before and just after an
event's TCA, chunks longer than the window), on the threaded scheduler, on a
LocalCluster and on workers that are other hosts (network namespaces), also
when a worker is killed mid-run."""

from __future__ import annotations

import math
import os
import signal
import time as clock

import numpy as np
import pytest

dask = pytest.importorskip("dask", reason="the optional extra vantorel[dask] is not installed")
distributed = pytest.importorskip(
    "distributed", reason="the optional extra vantorel[dask] is not installed"
)

import netns_cluster  # noqa: E402
from test_conjunctions import START, STOP, THRESHOLD_M, catalogue, element_set  # noqa: E402

from vantorel.conjunctions import dask as cdask  # noqa: E402
from vantorel.conjunctions import screen  # noqa: E402
from vantorel.conjunctions.screen import _STEP_S  # noqa: E402
from vantorel.propagators.analytical.sgp4 import TLE  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")
COLUMNS = (
    "first",
    "second",
    "miss_distance_m",
    "relative_speed_m_s",
    "relative_position_rtn_m",
    "relative_velocity_rtn_m_s",
    "refused",
)


def assert_same_events(got, expected):
    assert len(got) == len(expected)
    for name in COLUMNS:
        a, b = getattr(got, name), getattr(expected, name)
        assert a.dtype == b.dtype and a.tobytes() == b.tobytes(), name
    assert got.tca.jd1.tobytes() == expected.tca.jd1.tobytes()
    assert got.tca.jd2.tobytes() == expected.tca.jd2.tobytes()
    assert got.threshold_m == expected.threshold_m


@pytest.fixture(scope="module")
def sets():
    # The encounters of the in-process tests and a tenth of the example
    # catalogue: events of every kind, some minutes apart.
    return catalogue() + TLE.from_file(EXAMPLES)[::10]


@pytest.fixture(scope="module")
def expected(sets):
    return screen(sets, START, STOP, threshold_m=THRESHOLD_M, on_refused="skip")


def boundary_cases(expected_table):
    """Chunk lengths whose boundaries fall just before and just after the
    TCA of an event (one that is not in the first step)."""
    seconds = (expected_table.tca - START[0]) / np.timedelta64(1, "s")
    tca_s = float(seconds[seconds > 2 * _STEP_S][0])
    return [math.floor(tca_s / _STEP_S), math.ceil(tca_s / _STEP_S)]


def test_the_fixture_has_events_to_compare(expected):
    assert len(expected) > 20 and len(expected.refused) == 0


def test_threaded_scheduler_matches_the_in_process_call_for_any_chunking(sets, expected):
    chunkings = [1, 7, 64, 100, 360, 2161, 10**6, *boundary_cases(expected)]
    for chunk_steps in chunkings:
        got = cdask.screen(
            sets,
            START,
            STOP,
            threshold_m=THRESHOLD_M,
            on_refused="skip",
            chunk_steps=chunk_steps,
            scheduler="threads",
        )
        assert_same_events(got, expected)


def test_a_local_cluster_started_for_the_call(sets, expected):
    got = cdask.screen(
        sets, START, STOP, threshold_m=THRESHOLD_M, on_refused="skip", scheduler="local:2"
    )
    assert_same_events(got, expected)


def test_primaries_and_refused_sets_as_in_process(sets):
    # Perigee below the Earth's surface: decayed at its epoch.
    bad = element_set(90020, n=17.5, e=0.1, i=10.0, raan=0.0, m=0.0)
    with_bad = [*sets[:40], bad]
    options = dict(threshold_m=THRESHOLD_M, primaries=[0, 2, 4, 6], on_refused="skip")
    assert_same_events(
        cdask.screen(with_bad, START, STOP, chunk_steps=50, scheduler="threads", **options),
        screen(with_bad, START, STOP, **options),
    )
    with pytest.raises(ValueError, match=r"element_sets\[40\] is refused by the model"):
        cdask.screen(with_bad, START, STOP, scheduler="threads")


@pytest.mark.parametrize("chunk_steps", [0, -1, 1.5, True, "10"])
def test_chunk_steps_must_be_a_positive_integer(sets, chunk_steps):
    with pytest.raises(ValueError, match="chunk_steps must be a positive integer"):
        cdask.screen(sets[:2], START, STOP, chunk_steps=chunk_steps)


def test_bad_arguments_get_the_in_process_errors(sets):
    with pytest.raises(ValueError, match="stop must be after start"):
        cdask.screen(sets, STOP, START)
    with pytest.raises(ValueError, match="positive finite"):
        cdask.screen(sets, START, STOP, threshold_m=-1.0)


def _slow_run(client, victim_pid, expected_table, sets):
    """Starts a screening of many small chunks, kills a worker half a
    second in, and checks the result."""
    future = client.submit(lambda: None)  # the workers are up
    future.result(timeout=60)
    finished = []
    killed_while_running = []

    def kill_soon():
        clock.sleep(0.5)
        killed_while_running.append(not finished)
        os.kill(victim_pid, signal.SIGKILL)

    import threading

    killer = threading.Thread(target=kill_soon)
    killer.start()
    got = cdask.screen(
        sets, START, STOP, threshold_m=THRESHOLD_M, on_refused="skip", chunk_steps=20
    )
    finished.append(True)
    killer.join()
    assert killed_while_running == [True]
    assert_same_events(got, expected_table)


@pytest.fixture(scope="module")
def big():
    """The whole example catalogue over the window: tasks long enough to
    kill a worker in the middle of the run."""
    sets = catalogue() + TLE.from_file(EXAMPLES)
    return sets, screen(sets, START, STOP, threshold_m=THRESHOLD_M, on_refused="skip")


def test_local_cluster_with_a_worker_killed_mid_run(big):
    from distributed import Client, LocalCluster

    sets, expected_table = big
    with (
        LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address="127.0.0.1:0",
            death_timeout=30,
        ) as local,
        Client(local, timeout=30) as client,
    ):
        client.wait_for_workers(2, timeout=60)
        victim = sorted(client.run(os.getpid).values())[0]
        _slow_run(client, victim, expected_table, sets)


_WHY_NOT = netns_cluster.unavailable()


@pytest.mark.skipif(_WHY_NOT is not None, reason=_WHY_NOT or "")
def test_workers_on_other_hosts_with_one_killed_mid_run(big):
    sets, expected_table = big
    with netns_cluster.netns_cluster(workers=2) as cluster:
        victim = cluster.hosts[0].process
        assert victim is not None
        # The worker process is the child of `ip netns exec`, which execs it.
        _slow_run(cluster.client, victim.pid, expected_table, sets)
        assert len(cluster.client.scheduler_info()["workers"]) == 1
