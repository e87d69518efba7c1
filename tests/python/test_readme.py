"""The README's Python examples run as written, type-check under mypy with the
package's stubs, and the stubs match the extension modules."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"


def python_block_after(heading: str) -> str:
    """The first ```python block of the README section with this heading."""
    text = README.read_text(encoding="utf-8")
    start = text.index(f"\n## {heading}\n")
    match = re.compile(r"```python\n(.*?)```", re.S).search(text, start)
    assert match is not None, f"no Python block after '## {heading}'"
    return match.group(1)


QUICK_START = "Quick start in Python"
ASTROPY = "From TEME to Earth-fixed and celestial frames with astropy"


def run_readme_code(code: str) -> subprocess.CompletedProcess[str]:
    # From the top of the repository, as the README says; -P keeps the source
    # tree there from shadowing the installed package.
    return subprocess.run(
        [sys.executable, "-P", "-c", code], cwd=ROOT, capture_output=True, text=True, timeout=300
    )


def test_quick_start_runs():
    process = run_readme_code(python_block_after(QUICK_START))
    assert (process.returncode, process.stderr) == (0, "")
    lines = process.stdout.splitlines()
    assert lines[0].startswith("ISS (ZARYA) 25544 2026-12-21T12:25:40.104")
    assert lines[1].startswith("(1441, 3) radius 67")
    # One line per example satellite, each with a state at both instants.
    assert len(lines) == 2 + 6 and all(line.endswith("2 of 2 with a state") for line in lines[2:])


def test_astropy_example_runs_after_the_quick_start():
    process = run_readme_code(python_block_after(QUICK_START) + python_block_after(ASTROPY))
    assert process.returncode == 0, process.stderr
    assert re.search(
        r"^latitude -?\d+\.\d+ deg, longitude -?\d+\.\d+ deg, height 4\d\d\.\d km$",
        process.stdout,
        re.M,
    )


def test_quick_start_type_checks_with_the_stubs(tmp_path):
    example = tmp_path / "quick_start.py"
    example.write_text(python_block_after(QUICK_START))
    # mypy finds the installed package (py.typed and its .pyi stubs) on the
    # interpreter's path, PYTHONPATH included.
    process = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-incremental",
            "--python-executable",
            sys.executable,
            str(example),
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert process.returncode == 0, process.stdout + process.stderr
    assert process.stdout.startswith("Success")


# Runtime details that the stubs leave out on purpose.
STUBTEST_ALLOWLIST = """\
# The number-protocol slot that gives Time - duration also answers
# duration - Time, with NotImplemented: only the first is an operation.
vantorel.time.time.Time.__rsub__
# A compiled function object of the module's own type, not a Python function:
# the stub states its call signature.
vantorel.propagators.analytical.sgp4.sgp4imp.propagate_tle
"""


def test_stubs_match_the_extension_modules(tmp_path):
    # stubtest imports each module and compares every name, signature and
    # property with its stub.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text(STUBTEST_ALLOWLIST)
    process = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy.stubtest",
            "--concise",
            "--allowlist",
            str(allowlist),
            "--ignore-unused-allowlist",
            "vantorel.time.time",
            "vantorel.propagators.analytical.sgp4.tle",
            "vantorel.propagators.analytical.sgp4.sgp4imp",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert process.returncode == 0, process.stdout + process.stderr
