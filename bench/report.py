"""Puts the C++ and Python benchmark results and the libm call check together:
the figures, the ratios with their goals, one table, and one JSON file.

Usage: python3 report.py --cpp CPP_JSON... --python PYTHON_JSON... --libm LIBM_JSON
       --python-instructions JSON [--load START END] --out OUT_JSON
The C++ files are Google Benchmark's JSON output (with repetitions), the
Python files those of propagate_tle_bench.py, several of each per round of
bench/run. Every figure is the smallest over all repetitions of all rounds,
per propagation (the counter `calls` of each C++ benchmark).
"""

import argparse
import json
import platform
import subprocess
from collections import defaultdict
from datetime import UTC, datetime
from pathlib import Path

NEAR_EARTH = ("near_earth_full_drag", "near_earth_simple_drag")
DEEP_SPACE = ("deep_space_gps", "resonant_one_day_geo", "resonant_half_day_molniya")
RESONANT = ("resonant_one_day_geo", "resonant_half_day_molniya")
ALL_SETS = NEAR_EARTH + DEEP_SPACE
UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def cpp_seconds_per_call(paths):
    """Smallest real time per call of each C++ benchmark, by name."""
    best = defaultdict(lambda: float("inf"))
    for path in paths:
        for run in json.loads(Path(path).read_text())["benchmarks"]:
            if run.get("run_type", "iteration") != "iteration":
                continue
            seconds = run["real_time"] * UNIT_SECONDS[run["time_unit"]] / run.get("calls", 1.0)
            # A benchmark with a fixed iteration count carries it in its name.
            name = run.get("run_name", run["name"]).split("/iterations:")[0]
            best[name] = min(best[name], seconds)
    return dict(best)


def python_results(paths):
    """The Python results of all files merged, each time the smallest of them."""

    def merge(into, other):
        for key, value in other.items():
            if isinstance(value, dict):
                merge(into.setdefault(key, {}), value)
            elif isinstance(value, float) and isinstance(into.get(key), float):
                into[key] = min(into[key], value)
            else:
                into.setdefault(key, value)
        return into

    merged = {}
    for path in paths:
        merge(merged, json.loads(Path(path).read_text()))
    return merged


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def git_commit():
    try:
        return subprocess.run(
            ["git", "rev-parse", "--short", "HEAD"],
            capture_output=True,
            text=True,
            check=True,
            cwd=Path(__file__).parent,
        ).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


class Table:
    """Rows of (figure, set, value text, goal text, verdict)."""

    def __init__(self):
        self.rows = []
        self.notes = []
        self.records = []

    def figure(self, section, name, key, seconds, unit="ns"):
        if seconds is None:
            return
        scale = {"ns": 1e9, "us": 1e6}[unit]
        self.rows.append((section, name, key, f"{seconds * scale:,.1f} {unit}", "", ""))
        self.records.append({"section": section, "figure": name, "set": key, "seconds": seconds})

    def ratio(self, name, key, numerator, denominator, goal_text, meets, note=""):
        if numerator is None or denominator is None:
            return
        value = numerator / denominator
        verdict = "met" if meets(value) else "MISSED"
        self.rows.append(("ratio", name, key, f"{value:.3f}", goal_text, verdict + note))
        self.records.append(
            {
                "section": "ratio",
                "figure": name,
                "set": key,
                "ratio": value,
                "goal": goal_text,
                "met": meets(value),
            }
        )

    def note(self, name, key, text):
        self.notes.append(f"{name}, {key}: {text}")
        self.records.append({"section": "check", "figure": name, "set": key, "text": text})

    def text(self):
        header = ("", "figure", "set", "value", "goal", "")
        widths = [max(len(str(row[i])) for row in self.rows + [header]) for i in range(6)]
        lines = []
        previous = None
        for row in [header] + self.rows:
            if previous is not None and row[0] != previous and row[0]:
                lines.append("-" * (sum(widths) + 10))
            previous = row[0]
            cells = [
                str(cell).ljust(width) if i != 3 else str(cell).rjust(width)
                for i, (cell, width) in enumerate(zip(row, widths))
            ]
            lines.append("  ".join(cells).rstrip())
        return "\n".join(lines + [""] + self.notes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpp", nargs="+", required=True)
    parser.add_argument("--python", nargs="+", required=True)
    parser.add_argument("--libm", required=True)
    parser.add_argument("--python-instructions", required=True)
    parser.add_argument(
        "--load",
        nargs=2,
        default=("?", "?"),
        metavar=("START", "END"),
        help="load averages (1, 5, 15 min) before and after the timed runs",
    )
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()
    cpp = cpp_seconds_per_call(arguments.cpp)
    python = python_results(arguments.python)
    libm = json.loads(Path(arguments.libm).read_text())
    python_instructions = json.loads(Path(arguments.python_instructions).read_text())
    py = python["propagate_tle"]

    def py_instant(key, run):
        return py.get(key, {}).get(run, {}).get("seconds_per_instant")

    def cpp_propagation(key):
        """C++ time per propagation over the span of the Python runs, one instant a minute."""
        return cpp.get(("propagate_30d/" if key in DEEP_SPACE else "propagate/") + key)

    table = Table()
    for key in ALL_SETS:
        table.figure("C++", "propagate_orbit, 1 day ascending", key, cpp.get("propagate/" + key))
        if key in DEEP_SPACE:
            table.figure(
                "C++", "propagate_orbit, 30 days ascending", key, cpp.get("propagate_30d/" + key)
            )
    for key in ALL_SETS:
        span = "30 days" if key in DEEP_SPACE else "1 day"
        table.figure(
            "C++",
            f"propagate_orbit, the 10^6 instants of the Python run ({span})",
            key,
            cpp.get("propagate_1e6/" + key),
        )
    for key in NEAR_EARTH:
        table.figure("C++", "libm floor of one propagation", key, cpp.get("libm_floor/" + key))
    for key in ALL_SETS:
        table.figure("C++", "parse_tle_lines + init_orbit", key, cpp.get("parse_and_init/" + key))
        table.figure("C++", "init_orbit alone", key, cpp.get("init/" + key))

    table.figure(
        "Python",
        "NumPy calls of one call (2 empty, 2 asarray)",
        "",
        python["numpy_calls_of_one_call"]["seconds_per_call"],
        "us",
    )
    for key in ALL_SETS:
        span = "30 days" if key in DEEP_SPACE else "1 day"
        table.figure(
            "Python", f"propagate_tle N=1, {span}", key, py_instant(key, "ascending/1"), "us"
        )
        table.figure(
            "Python",
            f"propagate_tle N=10^3, {span}, per instant",
            key,
            py_instant(key, "ascending/1000"),
        )
        table.figure(
            "Python",
            f"propagate_tle N=10^6, {span}, per instant",
            key,
            py_instant(key, "ascending/1000000"),
        )
    for key in DEEP_SPACE:
        table.figure(
            "Python",
            "descending N=10^3, 30 days, per instant (no goal)",
            key,
            py_instant(key, "descending/1000"),
        )
        table.figure(
            "Python",
            "descending N=10^6, 30 days, per instant (no goal)",
            key,
            py_instant(key, "descending/1000000"),
        )

    for key in NEAR_EARTH:
        check = libm.get(key)
        if check:
            algorithm = check["algorithm"]
            same = check["model_matches"] and check["floor_matches"]
            table.note(
                "libm calls per propagation (callgrind)",
                key,
                f"{algorithm['sin'] / algorithm['propagations']:.2f} sin, "
                f"{algorithm['cos'] / algorithm['propagations']:.2f} cos, "
                f"{algorithm['pow'] / algorithm['propagations']:.0f} pow, "
                f"{algorithm['fmod'] / algorithm['propagations']:.0f} fmod, "
                f"3 sqrt, 1 atan2; Kepler passes "
                f"{algorithm['kepler_passes'] / algorithm['propagations']:.2f}; "
                + ("model and floor make exactly these calls" if same else "MISMATCH, see JSON")
                + f" (sqrt as the sqrtsd instruction: "
                f"{libm.get('sqrtsd_instructions_in_propagate_orbit')} in propagate_orbit)",
            )
            instructions = check["instructions_per_propagation"]
            table.note(
                "instructions per propagation (callgrind)",
                key,
                f"model {instructions['model_own']:.0f} own + "
                f"{instructions['model_in_libm']:.0f} in libm; floor "
                f"{instructions['floor_own']:.0f} own + {instructions['floor_in_libm']:.0f} in libm",
            )

    if python_instructions:
        key = python_instructions["set"]
        parts = python_instructions["instructions_of_one_instant_call"]
        model = libm.get(key, {}).get("instructions_per_propagation", {})
        cpp_instructions = model.get("model_own", 0) + model.get("model_in_libm", 0)
        table.note(
            "instructions of one propagate_tle N=1 call (callgrind)",
            key,
            f"{parts['call'] / 1000:.1f}k in all: "
            + ", ".join(
                f"{name} {value / 1000:.1f}k" for name, value in parts.items() if name != "call"
            ),
        )
        table.note(
            "instructions per further instant (callgrind)",
            key,
            f"propagate_tle {python_instructions['instructions_per_further_instant']:.0f}, "
            f"C++ propagate_orbit {cpp_instructions:.0f}",
        )

    for key in NEAR_EARTH:
        table.ratio(
            "propagate_orbit / libm floor",
            key,
            cpp.get("propagate/" + key),
            cpp.get("libm_floor/" + key),
            "<= 1.3",
            lambda r: r <= 1.3,
        )
    for key in ALL_SETS:
        table.ratio(
            "propagate_tle per instant at N=10^6 / propagate_orbit, same instants",
            key,
            py_instant(key, "ascending/1000000"),
            cpp.get("propagate_1e6/" + key),
            "<= 1.05",
            lambda r: r <= 1.05,
        )
    numpy_calls = python["numpy_calls_of_one_call"]["seconds_per_call"]
    for key in NEAR_EARTH + ("deep_space_gps",):
        parts = [numpy_calls, cpp.get("parse_and_init/" + key), cpp_propagation(key)]
        table.ratio(
            "propagate_tle N=1 / (NumPy calls + parse + init + one propagation)",
            key,
            py_instant(key, "ascending/1"),
            None if None in parts else sum(parts),
            "<= 1.3",
            lambda r: r <= 1.3,
        )
    for key in RESONANT:
        table.ratio(
            "propagate_orbit over 30 days / within a day of epoch, ascending",
            key,
            cpp.get("propagate_30d/" + key),
            cpp.get("propagate/" + key),
            "<= 1.5",
            lambda r: r <= 1.5,
        )
    for key in ALL_SETS:
        table.ratio(
            "per instant at N=10^3 / per instant at N=10^6",
            key,
            py_instant(key, "ascending/1000"),
            py_instant(key, "ascending/1000000"),
            "0.9 to 1.1",
            lambda r: 0.9 <= r <= 1.1,
        )

    table.note(
        "load average (1, 5, 15 min) of the machine",
        "before and after the timed runs",
        f"{arguments.load[0]}; {arguments.load[1]}",
    )
    text = table.text()
    print(text)
    result = {
        "date": datetime.now(UTC).isoformat(timespec="seconds"),
        "commit": git_commit(),
        "cpu": cpu_model(),
        "cores": len(
            [
                line
                for line in Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("processor")
            ]
        ),
        "python": platform.python_version(),
        "load_average_before_and_after": list(arguments.load),
        "figures": table.records,
        "cpp_seconds_per_call": cpp,
        "python_results": python,
        "libm_call_check": libm,
        "python_instructions": python_instructions,
        "table": text,
    }
    Path(arguments.out).write_text(json.dumps(result, indent=1))


if __name__ == "__main__":
    main()
