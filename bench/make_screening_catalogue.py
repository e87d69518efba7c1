"""Writes a synthetic catalogue shaped like the public one of 2026 at full
scale, for the screening benchmark (conjunctions_bench.py):

    python bench/make_screening_catalogue.py [COUNT [SEED]] > catalogue.tle

Of COUNT sets (default 30,000): constellation shells of thousands of
objects between 340 and 1,200 km (planes evenly spaced in node, objects
evenly spaced in each plane, each plane's phase random), sun-synchronous
payloads at 450-850 km, debris clouds on eccentric orbits (perigees
250-1,200 km, eccentricities up to 0.25), transfer orbits and a
geostationary ring. Catalogue numbers from 10000, epochs on 2027-01-01 in
the hours before 12:00 UTC, every line with its checksum; the same count
and seed always give the same text.
"""

from __future__ import annotations

import math
import os
import sys

import numpy as np

# The element-set text and the orbit sizes as the example catalogue makes them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from make_catalogue import (  # noqa: E402
    EARTH_RADIUS_KM,
    MU_KM3_S2,
    checksum,
    exponent_field,
    mean_motion_for_perigee,
)

# (name, share, height km, inclination deg, planes)
SHELLS = (
    ("SHELL 550", 0.14, 550.0, 53.0, 72),
    ("SHELL 540", 0.10, 540.0, 53.2, 72),
    ("SHELL 570", 0.05, 570.0, 70.0, 36),
    ("SHELL 560 POLAR", 0.05, 560.0, 97.6, 12),
    ("SHELL 340", 0.06, 340.0, 53.0, 48),
    ("SHELL 1200", 0.03, 1200.0, 87.9, 18),
    ("SHELL 1150", 0.02, 1150.0, 53.0, 32),
)
SUN_SYNCHRONOUS = 0.15
DEBRIS = 0.32
TRANSFER = 0.03
# The geostationary ring takes what is left (about 5 %).


def sun_synchronous_inclination(height_km: float) -> float:
    a = EARTH_RADIUS_KM + height_km
    n = math.sqrt(MU_KM3_S2 / a**3)
    rate = 2.0 * math.pi / (365.2422 * 86400.0)
    cos_i = -rate / (1.5 * 0.00108263 * (EARTH_RADIUS_KM / a) ** 2 * n)
    return math.degrees(math.acos(cos_i))


def tle(index, name, i, raan, e, argp, m, n, bstar, rng):
    number = 10000 + index
    designator = f"{27 - index // 10000 % 20:02d}{index // 26 % 1000:03d}{chr(65 + index % 26)}"
    epoch = f"27{1.0 + float(rng.uniform(0.0, 0.5)):012.8f}"
    line1 = (
        f"1 {number:05d}U {designator:8s} {epoch}  .00000000  00000-0 "
        f"{exponent_field(bstar)} 0 {index % 1000:4d}"
    )
    line2 = (
        f"2 {number:05d} {i:8.4f} {raan % 360.0:8.4f} {round(e * 1e7):07d} "
        f"{argp % 360.0:8.4f} {m % 360.0:8.4f} {n:11.8f}{index % 100000:5d}"
    )
    return f"{name} {number}", line1 + str(checksum(line1)), line2 + str(checksum(line2))


def catalogue(count: int, seed: int):
    rng = np.random.default_rng(seed)
    sets = []

    def add(*args):
        sets.append(tle(len(sets), *args, rng))

    for name, share, height, inclination, planes in SHELLS:
        total = int(count * share)
        per_plane = max(1, total // planes)
        for p in range(planes):
            phase = float(rng.uniform(0.0, 360.0))
            for s in range(per_plane):
                add(
                    name,
                    inclination,
                    360.0 * p / planes,
                    0.0001,
                    90.0,
                    phase + 360.0 * s / per_plane,
                    mean_motion_for_perigee(height, 0.0001),
                    float(rng.uniform(1e-5, 1e-4)),
                )
    for _ in range(int(count * SUN_SYNCHRONOUS)):
        height = float(rng.uniform(450.0, 850.0))
        e = float(rng.uniform(0.0001, 0.002))
        add(
            "SSO",
            sun_synchronous_inclination(height),
            float(rng.uniform(0, 360)),
            e,
            float(rng.uniform(0, 360)),
            float(rng.uniform(0, 360)),
            mean_motion_for_perigee(height, e),
            float(rng.uniform(1e-5, 3e-4)),
        )
    # Debris clouds: each cloud's objects near one parent orbit.
    clouds = 40
    for _ in range(int(count * DEBRIS)):
        cloud = int(rng.integers(clouds))
        parent = np.random.default_rng(seed * 1000 + cloud)
        perigee = float(parent.uniform(250.0, 1200.0)) + float(rng.normal(0.0, 30.0))
        e = min(0.25, abs(float(parent.uniform(0.0, 0.08)) + float(rng.normal(0.0, 0.02))))
        add(
            "DEBRIS",
            float(parent.uniform(40.0, 100.0)) + float(rng.normal(0.0, 0.5)),
            float(parent.uniform(0, 360)) + float(rng.normal(0.0, 2.0)),
            max(e, 0.0005),
            float(rng.uniform(0, 360)),
            float(rng.uniform(0, 360)),
            mean_motion_for_perigee(max(perigee, 200.0), max(e, 0.0005)),
            float(rng.uniform(1e-5, 5e-4)),
        )
    for _ in range(int(count * TRANSFER)):
        e = float(rng.uniform(0.5, 0.73))
        add(
            "TRANSFER",
            float(rng.uniform(0.0, 30.0)),
            float(rng.uniform(0, 360)),
            e,
            float(rng.uniform(0, 360)),
            float(rng.uniform(0, 360)),
            max(2.3, mean_motion_for_perigee(float(rng.uniform(200.0, 600.0)), e)),
            1e-5,
        )
    while len(sets) < count:
        add(
            "GEO",
            float(rng.uniform(0.0, 0.1)),
            float(rng.uniform(0, 360)),
            float(rng.uniform(0.0001, 0.0005)),
            float(rng.uniform(0, 360)),
            float(rng.uniform(0, 360)),
            float(rng.uniform(1.0026, 1.0029)),
            0.0,
        )
    return sets


def main(argv: list[str]) -> None:
    count = int(argv[1]) if len(argv) > 1 else 30000
    seed = int(argv[2]) if len(argv) > 2 else 2026
    out = sys.stdout
    for name, line1, line2 in catalogue(count, seed):
        out.write(f"{name}\n{line1}\n{line2}\n")


if __name__ == "__main__":
    main(sys.argv)
