"""OMM and TLE, both ways: the TLE's own values as OMM fields, and an OMM's
fields written into the columns of a TLE.

The TLE's columns limit what it can hold: five characters of catalogue
number (digits up to 99999, then the alpha-5 letters up to 339999), a
two-digit epoch year (1957-2056), a day fraction of 8 decimals, five-digit
mantissas for B* and the second derivative, four digits of element set
number and five of revolution number.
"""

from __future__ import annotations

import math
import re
from typing import TYPE_CHECKING, Any

from . import fields as omm_fields

if TYPE_CHECKING:
    from ..tle import TLE

# Alpha-5: the first of five characters is a letter (I and O left out) that
# stands for the ten-thousands 10 to 33.
_ALPHA5_LETTERS = "ABCDEFGHJKLMNPQRSTUVWXYZ"
LARGEST_ALPHA5_NUMBER = 339_999

_DESIGNATOR = re.compile(r"(\d\d)(\d{3})([A-Z]{1,3})", re.ASCII)
_OBJECT_ID = re.compile(r"(\d{4})-(\d{3})([A-Z]{1,3})", re.ASCII)


def catalog_number_of_text(text: str) -> int:
    """The number of a TLE's catalogue-number text ('25544', 'A0001')."""
    text = text.strip()
    if text[:1].isalpha():
        return (_ALPHA5_LETTERS.index(text[0].upper()) + 10) * 10_000 + int(text[1:])
    return int(text)


def catalog_number_text(number: int) -> str:
    """A catalogue number in a TLE's five columns, alpha-5 from 100000.

    Raises ValueError for numbers beyond 339999, which no TLE can hold.
    """
    if number < 100_000:
        return f"{number:05d}"
    if number <= LARGEST_ALPHA5_NUMBER:
        return f"{_ALPHA5_LETTERS[number // 10_000 - 10]}{number % 10_000:04d}"
    raise ValueError(
        f"catalogue number {number} does not fit a TLE: its five columns hold numbers up to "
        f"{LARGEST_ALPHA5_NUMBER} (alpha-5); keep this element set as an OMM"
    )


def tle_year(year: int) -> int:
    """Four-digit year of a TLE's two-digit epoch year (57-99: 1900s)."""
    return 1900 + year if year >= 57 else 2000 + year


def object_id_of_designator(designator: str) -> str | None:
    """'98067A' -> '1998-067A'; None for a blank designator."""
    match = _DESIGNATOR.fullmatch(designator.strip())
    if match is None:
        return None
    year, number, piece = match.groups()
    return f"{tle_year(int(year))}-{number}{piece}"


def designator_of_object_id(object_id: str | None) -> str:
    """'1998-067A' -> '98067A'; blank when the OBJECT_ID is not of that form."""
    match = _OBJECT_ID.fullmatch((object_id or "").strip().upper())
    if match is None:
        return ""
    year, number, piece = match.groups()
    return f"{year[2:]}{number}{piece}"


def values_of_tle(tle: TLE) -> dict[str, Any]:
    """The OMM field values of a TLE, each as the TLE states it: the epoch
    as its year and day of year, B* and the derivatives as the TLE type reads
    them, so that the OMM propagates bit for bit as the TLE."""
    line1 = tle.line1
    arguments = {
        "object_name": tle.name,
        "object_id": object_id_of_designator(tle.intl_designator),
        "epoch": omm_fields.epoch_from_day_of_year(
            tle_year(int(line1[18:20])), float(line1[20:32])
        ),
        "mean_motion": tle.mean_motion_rev_per_day,
        "eccentricity": tle.eccentricity,
        "inclination": tle.inclination_deg,
        "ra_of_asc_node": tle.raan_deg,
        "arg_of_pericenter": tle.arg_perigee_deg,
        "mean_anomaly": tle.mean_anomaly_deg,
        "ephemeris_type": tle.ephemeris_type,
        "classification_type": tle.classification,
        "norad_cat_id": catalog_number_of_text(tle.catalog_number),
        "element_set_no": tle.element_number,
        "rev_at_epoch": tle.rev_number,
        "bstar": tle.bstar,
        "mean_motion_dot": tle.ndot,
        "mean_motion_ddot": tle.nddot,
    }
    return omm_fields.convert_arguments(arguments)


# Where a TLE's line 1 has the exponent signs of the second derivative and
# of B* (columns 51 and 60).
_NDDOT_EXPONENT_SIGN = 50
_BSTAR_EXPONENT_SIGN = 59
DEFAULT_ZERO_SIGNS = ("-", "+")


def zero_exponent_signs(tle: TLE) -> tuple[str, str] | None:
    """The exponent signs a TLE writes its zero second derivative and B*
    with, where they are not the usual ones (None when they are)."""
    line1 = tle.line1
    signs = list(DEFAULT_ZERO_SIGNS)
    for index, (value, column) in enumerate(
        ((tle.nddot, _NDDOT_EXPONENT_SIGN), (tle.bstar, _BSTAR_EXPONENT_SIGN))
    ):
        if value == 0.0 and line1[column] in "+-":
            signs[index] = line1[column]
    return None if tuple(signs) == DEFAULT_ZERO_SIGNS else (signs[0], signs[1])


# --- Writing the columns ------------------------------------------------------


def _checksum(line: str) -> str:
    total = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
    return str(total % 10)


def _decimal_point_field(value: float, keyword: str) -> str:
    """First derivative, columns 34-43: sign and 8 decimals, no leading 0."""
    text = f"{abs(value):.8f}"
    if not text.startswith("0."):
        raise ValueError(f"{keyword} {value!r} does not fit a TLE: its magnitude must be below 1")
    return ("-" if value < 0 and text != "0.00000000" else " ") + text[1:]


def _exponent_field(value: float, keyword: str, zero_exponent_sign: str) -> str:
    """B* and the second derivative: sign, five digits after an implied
    decimal point, exponent sign and digit (' 29861-3' is 0.29861e-3)."""
    sign = "-" if value < 0 else " "
    magnitude = abs(value)
    if magnitude != 0.0:
        exponent = math.floor(math.log10(magnitude)) + 1
        digits = round(magnitude / 10.0**exponent * 1e5)
        if digits >= 100_000:  # rounded up to the next power of ten
            exponent += 1
            digits = round(magnitude / 10.0**exponent * 1e5)
        if exponent < -9:  # below the least exponent: as far as -9 takes it
            exponent = -9
            digits = round(magnitude / 1e-9 * 1e5)
        if exponent > 9:
            raise ValueError(
                f"{keyword} {value!r} does not fit a TLE: its exponent digit reaches 9"
            )
        if digits != 0:
            exponent_sign = "-" if exponent < 0 else "+"
            return f"{sign}{digits:05d}{exponent_sign}{abs(exponent)}"
    return f" 00000{zero_exponent_sign}0"


def _epoch_field(year: int, days: float) -> str:
    """Columns 19-32: two-digit year and the day of year with 8 decimals."""
    day = round(days, 8)
    days_in_year = 366 if year % 4 == 0 else 365
    if day >= days_in_year + 1:
        # Past the end of the year (or rounded up to it): the next year.
        year, day = year + 1, round(day - days_in_year, 8)
    if not 1957 <= year <= 2056:
        raise ValueError(
            f"epoch year {year} does not fit a TLE: its two digits stand for 1957-2056"
        )
    return f"{year % 100:02d}{day:012.8f}"


def _angle(value: float) -> str:
    return f"{value:8.4f}"


def tle_lines(omm: omm_fields.TleColumnValues) -> tuple[str, str]:
    """The two lines of a TLE holding an OMM's fields, rounded to the TLE's
    columns; ValueError naming the field when one does not fit."""
    number = catalog_number_text(omm.norad_cat_id)
    year, days = omm._mean_element_set[:2]
    nddot_zero_sign, bstar_zero_sign = omm._zero_signs or DEFAULT_ZERO_SIGNS
    eccentricity = f"{omm.eccentricity:.7f}"
    if not eccentricity.startswith("0."):
        raise ValueError(
            f"ECCENTRICITY {omm.eccentricity!r} does not fit a TLE: it rounds to 1 in seven digits"
        )
    mean_motion = f"{omm.mean_motion:11.8f}"
    if len(mean_motion) > 11:
        raise ValueError(f"MEAN_MOTION {omm.mean_motion!r} does not fit a TLE: at most 99 rev/day")
    if float(mean_motion) == 0.0:
        raise ValueError(
            f"MEAN_MOTION {omm.mean_motion!r} does not fit a TLE: it rounds to 0 in 8 decimals"
        )
    line1 = (
        f"1 {number}{omm.classification_type} {designator_of_object_id(omm.object_id):8s} "
        f"{_epoch_field(year, days)} "
        f"{_decimal_point_field(omm.mean_motion_dot, 'MEAN_MOTION_DOT')} "
        f"{_exponent_field(omm.mean_motion_ddot, 'MEAN_MOTION_DDOT', nddot_zero_sign)} "
        f"{_exponent_field(omm.bstar, 'BSTAR', bstar_zero_sign)} "
        f"{omm.ephemeris_type} {omm.element_set_no % 10_000:4d}"
    )
    line2 = (
        f"2 {number} {_angle(omm.inclination)} {_angle(omm.ra_of_asc_node)} "
        f"{eccentricity[2:]} {_angle(omm.arg_of_pericenter)} {_angle(omm.mean_anomaly)} "
        f"{mean_motion}{omm.rev_at_epoch % 100_000:5d}"
    )
    return line1 + _checksum(line1), line2 + _checksum(line2)
