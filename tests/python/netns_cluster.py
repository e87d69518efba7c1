"""A Dask cluster whose workers are separate hosts on this machine: each
worker runs in a network namespace of its own, joined to the test's
namespace by a veth pair, so that scheduler, workers and client talk over
real (virtual) network interfaces and addresses, not the loopback.

Needs root (or CAP_NET_ADMIN and CAP_SYS_ADMIN) and the `ip` tool;
`unavailable()` says why not when it cannot run.
"""

from __future__ import annotations

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections.abc import Iterator
from dataclasses import dataclass

# Addresses of this process's namespaces: 10.<A>.<k>.1 on the test's side of
# pair k, 10.<A>.<k>.2 in namespace k; A is one that no interface of this
# namespace uses yet (from 150 + pid % 100 on), so that runs side by side do
# not meet.
_OCTET = 0


def _free_octet() -> int:
    listing = subprocess.run(["ip", "-o", "-4", "addr", "show"], capture_output=True, text=True)
    used = set(re.findall(r"inet 10\.(\d+)\.", listing.stdout))
    for step in range(100):
        octet = 150 + (os.getpid() + step) % 100
        if str(octet) not in used:
            return octet
    raise RuntimeError("no free 10.x.0.0/16 range for the namespaces' addresses")


def unavailable() -> str | None:
    """Why network-namespace workers cannot run here, or None."""
    if os.geteuid() != 0:
        return "network-namespace workers need root (ip netns, veth pairs)"
    if shutil.which("ip") is None:
        return "the ip tool (iproute2) is not installed"
    name = f"vtlprobe{os.getpid() % 100000}"
    probe = subprocess.run(["ip", "netns", "add", name], capture_output=True, text=True)
    if probe.returncode != 0:
        return f"cannot make a network namespace: {probe.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return None


def _ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True, text=True)


@dataclass
class Host:
    namespace: str
    address: str
    process: subprocess.Popen[bytes] | None = None


def _make_host(index: int) -> Host:
    tag = f"{os.getpid() % 100000}x{index}"
    namespace, outside, inside = f"vtl{tag}", f"vto{tag}", f"vti{tag}"
    _ip("netns", "add", namespace)
    try:
        _ip("link", "add", outside, "type", "veth", "peer", "name", inside)
        _ip("link", "set", inside, "netns", namespace)
        _ip("addr", "add", f"10.{_OCTET}.{index}.1/24", "dev", outside)
        _ip("link", "set", outside, "up")
        _ip(
            "netns",
            "exec",
            namespace,
            "ip",
            "addr",
            "add",
            f"10.{_OCTET}.{index}.2/24",
            "dev",
            inside,
        )
        _ip("netns", "exec", namespace, "ip", "link", "set", inside, "up")
        _ip("netns", "exec", namespace, "ip", "link", "set", "lo", "up")
    except subprocess.CalledProcessError:
        subprocess.run(["ip", "netns", "del", namespace], capture_output=True)
        raise
    return Host(namespace, f"10.{_OCTET}.{index}.2")


def _stop(process: subprocess.Popen[bytes] | None) -> None:
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=10)


@dataclass
class Cluster:
    client: object
    hosts: list[Host]

    def kill_worker(self, index: int) -> None:
        """Kills a worker's process at once (SIGKILL): a host lost."""
        process = self.hosts[index].process
        assert process is not None
        process.kill()
        process.wait(timeout=10)


@contextlib.contextmanager
def netns_cluster(workers: int = 2, threads: int = 1) -> Iterator[Cluster]:
    """A scheduler in this namespace and `workers` workers, one per
    namespace, each with `threads` threads and no nanny (a killed worker
    stays dead, as a lost host does)."""
    from distributed import Client

    global _OCTET
    _OCTET = _free_octet()
    hosts: list[Host] = []
    scheduler = None
    folder = tempfile.mkdtemp(prefix="vtl-netns-")
    scheduler_file = os.path.join(folder, "scheduler.json")
    try:
        for index in range(workers):
            hosts.append(_make_host(index))
        scheduler = subprocess.Popen(
            [
                sys.executable,
                "-m",
                "distributed.cli.dask_scheduler",
                "--host",
                "0.0.0.0",
                "--port",
                "0",
                "--dashboard-address",
                "127.0.0.1:0",
                "--scheduler-file",
                scheduler_file,
            ],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        deadline = time.monotonic() + 60
        while not os.path.exists(scheduler_file):
            if time.monotonic() > deadline or scheduler.poll() is not None:
                raise RuntimeError("the scheduler did not start")
            time.sleep(0.1)
        time.sleep(0.2)
        import json

        with open(scheduler_file) as file:
            port = json.load(file)["address"].rpartition(":")[2]
        for index, host in enumerate(hosts):
            host.process = subprocess.Popen(
                [
                    "ip",
                    "netns",
                    "exec",
                    host.namespace,
                    sys.executable,
                    "-m",
                    "distributed.cli.dask_worker",
                    f"tcp://10.{_OCTET}.{index}.1:{port}",
                    "--host",
                    host.address,
                    "--nthreads",
                    str(threads),
                    "--no-nanny",
                    "--death-timeout",
                    "60",
                    "--name",
                    host.namespace,
                ],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        with Client(f"tcp://127.0.0.1:{port}", timeout=60) as client:
            client.wait_for_workers(workers, timeout=60)
            yield Cluster(client, hosts)
    finally:
        for host in hosts:
            _stop(host.process)
        _stop(scheduler)
        for host in hosts:
            subprocess.run(["ip", "netns", "del", host.namespace], capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
