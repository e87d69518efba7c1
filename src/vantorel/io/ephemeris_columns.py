"""The columns of an ephemeris table, shared by every writer of one (the
command-line tool's CSV, OEM and Parquet, and the cluster's Parquet and
Zarr): how a set is named (its name, its catalogue number with all its
digits, its OBJECT_ID), how its instants are written (ISO 8601 UTC text,
or UTC timestamps), and the output frames with their value columns.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Protocol

import numpy as np
import numpy.typing as npt

from vantorel.propagators.analytical.sgp4.element_set import ElementSet
from vantorel.propagators.analytical.sgp4.omm import fields as omm_fields
from vantorel.time.time import Time
from vantorel.units import SECONDS_PER_DAY

FloatArray = npt.NDArray[np.float64]


# The columns that name the set and the instant, before the values.
KEY_COLUMNS = ("name", "catalog_number", "object_id", "time_utc")

CARTESIAN_COLUMNS = ("x_m", "y_m", "z_m", "vx_m_s", "vy_m_s", "vz_m_s")
GEODETIC_COLUMNS = ("lat_deg", "lon_deg", "height_m")


# ---------------------------------------------------------------------------
# The set


def full_catalog_number(element_set: ElementSet) -> str:
    """The catalogue number with all its digits: five with leading zeros up
    to 99999, as on a TLE; a TLE's alpha-5 number ('A0001') as its digits
    ('100001'); an OMM's nine-digit number whole."""
    return f"{element_set.norad_cat_id:05d}"


def object_id(element_set: ElementSet) -> str | None:
    """The international designator as an OBJECT_ID ('1998-067A'), or None
    when the set has none."""
    return element_set.object_id


def one_line(text: str) -> str:
    """A name for a line of a text file: its control characters (a newline
    would start a line of its own, a fake header line in an OEM) written as
    escapes, \\u000a for a newline."""
    if not omm_fields.control_characters(text):
        return text
    return "".join(f"\\u{ord(c):04x}" if omm_fields.control_characters(c) else c for c in text)


def label(element_set: ElementSet) -> str:
    """How a set is named in messages: its name and catalogue number."""
    if element_set.name:
        return f"{one_line(element_set.name)} ({full_catalog_number(element_set)})"
    return f"catalog number {full_catalog_number(element_set)}"


def set_fields(element_set: ElementSet) -> tuple[str, str, str]:
    """The texts of the columns that name a set: name, catalogue number and
    OBJECT_ID, each blank when the set has none."""
    return (
        element_set.object_name or "",
        full_catalog_number(element_set),
        object_id(element_set) or "",
    )


# ---------------------------------------------------------------------------
# The instants


def iso_times(times: Time, decimals: int) -> list[str]:
    """ISO 8601 UTC texts of the instants without a zone letter, to the
    millisecond (decimals 3) or to the microsecond (decimals 6).

    Also an instant within a leap second (23:59:60) has its microseconds.
    """
    utc = times.utc
    if decimals == 3:
        return [str(text) for text in utc.isot]
    if decimals != 6:
        raise ValueError(f"decimals must be 3 or 6, not {decimals}")
    try:
        nanoseconds = np.asarray(utc.datetime64).astype("datetime64[ns]").astype(np.int64)
    except ValueError:
        # A leap second, or an instant outside datetime64's nanosecond range.
        return microsecond_texts(utc)
    rounded = (nanoseconds + 500) // 1000
    return [
        str(text) for text in np.datetime_as_string(rounded.astype("datetime64[us]"), unit="us")
    ]


def instant_text(instant: Time) -> str:
    """One instant as ISO 8601 UTC text to the millisecond, for messages."""
    return str(instant.utc.isot[0])


class LeapSecondInstant(ValueError):
    """An instant within a leap second, which a POSIX timestamp cannot hold."""


def utc_microseconds(times: Time) -> npt.NDArray[np.int64]:
    """The instants as POSIX timestamps, microseconds since 1970-01-01 UTC
    (rounded half up); LeapSecondInstant for one within a leap second."""
    try:
        nanoseconds = np.asarray(times.utc.datetime64).astype("datetime64[ns]").astype(np.int64)
    except ValueError:
        texts = microsecond_texts(times.utc)
        for text in texts:
            if text[-9:-7] == "60":
                raise LeapSecondInstant(
                    f"the instant {text} lies in a leap second, which a UTC timestamp cannot hold"
                ) from None
        return np.array(texts, dtype="datetime64[us]").astype(np.int64)
    return (nanoseconds + 500) // 1000


def microsecond_texts(utc: Time) -> list[str]:
    """Microsecond texts from the millisecond ones and the remainder.

    Each instant is written as the millisecond it lies in (the text of the
    instant half a millisecond earlier, rounded to the millisecond) plus the
    microseconds from there, measured in TAI, so that the second 23:59:60
    is written like any other.
    """
    if utc.size == 0:
        return []
    floor_texts = (utc + np.timedelta64(-500, "us")).utc.isot
    floors = Time(floor_texts, format="isot", scale="utc")
    tai, floors_tai = utc.tai, floors.tai
    remainder_s = ((tai.jd1 - floors_tai.jd1) + (tai.jd2 - floors_tai.jd2)) * SECONDS_PER_DAY
    extra_us = np.rint(remainder_s * 1e6).astype(np.int64)
    texts = []
    rounded_texts = None
    for index, (text, extra) in enumerate(zip(floor_texts.tolist(), extra_us.tolist())):
        microseconds = int(text[-3:]) * 1000 + max(extra, 0)
        if microseconds >= 1_000_000:
            # Rounds up to the next whole second, as the millisecond text does.
            if rounded_texts is None:
                rounded_texts = utc.isot
            texts.append(f"{rounded_texts[index]}000")
        else:
            texts.append(f"{text[:-4]}.{microseconds:06d}")
    return texts


# ---------------------------------------------------------------------------
# The frame: the model's TEME, or the Earth-fixed ITRS, the inertial GCRS,
# or WGS-84 geodetic coordinates (through vantorel.frames).


@dataclass(frozen=True)
class Frame:
    """An output frame: its name on the command line, its name in an OEM
    (None: not a frame of Cartesian states), and its value columns."""

    name: str
    oem_name: str | None
    columns: tuple[str, ...]


FRAMES = {
    "teme": Frame("teme", "TEME", CARTESIAN_COLUMNS),
    "itrs": Frame("itrs", "ITRF", CARTESIAN_COLUMNS),
    "gcrs": Frame("gcrs", "GCRF", CARTESIAN_COLUMNS),
    "geodetic": Frame("geodetic", None, GEODETIC_COLUMNS),
}


def convert(
    frame: Frame, times: Time, r: FloatArray, v: FloatArray, eop: Any
) -> tuple[FloatArray, FloatArray | None, list[FloatArray]]:
    """States (S, N, 3) in TEME at `times` in `frame`: (positions, velocities
    or None, the value columns of each row as arrays of shape (S, N)).

    Rows without a state (NaN) stay NaN.
    """
    if frame.name == "teme":
        pass
    elif frame.name == "gcrs":
        from vantorel.frames import teme_to_gcrs

        r, v_gcrs = teme_to_gcrs(times, r, v, eop=eop)
        assert v_gcrs is not None
        v = v_gcrs
    else:
        from vantorel.frames import itrs_to_geodetic, teme_to_itrs

        if frame.name == "geodetic":
            r_itrs, _ = teme_to_itrs(times, r, eop=eop)
            return r_itrs, None, list(itrs_to_geodetic(r_itrs))
        r, v_itrs = teme_to_itrs(times, r, v, eop=eop)
        assert v_itrs is not None
        v = v_itrs
    return r, v, [r[..., 0], r[..., 1], r[..., 2], v[..., 0], v[..., 1], v[..., 2]]


# ---------------------------------------------------------------------------
# What a writer is given


class EphemerisJob(Protocol):
    """One element set over a range of instants; the blocks of one job
    share the very object."""

    @property
    def element_set(self) -> ElementSet: ...


class EphemerisBlock(Protocol):
    """The states of one job at consecutive instants, in the output frame."""

    @property
    def job(self) -> EphemerisJob: ...
    @property
    def times(self) -> Time: ...
    @property
    def positions_m(self) -> FloatArray: ...  # (n, 3)
    @property
    def velocities_m_s(self) -> FloatArray | None: ...  # (n, 3); None for geodetic
    @property
    def status(self) -> npt.NDArray[np.uint8]: ...
    @property
    def columns(self) -> list[FloatArray]: ...  # the frame's value columns, each (n,)
    @property
    def has_state(self) -> npt.NDArray[np.bool_]: ...  # the rows holding a state
