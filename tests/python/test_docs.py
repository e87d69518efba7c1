"""The Python examples of the README and of every documentation page run as
written, the quick start type-checks under mypy with the package's stubs, and
the stubs match the extension modules.

Each page's ```python blocks run in order in one fresh interpreter, from the
top of the repository, as a reader would paste them one after another; a
failure's traceback names the page and its line. A page whose examples
import a package that is not installed (an optional extra such as dask or
matplotlib, in an environment set up without it) is skipped, naming it."""

from __future__ import annotations

import ast
import importlib.util
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
PAGES = [README, *sorted((ROOT / "docs").glob("*.md"))]
PYTHON_BLOCK = re.compile(r"^```python\n(.*?)^```", re.S | re.M)


def python_blocks(page: Path) -> list[tuple[int, str]]:
    """The ```python blocks of a page, each with the line its code starts on."""
    text = page.read_text(encoding="utf-8")
    return [
        (text.count("\n", 0, match.start(1)) + 1, match.group(1))
        for match in PYTHON_BLOCK.finditer(text)
    ]


def section(page: Path, heading: str) -> str:
    """The text of the section of a page with this heading (any level)."""
    text = page.read_text(encoding="utf-8")
    start = re.search(rf"^#+ {re.escape(heading)}\n", text, re.M)
    assert start is not None, f"no section '{heading}' in {page.name}"
    level = text[start.start() :].index(" ")
    end = re.compile(rf"^#{{1,{level}}} ", re.M).search(text, start.end())
    # Headings inside code blocks are comments: skip to a heading outside.
    while end is not None and text.count("```", start.end(), end.start()) % 2:
        end = re.compile(rf"^#{{1,{level}}} ", re.M).search(text, end.end())
    return text[start.end() : end.start() if end else len(text)]


def run_blocks(page: Path, blocks: list[tuple[int, str]]) -> subprocess.CompletedProcess[str]:
    """Runs blocks of a page one after another in one interpreter, from the
    top of the repository; -P keeps the source tree from shadowing the
    installed package. Each block is compiled under the page's name at its
    own line, so a traceback points into the page."""
    name = page.relative_to(ROOT).as_posix()
    program = "namespace = {'__name__': '__main__'}\n" + "".join(
        f"exec(compile({chr(10) * (line - 1) + code!r}, {name!r}, 'exec'), namespace)\n"
        for line, code in blocks
    )
    return subprocess.run(
        [sys.executable, "-P", "-c", program],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=300,
    )


PAGES_WITH_CODE = [page for page in PAGES if python_blocks(page)]


def missing_packages(blocks: list[tuple[int, str]]) -> list[str]:
    """The packages other than vantorel that the blocks import and that
    this environment does not have."""
    imported = set()
    for _, code in blocks:
        for node in ast.walk(ast.parse(code)):
            if isinstance(node, ast.Import):
                imported.update(alias.name.split(".")[0] for alias in node.names)
            elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
                imported.add(node.module.split(".")[0])
    imported.discard("vantorel")
    return sorted(name for name in imported if importlib.util.find_spec(name) is None)


# What a page's examples print, where their output says something checkable
# (values from the element sets as written, or from astropy).
EXPECTED_OUTPUT = {
    "README.md": [
        r"\AISS \(ZARYA\) \(1441, 3\) radius 6[6-8]\d\d\.\d-6[6-8]\d\d\.\d km\n"
        # Every example satellite has a state at every instant of the day.
        r"\(6, 1441, 3\) 8646 states\n\Z"
    ],
    "python.md": [
        r"\AISS \(ZARYA\) 25544 2026-12-21T12:25:40\.104",
        r"^\(1441, 3\) radius 67\d\d\.\d-6[78]\d\d\.\d km, speed 7\.\d\d\d km/s$",
        # One line per example satellite, each with a state at both instants.
        r"^(?:.* 2 of 2 with a state\n){6}(?!.* with a state)",
        r"^latitude -?\d+\.\d+ deg, longitude -?\d+\.\d+ deg, height 4\d\d\.\d km$",
    ],
    "time.md": [
        r"\['2026-12-22T13:30:00\.000' '2026-12-22T13:30:30\.000'\]",
        r"^\['2026-12-22T18:00:00\.000'\]$",
        # Differences in nanoseconds across a leap second, and added back.
        r"^\[2000000000 2000000001\]\n\[2\. 2\.\]\n\[0 0\]$",
        # Joined in the first one's scale: TT instants read 69.184 s earlier in UTC.
        r"^utc \['2026-12-22T00:00:00\.000' '2026-12-22T05:58:50\.816'\s+'2026-12-22T17:58:50\.816'\]$",
        r"^\['2026-12-22T12:00:00\.123'\]$",
    ],
    "tle.md": [r"\AISS \(ZARYA\) 25544 98067A 2026-12-21T12:25:40\.104\n", r"^True None$"],
}


@pytest.mark.parametrize("page", PAGES_WITH_CODE, ids=lambda page: page.name)
def test_examples_of_the_page_run(page):
    blocks = python_blocks(page)
    missing = missing_packages(blocks)
    if missing:
        pytest.skip(f"{page.name} needs {', '.join(missing)}, not installed here")
    process = run_blocks(page, blocks)
    assert process.returncode == 0, process.stderr
    if page == README:
        # The front page's example has nothing to warn about. (Others may:
        # astropy warns where its bundled Earth-orientation tables end.)
        assert process.stderr == ""
    for pattern in EXPECTED_OUTPUT.get(page.name, []):
        assert re.search(pattern, process.stdout, re.M), (pattern, process.stdout)


def test_the_blocks_are_found():
    # The pages that must have examples do: a change of fence that hid every
    # block would otherwise pass unnoticed.
    assert set(EXPECTED_OUTPUT) <= {page.name for page in PAGES_WITH_CODE}


SHELL_BLOCK = re.compile(r"^```sh\n(.*?)^```", re.S | re.M)


def tool_commands(page: Path) -> list[list[str]]:
    """The vantorel-sgp4 command lines of a page's ```sh blocks, as words."""
    commands = []
    for block in SHELL_BLOCK.findall(page.read_text(encoding="utf-8")):
        for line in block.replace("\\\n", " ").splitlines():
            words = shlex.split(line, comments=True)
            if words and words[0] == "vantorel-sgp4":
                commands.append(words)
    return commands


# What each command of the README's tool section makes, in the order given.
README_TOOL_OUTPUT = [
    # Six sets at 0, 10, ..., 90 minutes: a header and 60 rows of CSV.
    {"stdout lines": 61, "files": []},
    {"stdout lines": 0, "files": ["ephemeris_25544.oem", "ephemeris_41866.oem"]},
]


@pytest.mark.parametrize("index", range(len(README_TOOL_OUTPUT)))
def test_readme_tool_commands_run(index, tmp_path):
    commands = tool_commands(README)
    assert len(commands) == len(README_TOOL_OUTPUT)
    # The installed tool's module, from a scratch folder; the example files
    # named as from the top of the repository.
    arguments = [
        str(ROOT / word) if word.startswith("examples/") else word for word in commands[index][1:]
    ]
    process = subprocess.run(
        [sys.executable, "-P", "-m", "vantorel.propagators.analytical.sgp4", *arguments],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert (process.returncode, process.stderr) == (0, "")
    expected = README_TOOL_OUTPUT[index]
    assert len(process.stdout.splitlines()) == expected["stdout lines"]
    assert sorted(path.name for path in tmp_path.iterdir()) == expected["files"]
    for name in expected["files"]:
        assert (tmp_path / name).read_text().startswith("CCSDS_OEM_VERS = 2.0\n")


@pytest.mark.parametrize(
    "page, heading",
    [
        (README, "Quick start"),
        (ROOT / "docs" / "python.md", "Quick start"),
        # The names from the top of the package, typed as where they live.
        (ROOT / "docs" / "python.md", "The first names, and what the functions take"),
    ],
    ids=["README.md", "python.md", "python.md first names"],
)
def test_quick_start_type_checks_with_the_stubs(page, heading, tmp_path):
    example = tmp_path / "quick_start.py"
    example.write_text("".join(PYTHON_BLOCK.findall(section(page, heading))))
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
# Time.__array__ only refuses (a Time is no NumPy array); in the stub it would
# make a Time look array-like to type checkers.
vantorel.time.time.Time.__array__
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
            "vantorel.propagators.analytical.sgp4.catalog_engine",
            "vantorel.frames._earth",
            "vantorel.conjunctions._screening",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert process.returncode == 0, process.stdout + process.stderr


def test_plain_docstrings_lose_the_marks_of_inline_code():
    """A plain docstring becomes a literal block in the API page, where the
    double back-quotes of inline code would show as written; a NumPy-style
    one goes on to napoleon, which renders them."""
    spec = importlib.util.spec_from_file_location(
        "stub_signatures", ROOT / "docs" / "_ext" / "stub_signatures.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    plain = ["``propagate(time, set)`` for one ``TLE``;", "", "  ``a`` and |r| as written."]
    module.process_docstring(None, "function", "f", None, {}, plain)
    assert plain == [
        "::",
        "",
        "    propagate(time, set) for one TLE;",
        "",
        "      a and |r| as written.",
        "",
    ]
    numpy_style = ["``x`` of |r|.", "", "Parameters", "----------", "r : ``float``"]
    module.process_docstring(None, "function", "f", None, {}, numpy_style)
    assert numpy_style[0] == "``x`` of \\|r\\|." and numpy_style[-1] == "r : ``float``"
