"""Shared fixtures of the Python tests."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# The helper modules beside the tests (the model's second transcription,
# model_oracle) import by their names.
if TESTS_DIR not in sys.path:
    sys.path.insert(0, TESTS_DIR)


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "address_space_limit: caps the address space of a child process (RLIMIT_AS); "
        "skipped under AddressSanitizer",
    )
    config.addinivalue_line(
        "markers",
        "peak_memory: bounds the peak resident memory of a child process; "
        "skipped under AddressSanitizer",
    )


def pytest_collection_modifyitems(config, items):
    # AddressSanitizer maps terabytes of shadow memory and stops the process
    # when its own allocator runs out, so a test that caps the address space
    # to see MemoryError cannot run under it (tools/sanitize); and its shadow
    # memory and quarantine of freed blocks make any bound on a process's
    # resident memory meaningless there.
    if not under_address_sanitizer():
        return
    reasons = {
        "address_space_limit": "AddressSanitizer cannot run under an RLIMIT_AS cap",
        "peak_memory": "AddressSanitizer's shadow memory and quarantine inflate resident memory",
    }
    for item in items:
        for mark, reason in reasons.items():
            if mark in item.keywords:
                item.add_marker(pytest.mark.skip(reason=reason))


class SubprocessResult:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr

    def json(self):
        """The JSON value printed on the last line of the output."""
        assert self.returncode == 0, self.stderr
        return json.loads(self.stdout.strip().splitlines()[-1])


@pytest.fixture
def offline_earth_orientation():
    """Earth orientation from the tables bundled with astropy, never a
    download; instants past their end only warn."""
    from astropy.utils import iers

    with (
        iers.conf.set_temp("auto_download", False),
        iers.conf.set_temp("iers_degraded_accuracy", "warn"),
    ):
        yield


@pytest.fixture(scope="session")
def run_python():
    """Runs Python source in a fresh interpreter, with the stand-in helpers
    (sgp4imp_stand_ins) importable. Returns stdout, stderr and exit code."""

    def run(source, *interpreter_options):
        environment = dict(os.environ)
        environment["PYTHONPATH"] = os.pathsep.join(
            [TESTS_DIR] + [p for p in environment.get("PYTHONPATH", "").split(os.pathsep) if p]
        )
        completed = subprocess.run(
            # -P: the working folder (a source checkout) must not shadow the
            # installed package.
            [sys.executable, "-P", *interpreter_options, "-c", textwrap.dedent(source)],
            cwd=TESTS_DIR,
            capture_output=True,
            text=True,
            env=environment,
            timeout=120,
        )
        return SubprocessResult(completed)

    return run
