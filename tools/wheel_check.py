"""Runs an installed vantorel wheel as a user would, from a folder holding
the README and the examples (see tools/test-wheel.sh): the README's Python
examples, the command-line tool, the fast precision, which must take its
vector path where the processor runs one, with the SLEEF the wheel carries,
and the frames, whose precision-nutation comes from the ERFA it carries.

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

    import warnings

    from vantorel.frames import EarthOrientationWarning, teme_to_gcrs

    r_teme = exact[0][0][state[0]][:5]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", EarthOrientationWarning)
        r_gcrs, _ = teme_to_gcrs(
            sets[0].epoch + np.arange(len(r_teme)) * np.timedelta64(1, "s"), r_teme
        )
    assert np.allclose(np.linalg.norm(r_gcrs, axis=1), np.linalg.norm(r_teme, axis=1), rtol=1e-14)
    maps = Path("/proc/self/maps").read_text()
    erfa_mapped = [line.split()[-1] for line in maps.splitlines() if "liberfa" in line]
    assert erfa_mapped and all("vantorel.libs" in path for path in erfa_mapped), erfa_mapped
    print("wheel_check: the frames ran, with the ERFA the wheel carries")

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
