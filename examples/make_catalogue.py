"""Writes a synthetic catalogue of two-line element sets shaped like the
public catalogue: about 85 % near-Earth (some with perigees low enough for
the simplified drag model) and 15 % deep space, both resonances present.

    python examples/make_catalogue.py [COUNT [SEED]] > examples/catalogue.tle

The satellites are invented (catalogue numbers from 80000, international
designators 26900A...; a catalogue of more than 20,000 sets repeats numbers), the epochs lie in late December 2026, and every line
carries its checksum. The same count and seed always give the same text.
"""

from __future__ import annotations

import math
import sys

import numpy as np

# WGS-72, as the model uses it.
MU_KM3_S2 = 398600.8
EARTH_RADIUS_KM = 6378.135

# Share of each regime in the catalogue, in the order the sets are written.
REGIMES = (
    ("near_earth", 0.78),
    ("near_earth_low_perigee", 0.07),
    ("deep_space", 0.08),
    ("one_day_resonant", 0.05),
    ("half_day_resonant", 0.02),
)


def checksum(line: str) -> int:
    """Modulo-10 sum of the digits of a line, a minus sign counting one."""
    return sum(int(c) if c.isdigit() else (1 if c == "-" else 0) for c in line) % 10


def exponent_field(value: float) -> str:
    """A B* or second-derivative field: sign, five mantissa digits, exponent."""
    if value == 0.0:
        return " 00000-0"
    sign = "-" if value < 0 else " "
    exponent = math.floor(math.log10(abs(value))) + 1
    mantissa = round(abs(value) / 10.0**exponent * 1e5)
    if mantissa >= 100000:
        mantissa //= 10
        exponent += 1
    return f"{sign}{mantissa:05d}{'-' if exponent < 0 else '+'}{abs(exponent)}"


def mean_motion_for_perigee(perigee_km: float, eccentricity: float) -> float:
    """Mean motion (rev/day) of an orbit with this perigee height and e."""
    a_km = (EARTH_RADIUS_KM + perigee_km) / (1.0 - eccentricity)
    return 86400.0 / (2.0 * math.pi * math.sqrt(a_km**3 / MU_KM3_S2))


def elements(regime: str, rng: np.random.Generator) -> dict[str, float]:
    """Inclination (deg), eccentricity, mean motion (rev/day) and B*."""
    if regime == "near_earth":
        e = float(rng.uniform(0.0001, 0.03))
        perigee = float(rng.uniform(250.0, 1400.0))
        return dict(
            i=float(rng.choice([rng.uniform(0.0, 110.0), rng.uniform(96.0, 99.5)])),
            e=e,
            n=mean_motion_for_perigee(perigee, e),
            bstar=float(rng.uniform(1e-5, 5e-4)),
        )
    if regime == "near_earth_low_perigee":
        e = float(rng.uniform(0.0005, 0.1))
        perigee = float(rng.uniform(150.0, 215.0))
        return dict(
            i=float(rng.uniform(20.0, 100.0)),
            e=e,
            n=mean_motion_for_perigee(perigee, e),
            bstar=float(rng.uniform(1e-5, 3e-4)),
        )
    if regime == "deep_space":
        # Navigation orbits (half-day period, nearly circular: not resonant)
        # and transfer orbits of 4 to 10 hours.
        if rng.uniform() < 0.5:
            return dict(
                i=float(rng.uniform(53.0, 65.0)),
                e=float(rng.uniform(0.0005, 0.02)),
                n=float(rng.uniform(1.99, 2.01)),
                bstar=0.0,
            )
        e = float(rng.uniform(0.1, 0.7))
        n = min(6.3, mean_motion_for_perigee(float(rng.uniform(250.0, 600.0)), e))
        return dict(
            i=float(rng.uniform(0.0, 60.0)), e=e, n=max(n, 2.3), bstar=float(rng.uniform(0.0, 1e-4))
        )
    if regime == "one_day_resonant":
        return dict(
            i=float(rng.uniform(0.0, 15.0)),
            e=float(rng.uniform(0.0001, 0.001)),
            n=float(rng.uniform(0.995, 1.008)),
            bstar=0.0,
        )
    # Molniya orbits: half-day period, eccentric, at the critical inclination.
    return dict(
        i=float(rng.uniform(62.8, 64.0)),
        e=float(rng.uniform(0.6, 0.74)),
        n=float(rng.uniform(2.004, 2.008)),
        bstar=float(rng.uniform(0.0, 1e-4)),
    )


def element_set(index: int, regime: str, rng: np.random.Generator) -> tuple[str, str, str]:
    """Name line and the two lines of the index-th set."""
    values = elements(regime, rng)
    # Five digits: from 80000, then (past 20,000 sets) from 10000 again.
    number = 80000 + index if index < 20000 else 10000 + (index - 20000) % 70000
    designator = f"26{900 + index // 26 % 100:03d}{chr(ord('A') + index % 26)}"
    epoch = f"26{float(rng.uniform(350.0, 357.0)):012.8f}"
    ndot = float(rng.uniform(-2e-5, 2e-4)) if values["bstar"] > 0 else 0.0
    ndot_text = f"{'-' if ndot < 0 else ' '}.{round(abs(ndot) * 1e8):08d}"
    line1 = (
        f"1 {number:05d}U {designator:8s} {epoch} {ndot_text}  00000-0 "
        f"{exponent_field(values['bstar'])} 0 {index % 1000:4d}"
    )
    eccentricity = f"{round(values['e'] * 1e7):07d}"
    line2 = (
        f"2 {number:05d} {values['i']:8.4f} {float(rng.uniform(0, 360)):8.4f} {eccentricity} "
        f"{float(rng.uniform(0, 360)):8.4f} {float(rng.uniform(0, 360)):8.4f} "
        f"{values['n']:11.8f}{int(rng.integers(1, 99999)):5d}"
    )
    assert len(line1) == 68 and len(line2) == 68, (line1, line2)
    name = f"SYNTH {regime.upper().replace('_', ' ')} {number}"
    return name, line1 + str(checksum(line1)), line2 + str(checksum(line2))


def catalogue(count: int, seed: int = 2026) -> list[tuple[str, str, str]]:
    """The sets of a catalogue of `count` sets, regimes in their shares."""
    rng = np.random.default_rng(seed)
    shares = np.array([share for _, share in REGIMES])
    counts = np.floor(shares * count).astype(int)
    counts[0] += count - counts.sum()
    sets = []
    for (regime, _), regime_count in zip(REGIMES, counts):
        for _ in range(regime_count):
            sets.append(element_set(len(sets), regime, rng))
    return sets


def catalogue_text(count: int, seed: int = 2026) -> str:
    return "".join(f"{name}\n{line1}\n{line2}\n" for name, line1, line2 in catalogue(count, seed))


if __name__ == "__main__":
    arguments = sys.argv[1:]
    sys.stdout.write(
        catalogue_text(
            int(arguments[0]) if arguments else 3000,
            int(arguments[1]) if len(arguments) > 1 else 2026,
        )
    )
