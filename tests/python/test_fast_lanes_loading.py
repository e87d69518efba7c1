"""The fast precision's vector lanes live in a shared object of their own,
the only binary that links SLEEF, opened at run time: the package imports
and runs where SLEEF is missing (fast then gives the exact bits and says
why), and a machine that could run the vectors does not silently lose them."""

import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from vantorel.propagators.analytical.sgp4 import catalog_engine

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")

# Prints the path fast takes, its reason, and whether fast rows equal exact
# rows byte for byte for the example satellites over a day.
REPORT = f"""
import json
import numpy as np
from vantorel.propagators.analytical.sgp4 import TLE, catalog_engine, propagate_catalog
sets = TLE.from_file({os.path.join(EXAMPLES, "satellites.tle")!r})
minutes = np.linspace(0.0, 1440.0, 97)
fast = propagate_catalog(minutes, sets, precision="fast")
exact = propagate_catalog(minutes, sets, precision="exact")
print(json.dumps(dict(
    path=catalog_engine.fast_path,
    reason=catalog_engine.fast_path_reason,
    same=all(f.tobytes() == e.tobytes() for f, e in zip(fast, exact)),
    states=int(np.count_nonzero(exact[2] == 0)))))
"""


def processor_flags():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return set()


def sleef_library():
    """The path of the system's SLEEF library, or None."""
    name = ctypes.util.find_library("sleef")
    if name is None:
        return None
    for folder in ("/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/usr/local/lib"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return os.path.realpath(path)
    return None


def test_the_reason_is_given_exactly_when_fast_is_exact():
    assert catalog_engine.fast_path in ("avx512", "avx2", "exact")
    assert (catalog_engine.fast_path_reason == "") == (catalog_engine.fast_path != "exact")


def test_a_vector_machine_with_sleef_takes_a_vector_path():
    """An AVX2 (or AVX-512) processor with SLEEF installed must not fall back
    to exact: a build that lost its fast lanes fails here. A build made
    without them on purpose (-Dfast_lanes=disabled) says so with
    VANTOREL_NO_FAST_LANES=1."""
    if os.environ.get("VANTOREL_NO_FAST_LANES") == "1":
        assert catalog_engine.fast_path == "exact"
        assert "built without the fast lanes" in catalog_engine.fast_path_reason
        return
    flags = processor_flags()
    if not ({"avx2", "fma"} <= flags or "avx512f" in flags):
        pytest.skip("the processor runs no vector path")
    if sleef_library() is None:
        pytest.skip("SLEEF is not installed")
    if "VANTOREL_FAST_PATH" in os.environ:
        pytest.skip("VANTOREL_FAST_PATH chooses the path")
    assert catalog_engine.fast_path != "exact", catalog_engine.fast_path_reason
    expected = "avx512" if "avx512f" in flags else "avx2"
    assert catalog_engine.fast_path == expected


def test_fast_asked_to_be_exact_says_so(run_python, monkeypatch):
    monkeypatch.setenv("VANTOREL_FAST_PATH", "exact")
    report = run_python(REPORT).json()
    assert report["path"] == "exact"
    assert report["reason"] == "VANTOREL_FAST_PATH=exact asks for it"
    assert report["same"]


def test_without_sleef_the_package_imports_and_fast_is_exact():
    """SLEEF hidden in a mount namespace of its own (an empty file bound over
    the library): the import, exact and fast all run, fast with the exact
    bits and the loader's reason."""
    library = sleef_library()
    if library is None or shutil.which("unshare") is None:
        pytest.skip("needs SLEEF installed and unshare")
    if catalog_engine.fast_path == "exact":
        pytest.skip("fast is exact here with SLEEF present")
    try:
        completed = subprocess.run(
            [
                "unshare",
                "-m",
                "sh",
                "-c",
                'mount --bind /dev/null "$1" && shift && exec "$@"',
                "sh",
                library,
                sys.executable,
                "-P",
                "-c",
                textwrap.dedent(REPORT),
            ],
            capture_output=True,
            text=True,
            timeout=120,
        )
    except OSError as error:
        pytest.skip(f"unshare cannot run: {error}")
    if completed.returncode != 0 and "mount" in completed.stderr:
        pytest.skip(f"no mount namespace here: {completed.stderr.strip()}")
    assert completed.returncode == 0, completed.stderr
    report = json.loads(completed.stdout.strip().splitlines()[-1])
    assert report["path"] == "exact"
    assert report["reason"].startswith("the fast lanes could not be loaded (")
    assert "sleef" in report["reason"]
    assert report["same"]
    assert report["states"] == 6 * 97
