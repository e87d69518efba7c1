"""Writes the table of Greenwich sidereal angles that test_initialisation.cpp
checks greenwich_sidereal_angle against.

Each expected angle is the 1982 sidereal-time polynomial

    seconds = 67310.54841 + (876600 h + 8640184.812866 s) T
              + 0.093104 s T^2 - 6.2e-6 s T^3,   T = (jd - 2451545) / 36525

evaluated for the exact value of the double `jd` in 80-digit decimal
arithmetic (every coefficient is an exact decimal; pi from Machin's formula),
turned into radians at pi / 43200 per second of time, reduced to [0, 2 pi)
and rounded once to the nearest double.

The tolerance is the rounding error that the double-precision evaluation
may make. With u = 2**-53 and x = seconds * pi / 43200 the angle before
reduction: the centuries, the rate coefficient, its product, the sum with the
constant term, the degree-to-radian factor, its product and the division by
240 each round once, by at most u relative to a value no larger than |x|
(the quadratic and cubic terms are below a tenth of a second and add
nothing of note); fmod is exact, but it reduces by a two pi that is itself
rounded, |x| / (2 pi) times, which adds 0.35 u |x|. Below 10 u |x|, that is
5 * 2**-52 * |x|: the tolerance grows with the distance from J2000.

    python3 tests/cpp/make_sidereal_angles.py    # prints the C++ rows
"""

from decimal import ROUND_CEILING, ROUND_FLOOR, Decimal, getcontext

getcontext().prec = 80

# (Julian date, what the case shows)
CASES = [
    (2451545.0, "J2000: the constant term alone"),
    (2433282.5, "1950: negative before reduction"),
    (2436000.25, "1957"),
    (2459337.95678912, "2021, a time of day"),
    (2460310.5, "2024"),
    (2488069.5, "2100"),
]


def arctan_of_inverse(n: int) -> Decimal:
    x = Decimal(1) / n
    total, term, k = x, x, 1
    while True:
        term *= -x * x
        k += 2
        step = term / k
        if abs(step) < Decimal(10) ** -85:
            return total
        total += step


PI = 16 * arctan_of_inverse(5) - 4 * arctan_of_inverse(239)


def sidereal_angle(jd: float) -> tuple[Decimal, Decimal]:
    """The reduced angle and the angle before reduction, radians."""
    t = (Decimal(jd) - 2451545) / 36525
    seconds = (
        Decimal("67310.54841")
        + (Decimal(876600 * 3600) + Decimal("8640184.812866")) * t
        + Decimal("0.093104") * t**2
        - Decimal("6.2e-6") * t**3
    )
    unreduced = seconds * PI / 43200
    turns = (unreduced / (2 * PI)).to_integral_value(rounding=ROUND_FLOOR)
    return unreduced - 2 * PI * turns, unreduced


def main() -> None:
    for jd, note in CASES:
        angle, unreduced = sidereal_angle(jd)
        tolerance = 5 * Decimal(2) ** -52 * abs(unreduced)
        # Two significant digits, rounded up.
        exponent = tolerance.adjusted() - 1
        tolerance = (tolerance.scaleb(-exponent)).to_integral_value(rounding=ROUND_CEILING)
        print(
            f"SiderealCase{{{jd!r}, {float(angle)!r}, {tolerance / 10}e{exponent + 1}}},  // {note}"
        )


if __name__ == "__main__":
    main()
