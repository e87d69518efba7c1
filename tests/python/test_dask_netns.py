"""Dask across hosts: workers in network namespaces of their own (veth
pairs, addresses of their own), so that every task, its element sets and
its results cross a network interface; one worker is killed mid-run and
the results are still the in-process ones, bit for bit."""

from __future__ import annotations

import numpy as np
import pytest

dask = pytest.importorskip("dask", reason="the optional extra vantorel[dask] is not installed")
pytest.importorskip("distributed", reason="the optional extra vantorel[dask] is not installed")

import netns_cluster  # noqa: E402

from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog  # noqa: E402
from vantorel.propagators.analytical.sgp4 import dask as vdask  # noqa: E402

_WHY_NOT = netns_cluster.unavailable()
pytestmark = pytest.mark.skipif(_WHY_NOT is not None, reason=_WHY_NOT or "")

GEO = (
    "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
    "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559",
)


@pytest.fixture(scope="module")
def hosts():
    with netns_cluster.netns_cluster(workers=2) as cluster:
        yield cluster


def test_workers_are_other_hosts(hosts):
    addresses = list(hosts.client.scheduler_info()["workers"])
    assert sorted(address.rpartition(":")[0] for address in addresses) == [
        f"tcp://{host.address}" for host in hosts.hosts
    ]


def test_catalogue_across_hosts_with_a_host_lost_mid_run(hosts):
    # Tasks of about a twentieth of a second each (a resonant orbit
    # integrated anew from its epoch at every instant), so that the kill
    # comes while tasks are running on both hosts.
    slow = [TLE(*GEO)] * 16
    minutes = np.tile([1.0e7, -1.0e7], 150)
    expected = propagate_catalog(minutes, slow)
    lazy = vdask.propagate_catalog(minutes, slow, chunks=(1, 100))
    futures = hosts.client.compute(list(lazy))
    import time

    time.sleep(0.5)
    assert not all(future.done() for future in futures)
    hosts.kill_worker(0)
    got = [future.result(timeout=120) for future in futures]
    for g, e in zip(got, expected):
        assert g.tobytes() == e.tobytes()
    assert len(hosts.client.scheduler_info()["workers"]) == 1
