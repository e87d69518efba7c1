"""Small calls of two builds side by side: ``speed_bench.py --small-calls``
run in fresh processes, the builds taken by turns on one pinned core, the
best of each figure over the turns.

    python bench/small_calls_by_turns.py BEFORE_SITE [AFTER_SITE] [--core C] [--turns T]

Each SITE is a directory put first on PYTHONPATH (e.g. one made by
``pip install --target``); an empty AFTER_SITE, the default, takes the
package this interpreter imports. The load average at the start and the
end is printed beside the table.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = [(call, side) for call in ("1x1", "100x1") for side in ("default_us", "one_thread_us")]


def run_once(site: str, core: int, rounds: int) -> dict:
    environment = dict(os.environ)
    if site:
        environment["PYTHONPATH"] = os.pathsep.join(
            [site] + ([environment["PYTHONPATH"]] if environment.get("PYTHONPATH") else [])
        )
    command = ["taskset", "-c", str(core), sys.executable]
    command += [os.path.join(HERE, "speed_bench.py"), "--small-calls", "--rounds", str(rounds)]
    output = subprocess.run(command, env=environment, check=True, capture_output=True, text=True)
    return json.loads(output.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before")
    parser.add_argument("after", nargs="?", default="")
    parser.add_argument("--core", type=int, default=3)
    parser.add_argument("--turns", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    load_start = os.getloadavg()
    best: dict[tuple[str, str, str], float] = {}
    for _ in range(args.turns):
        for name, site in (("before", args.before), ("after", args.after)):
            figures = run_once(site, args.core, args.rounds)
            for call, side in FIGURES:
                key = (name, call, side)
                best[key] = min(best.get(key, float("inf")), figures[call][side])
    print(f"{'us, best of ' + str(args.turns) + ' turns':28s} {'before':>8s} {'after':>8s} ratio")
    for call, side in FIGURES:
        before, after = best[("before", call, side)], best[("after", call, side)]
        label = f"{call} {'default threads' if side == 'default_us' else 'threads=1'}"
        print(f"{label:28s} {before:8.2f} {after:8.2f} {after / before:5.2f}")
    print(f"load average {load_start[0]:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
