"""Runs an installed vantorel wheel as a user would, from a folder holding
the README and the examples (see tools/test-wheel.sh): the README's Python
examples, the command-line tool, and the fast precision, which must take its
vector path where the processor runs one, with the SLEEF the wheel carries.

Usage: python -P wheel_check.py PATH_OF_vantorel-sgp4
"""

import re
import subprocess
import sys
from pathlib import Path

import numpy as np

from vantorel.propagators.analytical.sgp4 import TLE, catalog_engine, propagate_catalog


def processor_runs_vectors():
    text = Path("/proc/cpuinfo").read_text()
    flags = set(re.search(r"^flags\s*:(.*)$", text, re.M).group(1).split())
    return {"avx2", "fma"} <= flags or "avx512f" in flags


def main(tool):
    for block in re.findall(r"```python\n(.*?)```", Path("README.md").read_text(), re.S):
        exec(compile(block, "README.md", "exec"), {})
    print(f"wheel_check: README examples ran; fast path {catalog_engine.fast_path}")

    if processor_runs_vectors():
        assert catalog_engine.fast_path != "exact", catalog_engine.fast_path_reason
        maps = Path("/proc/self/maps").read_text()
        bundled = [line.split()[-1] for line in maps.splitlines() if "libsleef" in line]
        assert bundled and all("vantorel.libs" in path for path in bundled), bundled
    sets = TLE.from_file("examples/catalogue.tle")[::20]
    minutes = np.linspace(-1440.0, 1440.0, 49)
    fast = propagate_catalog(minutes, sets, precision="fast")
    exact = propagate_catalog(minutes, sets, precision="exact")
    state = exact[2] == 0
    assert np.array_equal(fast[2], exact[2])
    worst = float(np.max(np.abs(fast[0][state] - exact[0][state])))
    assert worst <= 1.0e-6, worst
    print(f"wheel_check: fast within {worst:.1e} m of exact over {int(state.sum())} states")

    for arguments in (
        ["examples/satellites.tle", "--duration", "90", "--step", "600"],
        [
            "examples/satellites.tle",
            "--sat",
            "25544",
            "--format",
            "oem",
            "-o",
            "iss.oem",
            "--precision",
            "fast",
        ],
    ):
        completed = subprocess.run([tool, *arguments], capture_output=True, text=True)
        assert completed.returncode == 0, completed.stderr
    assert Path("iss.oem").read_text().startswith("CCSDS_OEM_VERS")
    print("wheel_check: the command-line tool ran")


if __name__ == "__main__":
    main(sys.argv[1])
