"""Reading a catalogue of 30,000 OMM element sets in each encoding.

    PYTHONPATH=<staged site-packages> python3 bench/omm_read.py [--sets N] [--out FILE]

Writes one synthetic catalogue (about 85 % near-Earth, 15 % deep space, one
set in a hundred with a nine-digit number) in XML, KVN, JSON (numbers as numbers, and as text) and CSV to a temporary
folder, reads each file with OMM.from_file (best of three), and prints the
sets read per second against the goal (300,000 for JSON and CSV, 100,000
for XML and KVN) and as a ratio to TLE.from_file's on the same sets as TLE
text, read in the same run. --out writes the figures as JSON.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys
import tempfile
import time

from vantorel.propagators.analytical.sgp4 import OMM, TLE

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))

# The OMM keywords in their order, their units and kinds, and the CSV: those
# of the example files.
from make_omm_examples import INTEGERS, ORDER, TEXTS, UNITS, csv_text  # noqa: E402

# Sets per second each encoding should reach.
GOAL_SETS_PER_SECOND = {"xml": 100_000, "kvn": 100_000, "json": 300_000, "csv": 300_000}
ROUNDS = 3


def catalogue(count: int) -> list[dict[str, str]]:
    """Synthetic sets as the text of their values (TLE digits)."""
    generator = random.Random(20261224)
    sets = []
    for i in range(count):
        deep = generator.random() < 0.15
        mean_motion = generator.uniform(1.0, 6.0) if deep else generator.uniform(11.5, 16.2)
        eccentricity = generator.uniform(0.0, 0.75) if deep else generator.uniform(0.0, 0.05)
        day = generator.randint(340, 355)
        seconds = generator.randint(0, 86399)
        micro = generator.randint(0, 999999)
        sets.append(
            {
                "OBJECT_NAME": f"OBJECT {i}",
                "OBJECT_ID": f"{2000 + i % 26}-{i % 999 + 1:03d}{'ABC'[i % 3]}",
                "EPOCH": (
                    f"2026-12-{day - 334:02d}T{seconds // 3600:02d}:{seconds // 60 % 60:02d}:"
                    f"{seconds % 60:02d}.{micro:06d}"
                ),
                "MEAN_MOTION": f"{mean_motion:.8f}",
                "ECCENTRICITY": f"{eccentricity:.7f}",
                "INCLINATION": f"{generator.uniform(0, 180):.4f}",
                "RA_OF_ASC_NODE": f"{generator.uniform(0, 360):.4f}",
                "ARG_OF_PERICENTER": f"{generator.uniform(0, 360):.4f}",
                "MEAN_ANOMALY": f"{generator.uniform(0, 360):.4f}",
                "EPHEMERIS_TYPE": "0",
                "CLASSIFICATION_TYPE": "U",
                # One set in a hundred has a nine-digit number.
                "NORAD_CAT_ID": str(270_000_000 + i if i % 100 == 99 else 10_000 + i),
                "ELEMENT_SET_NO": "999",
                "REV_AT_EPOCH": str(generator.randint(0, 99999)),
                "BSTAR": f"{generator.uniform(-1e-3, 1e-3):.5e}",
                "MEAN_MOTION_DOT": f"{generator.uniform(-1e-4, 1e-4):.8f}",
                "MEAN_MOTION_DDOT": "0",
            }
        )
    return sets


def xml_text(sets: list[dict[str, str]]) -> str:
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<ndm>\n']
    for s in sets:
        parts.append(
            '<omm id="CCSDS_OMM_VERS" version="2.0"><header>'
            "<CREATION_DATE>2026-12-24T00:00:00</CREATION_DATE><ORIGINATOR>BENCH</ORIGINATOR>"
            "</header><body><segment><metadata>"
            f"<OBJECT_NAME>{s['OBJECT_NAME']}</OBJECT_NAME><OBJECT_ID>{s['OBJECT_ID']}</OBJECT_ID>"
            "<CENTER_NAME>EARTH</CENTER_NAME><REF_FRAME>TEME</REF_FRAME>"
            "<TIME_SYSTEM>UTC</TIME_SYSTEM><MEAN_ELEMENT_THEORY>SGP4</MEAN_ELEMENT_THEORY>"
            "</metadata><data><meanElements>\n"
        )
        for key in ORDER[2:9]:
            parts.append(f"<{key}>{s[key]}</{key}>\n")
        parts.append("</meanElements><tleParameters>\n")
        for key in ORDER[9:]:
            parts.append(f"<{key}>{s[key]}</{key}>\n")
        parts.append("</tleParameters></data></segment></body></omm>\n")
    parts.append("</ndm>\n")
    return "".join(parts)


def kvn_text(sets: list[dict[str, str]]) -> str:
    parts = []
    for s in sets:
        parts.append(
            "CCSDS_OMM_VERS = 2.0\nCREATION_DATE = 2026-12-24T00:00:00\nORIGINATOR = BENCH\n"
            f"OBJECT_NAME = {s['OBJECT_NAME']}\nOBJECT_ID = {s['OBJECT_ID']}\n"
            "CENTER_NAME = EARTH\nREF_FRAME = TEME\nTIME_SYSTEM = UTC\n"
            "MEAN_ELEMENT_THEORY = SGP4\n"
        )
        for key in ORDER[2:]:
            unit = f" [{UNITS[key]}]" if key in UNITS else ""
            parts.append(f"{key} = {s[key]}{unit}\n")
    return "".join(parts)


def json_text(sets: list[dict[str, str]], numbers: bool) -> str:
    def value(key: str, text: str) -> object:
        if not numbers or key in TEXTS:
            return text
        return int(text) if key in INTEGERS else float(text)

    return json.dumps([{key: value(key, s[key]) for key in ORDER} for s in sets])


def best_seconds(read: object, path: str) -> float:
    best = float("inf")
    for _ in range(ROUNDS):
        started = time.perf_counter()
        read(path)  # type: ignore[operator]
        best = min(best, time.perf_counter() - started)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sets", type=int, default=30_000)
    parser.add_argument("--out")
    args = parser.parse_args()
    sets = catalogue(args.sets)
    files = {
        "xml": ("xml", xml_text(sets)),
        "kvn": ("kvn", kvn_text(sets)),
        "json (numbers)": ("json", json_text(sets, numbers=True)),
        "json (text)": ("json", json_text(sets, numbers=False)),
        "csv": ("csv", csv_text(sets)),
    }
    figures = {}
    with tempfile.TemporaryDirectory() as folder:
        for label, (suffix, text) in files.items():
            path = os.path.join(folder, f"catalogue.{suffix}")
            with open(path, "w") as file:
                file.write(text)
            read = OMM.from_file(path)
            assert len(read) == args.sets, label
            seconds = best_seconds(OMM.from_file, path)
            figures[label] = {
                "seconds": seconds,
                "megabytes": len(text) / 1e6,
                "sets_per_second": args.sets / seconds,
                "goal_sets_per_second": GOAL_SETS_PER_SECOND[suffix],
            }
        # The same sets as TLE text, for scale.
        path = os.path.join(folder, "catalogue.tle")
        with open(path, "w") as file:
            for s in read:
                tle = s.to_tle() if s.norad_cat_id <= 339_999 else None
                if tle is not None:
                    file.write(f"{tle.line1}\n{tle.line2}\n")
        tle_count = len(TLE.from_file(path))
        tle_seconds = best_seconds(TLE.from_file, path)

    tle_rate = tle_count / tle_seconds
    print(f"Reading {args.sets} OMM sets, best of {ROUNDS}, against TLE text of the same sets")
    print(f"{'encoding':<16} {'MB':>6} {'s/file':>7} {'sets/s':>9} {'/ TLE':>6}  goal")
    for label, figure in figures.items():
        rate = figure["sets_per_second"]
        goal = figure["goal_sets_per_second"]
        met = "met" if rate >= goal else "MISSED"
        figure["ratio_to_tle"] = rate / tle_rate
        print(
            f"{label:<16} {figure['megabytes']:6.1f} {figure['seconds']:7.3f} {rate:9.0f} "
            f"{rate / tle_rate:6.3f}  {goal:,} sets/s {met}"
        )
    print(f"{'TLE text':<16} {'':>6} {tle_seconds:7.3f} {tle_rate:9.0f} {1:6.3f}"
          f"  (TLE.from_file, {tle_count} sets)")  # fmt: skip
    if args.out:
        with open(args.out, "w") as file:
            json.dump(
                {
                    "sets": args.sets,
                    "files": figures,
                    "tle_seconds": tle_seconds,
                    "tle_sets_per_second": tle_rate,
                },
                file,
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
