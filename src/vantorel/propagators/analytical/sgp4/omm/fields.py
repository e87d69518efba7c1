"""The keywords of an orbit mean-elements message (CCSDS OMM) that an SGP4
element set uses: their units, their values, and the checks that keep out
what this model cannot propagate.

Every reader (XML, KVN, JSON, CSV) hands this module the keywords of one
message as ``{KEYWORD: Raw(value, unit, line)}``; :func:`build` checks them
and makes the :class:`~vantorel.propagators.analytical.sgp4.omm.OMM`, and
every refusal names the source, the place and the keyword.
"""

from __future__ import annotations

import datetime
import functools
import math
import re
import unicodedata
from collections.abc import Callable, Mapping
from typing import Any, NamedTuple, Protocol

# Epochs: the years in which the model's calendar (a leap year every fourth
# year) and the TLE's Julian date formula hold.
FIRST_EPOCH_YEAR = 1901
LAST_EPOCH_YEAR = 2099

# The Julian date of 0h on the proleptic Gregorian day before ordinal 1.
JULIAN_DATE_OF_ORDINAL_ZERO = 1721424.5

LARGEST_CATALOG_NUMBER = 999_999_999  # nine digits
LARGEST_ELEMENT_SET_NO = 9999


class Raw(NamedTuple):
    """A keyword's value as a message writes it."""

    value: Any  # text, or a number where the encoding has numbers (JSON)
    unit: str | None = None  # the unit the message states, if any
    line: int | None = None  # line of the text it stands on, if known


class Epoch(NamedTuple):
    """An epoch in the form the model reads it, and as text."""

    year: int  # four digits
    days: float  # day of the year with its fraction, 1.0 is January 1, 0h
    text: str | None  # ISO calendar text, None when given as a day of year


# --- Values -----------------------------------------------------------------

# ASCII digits only: Python's float() and int() would also take other scripts'.
_DECIMAL = re.compile(r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?", re.ASCII)
_WHOLE = re.compile(r"[+-]?\d+", re.ASCII)


def _describe(value: object) -> str:
    return repr(value) if isinstance(value, str) else f"{value!r} ({type(value).__name__})"


def _describe_number(value: int | float) -> str:
    """A number for a message, an integer of many digits shortened."""
    text = repr(value)
    return text if len(text) <= 24 else f"{text[:10]}...({len(text)} digits)"


def number(value: object) -> float:
    """A finite float from a number or its decimal text."""
    if isinstance(value, str):
        text = value.strip()
        if _DECIMAL.fullmatch(text) is None:
            raise ValueError(f"{value!r} is not a number")
        result = float(text)
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        try:
            result = float(value)
        except OverflowError:  # an integer beyond the doubles
            raise ValueError(f"{_describe_number(value)} is not a finite number") from None
    else:
        raise ValueError(f"{_describe(value)} is not a number")
    if not math.isfinite(result):
        raise ValueError(f"{value!r} is not a finite number")
    return result


def whole_number(value: object) -> int:
    """An int from an integer, an integral float or its decimal text."""
    if isinstance(value, str):
        text = value.strip()
        if _WHOLE.fullmatch(text) is None:
            raise ValueError(f"{value!r} is not a whole number")
        return int(text)
    if isinstance(value, int) and not isinstance(value, bool):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    raise ValueError(f"{_describe(value)} is not a whole number")


def text(value: object) -> str:
    if isinstance(value, str):
        return value.strip()
    raise ValueError(f"{_describe(value)} is not text")


def _in_range(low: float, high: float, high_open: bool, unit: str) -> Callable[[object], float]:
    closing = ")" if high_open else "]"
    where = f"[{low:g}, {high:g}{closing}{unit}"

    def convert(value: object) -> float:
        result = number(value)
        if not (low <= result and (result < high if high_open else result <= high)):
            raise ValueError(f"{result!r} is not in {where}")
        return result

    return convert


def _positive(value: object) -> float:
    result = number(value)
    if not result > 0.0:
        raise ValueError(f"{result!r} is not positive")
    return result


def _whole_in(low: int, high: int) -> Callable[[object], int]:
    def convert(value: object) -> int:
        result = whole_number(value)
        if not low <= result <= high:
            raise ValueError(f"{_describe_number(result)} is not in [{low}, {high}]")
        return result

    return convert


def _ephemeris_type(value: object) -> int:
    result = whole_number(value)
    if result != 0:
        raise ValueError(f"{result} is not SGP4; only ephemeris type 0 is supported")
    return result


def _classification(value: object) -> str:
    result = text(value).upper()
    if result not in ("U", "C", "S"):
        raise ValueError(f"{value!r} is not U, C or S")
    return result


def control_characters(value: str) -> list[str]:
    """The control characters (C0, DEL, C1, line and paragraph separators)
    of a text, each as U+XXXX."""
    return [f"U+{ord(c):04X}" for c in value if unicodedata.category(c) in ("Cc", "Zl", "Zp")]


def _one_line_text(value: object) -> str | None:
    """A name or designator: one line of text without control characters
    (a newline in it would start a new line in every file it is written to)."""
    result = text(value)
    found = control_characters(result)
    if found:
        raise ValueError(
            f"{result!r} holds the control character {found[0]}; a name or designator is "
            "one line of printable text"
        )
    return result or None


# --- Epochs -----------------------------------------------------------------

_EPOCH = re.compile(
    r"(\d{4})-(?:(\d\d)-(\d\d)|(\d{3}))T(\d\d):(\d\d):(\d\d)(?:\.(\d*))?Z?",
    re.IGNORECASE | re.ASCII,
)


def _leap(year: int) -> bool:
    return year % 4 == 0 and (year % 100 != 0 or year % 400 == 0)


def _check_year(year: int) -> None:
    if not FIRST_EPOCH_YEAR <= year <= LAST_EPOCH_YEAR:
        raise ValueError(
            f"year {year} is outside {FIRST_EPOCH_YEAR}-{LAST_EPOCH_YEAR}, the years "
            "the model's calendar holds"
        )


@functools.lru_cache(maxsize=64)
def _ends_with_leap_second(date: datetime.date) -> bool:
    """Whether UTC adds a leap second at the end of this day."""
    from vantorel.time.time import Time

    try:
        Time(f"{date.isoformat()}T23:59:60", scale="utc")
    except ValueError:
        return False
    return True


@functools.cache
def leap_second_days() -> tuple[int, ...]:
    """The days of FIRST_EPOCH_YEAR to LAST_EPOCH_YEAR on which UTC ends with
    a leap second, as proleptic Gregorian ordinals (date.toordinal), for the
    fast readers. Leap seconds end months only."""
    days = []
    for year in range(FIRST_EPOCH_YEAR, LAST_EPOCH_YEAR + 1):
        for month in range(1, 13):
            next_month = datetime.date(year + month // 12, month % 12 + 1, 1)
            last = next_month - datetime.timedelta(days=1)
            if _ends_with_leap_second(last):
                days.append(last.toordinal())
    return tuple(days)


class _EpochText(NamedTuple):
    date: datetime.date
    day_of_year: int
    # The time of day as a whole number of 1 / scale seconds.
    seconds_scaled: int
    scale: int
    # The length of the day in seconds: 86401 for a day that ends with a
    # leap second.
    day_length: int
    iso: str


def _read_epoch_text(value: str) -> _EpochText:
    match = _EPOCH.fullmatch(value.strip())
    if match is None:
        raise ValueError(f"{value!r} is not an ISO 8601 epoch (YYYY-MM-DDThh:mm:ss[.ffffff])")
    year_text, month_text, day_text, doy_text, hour_text, minute_text, second_text, digits = (
        match.groups()
    )
    year = int(year_text)
    _check_year(year)
    if doy_text is not None:
        day_of_year = int(doy_text)
        if not 1 <= day_of_year <= (366 if _leap(year) else 365):
            raise ValueError(f"{value!r}: day {day_of_year} is not a day of {year}")
        date = datetime.date(year, 1, 1) + datetime.timedelta(days=day_of_year - 1)
    else:
        try:
            date = datetime.date(year, int(month_text), int(day_text))
        except ValueError:
            raise ValueError(f"{value!r} is not a calendar date") from None
        day_of_year = date.timetuple().tm_yday
    hour, minute, second = int(hour_text), int(minute_text), int(second_text)
    leap_second = second == 60 and hour == 23 and minute == 59
    if hour > 23 or minute > 59 or (second > 59 and not leap_second):
        raise ValueError(f"{value!r} is not a time of day")
    day_length = 86401 if _ends_with_leap_second(date) else 86400
    if leap_second and day_length == 86400:
        raise ValueError(
            f"{value!r} is not a time of day: UTC added no leap second at the end of {date}"
        )
    digits = digits or ""
    scale = 10 ** len(digits)
    seconds_scaled = ((hour * 60 + minute) * 60 + second) * scale + int(digits or "0")
    fraction = f".{digits}" if digits else ""
    iso = f"{date.isoformat()}T{hour:02d}:{minute:02d}:{second:02d}{fraction}"
    return _EpochText(date, day_of_year, seconds_scaled, scale, day_length, iso)


def epoch_from_text(value: str) -> Epoch:
    """An ISO 8601 UTC epoch, YYYY-MM-DDThh:mm:ss[.f...][Z] or
    YYYY-DDDThh:mm:ss[.f...][Z], as the model's day of year.

    The day's fraction is the time of day over the length of the day, as
    the UTC Julian dates of a ``Time`` count it: a day that ends with a leap
    second is 86,401 s long, so that 23:59:60.5 falls within its day and the
    model's epoch is the very instant the text states. A 23:59:60 on a day
    without a leap second is refused.
    """
    epoch = _read_epoch_text(value)
    whole = epoch.day_length * epoch.scale
    # The day of year rounded once from the exact value.
    days = (epoch.day_of_year * whole + epoch.seconds_scaled) / whole
    return Epoch(epoch.date.year, days, epoch.iso)


def epoch_julian_date(text: str) -> tuple[float, float]:
    """The UTC Julian date of an epoch text as two parts: that of the start
    of its day (a whole number and a half) and the fraction of the day,
    rounded once from its exact value."""
    epoch = _read_epoch_text(text)
    day_start = epoch.date.toordinal() + JULIAN_DATE_OF_ORDINAL_ZERO
    return day_start, epoch.seconds_scaled / (epoch.day_length * epoch.scale)


def epoch_from_day_of_year(year: object, days: object) -> Epoch:
    """An epoch as a TLE states it: a year and a day of that year, in
    [1, 367) as on a TLE (day 366 of a common year is January 1 of the next)."""
    year = whole_number(year)
    _check_year(year)
    days = number(days)
    if not 1.0 <= days < 367.0:
        raise ValueError(f"day {days!r} is not in [1, 367)")
    return Epoch(year, days, None)


def epoch(value: object) -> Epoch:
    if isinstance(value, Epoch):
        return value
    if isinstance(value, str):
        return epoch_from_text(value)
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(datetime.UTC).replace(tzinfo=None)
        return epoch_from_text(value.isoformat(timespec="microseconds"))
    if isinstance(value, tuple) and len(value) == 2:
        return epoch_from_day_of_year(*value)
    raise ValueError(
        f"{_describe(value)} is not an epoch (ISO text, datetime or (year, day of year))"
    )


# --- The keywords -------------------------------------------------------------


class Keyword(NamedTuple):
    convert: Callable[[object], Any]
    unit: str | None  # the standard's unit; None for values without one


# The keywords kept by an OMM, in the order of its fields. Their snake-case
# names are the OMM's properties and constructor arguments.
KEYWORDS: dict[str, Keyword] = {
    "OBJECT_NAME": Keyword(_one_line_text, None),
    "OBJECT_ID": Keyword(_one_line_text, None),
    "EPOCH": Keyword(epoch, None),
    "MEAN_MOTION": Keyword(_positive, "rev/day"),
    "ECCENTRICITY": Keyword(_in_range(0.0, 1.0, True, ""), None),
    "INCLINATION": Keyword(_in_range(0.0, 180.0, False, " degrees"), "deg"),
    "RA_OF_ASC_NODE": Keyword(_in_range(0.0, 360.0, False, " degrees"), "deg"),
    "ARG_OF_PERICENTER": Keyword(_in_range(0.0, 360.0, False, " degrees"), "deg"),
    "MEAN_ANOMALY": Keyword(_in_range(0.0, 360.0, False, " degrees"), "deg"),
    "EPHEMERIS_TYPE": Keyword(_ephemeris_type, None),
    "CLASSIFICATION_TYPE": Keyword(_classification, None),
    "NORAD_CAT_ID": Keyword(_whole_in(0, LARGEST_CATALOG_NUMBER), None),
    "ELEMENT_SET_NO": Keyword(_whole_in(0, LARGEST_ELEMENT_SET_NO), None),
    "REV_AT_EPOCH": Keyword(_whole_in(0, LARGEST_CATALOG_NUMBER), None),
    "BSTAR": Keyword(number, "1/ER"),
    "MEAN_MOTION_DOT": Keyword(number, "rev/day**2"),
    "MEAN_MOTION_DDOT": Keyword(number, "rev/day**3"),
}

# Values of the keywords that are not given, where the standard lets them out.
DEFAULTS: dict[str, Any] = {
    "OBJECT_NAME": None,
    "OBJECT_ID": None,
    "EPHEMERIS_TYPE": 0,
    "CLASSIFICATION_TYPE": "U",
    "ELEMENT_SET_NO": 0,
    "REV_AT_EPOCH": 0,
}

# Keywords that are checked but not kept: each must have this value.
FIXED: dict[str, str] = {
    "CENTER_NAME": "EARTH",
    "REF_FRAME": "TEME",
    "TIME_SYSTEM": "UTC",
    "MEAN_ELEMENT_THEORY": "SGP4",
}

_FIXED_REASONS = {
    "CENTER_NAME": "is not EARTH: SGP4 elements are about the Earth's centre",
    "REF_FRAME": "is not TEME, the frame of SGP4 mean elements",
    "TIME_SYSTEM": "is not UTC, the time system of SGP4 epochs",
    "MEAN_ELEMENT_THEORY": "is not SGP4",
}

# Keywords that are not kept but whose units are checked when given.
CHECKED_UNITS: dict[str, str] = {"GM": "km**3/s**2"}

# Every keyword the readers take from a message (others are passed over).
READ = frozenset(KEYWORDS) | frozenset(FIXED) | frozenset(CHECKED_UNITS)

# The keywords every message must give. Messages in XML and KVN are held to
# the standard's metadata as well; JSON and CSV catalogues commonly leave the
# metadata out, and then it is taken to be the fixed values above.
MANDATORY = (
    "EPOCH",
    "MEAN_MOTION",
    "ECCENTRICITY",
    "INCLINATION",
    "RA_OF_ASC_NODE",
    "ARG_OF_PERICENTER",
    "MEAN_ANOMALY",
    "NORAD_CAT_ID",
    "BSTAR",
    "MEAN_MOTION_DOT",
    "MEAN_MOTION_DDOT",
)
MANDATORY_METADATA = ("OBJECT_NAME", "OBJECT_ID", *FIXED)


def _theory_reason(theory: str) -> str:
    if theory.upper().startswith("SGP4-XP") or theory.upper() == "SGP4XP":
        return (
            "is not SGP4: SGP4-XP is a different theory, with its own elements and drag "
            "terms, which this propagator does not implement"
        )
    return _FIXED_REASONS["MEAN_ELEMENT_THEORY"] + ", the only theory this propagator implements"


def _place(source: str, where: str, raw: Raw | None) -> str:
    if raw is not None and raw.line is not None:
        return f"{source}, line {raw.line}"
    return f"{source}, {where}"


def _fail(source: str, where: str, raw: Raw | None, keyword: str, reason: str) -> ValueError:
    return ValueError(f"{_place(source, where, raw)}: {keyword} {reason}")


def _check_unit(source: str, where: str, keyword: str, raw: Raw, unit: str | None) -> None:
    if raw.unit is None:
        return
    if unit is None:
        raise _fail(source, where, raw, keyword, f"takes no unit, found [{raw.unit}]")
    if raw.unit.strip().casefold() != unit.casefold():
        raise _fail(
            source, where, raw, keyword, f"unit [{raw.unit}] is not the standard's [{unit}]"
        )


def build(
    fields: Mapping[str, Raw], *, strict_metadata: bool, source: str, where: str
) -> dict[str, Any]:
    """Checks the keywords of one message and returns the OMM's field values.

    Parameters
    ----------
    fields : mapping of keyword to Raw
        The keywords of the message; others than those used are ignored.
    strict_metadata : bool
        True for XML and KVN: the standard's metadata keywords must be given.
    source : str
        The file name (or a description of the text), for messages.
    where : str
        Where the message starts (e.g. "line 3", "object 2"), for messages.

    Returns
    -------
    dict
        Keyword to checked value, every keyword of KEYWORDS present.

    Raises
    ------
    ValueError
        Naming the source, the place (line of the keyword or start of the
        message) and the keyword.
    """
    for keyword, expected in FIXED.items():
        raw = fields.get(keyword)
        if raw is None:
            continue
        try:
            value = text(raw.value)
        except ValueError as error:
            raise _fail(source, where, raw, keyword, str(error)) from None
        if value.upper() != expected:
            reason = (
                _theory_reason(value)
                if keyword == "MEAN_ELEMENT_THEORY"
                else _FIXED_REASONS[keyword]
            )
            raise _fail(source, where, raw, keyword, f"{value!r} {reason}")
    required = (*MANDATORY_METADATA, *MANDATORY) if strict_metadata else MANDATORY
    for keyword in required:
        if keyword not in fields:
            raise ValueError(f"{source}, {where}: {keyword} is missing")
    for keyword, unit in CHECKED_UNITS.items():
        if keyword in fields:
            _check_unit(source, where, keyword, fields[keyword], unit)

    values: dict[str, Any] = {}
    for keyword, (convert, standard_unit) in KEYWORDS.items():
        raw = fields.get(keyword)
        if raw is None:
            values[keyword] = DEFAULTS[keyword]
            continue
        _check_unit(source, where, keyword, raw, standard_unit)
        try:
            values[keyword] = convert(raw.value)
        except ValueError as error:
            raise _fail(source, where, raw, keyword, str(error)) from None
    return values


def convert_arguments(arguments: Mapping[str, Any]) -> dict[str, Any]:
    """Checks the constructor's arguments (snake-case keywords) the way a
    message's values are checked; a refusal names the argument."""
    values: dict[str, Any] = {}
    for keyword, (convert, _) in KEYWORDS.items():
        name = keyword.lower()
        value = arguments[name]
        if value is None and keyword in DEFAULTS:
            values[keyword] = DEFAULTS[keyword]
            continue
        try:
            values[keyword] = convert(value)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
    return values


class TleColumnValues(Protocol):
    """What the columns of a TLE are written from: an OMM's fields, its
    epoch as (year, day of year, ...) and the exponent signs of its zeros.
    The OMM type has them; the conversion to a TLE reads no more."""

    norad_cat_id: int
    classification_type: str
    object_id: str | None
    mean_motion_dot: float
    mean_motion_ddot: float
    bstar: float
    ephemeris_type: int
    element_set_no: int
    inclination: float
    ra_of_asc_node: float
    eccentricity: float
    arg_of_pericenter: float
    mean_anomaly: float
    mean_motion: float
    rev_at_epoch: int
    _zero_signs: tuple[str, str] | None

    @property
    def _mean_element_set(self) -> tuple[Any, ...]: ...
