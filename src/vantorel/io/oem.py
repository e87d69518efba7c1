"""Reading CCSDS Orbit Ephemeris Messages (OEM, versions 1.0 to 3.0, in
keyword-value or XML form) as TEME states in metres, at UTC instants.

``read_oem(path)`` gives one `OemSegment` per segment of the message, in
its order. States given in TEME are used as they are; GCRF (and ICRF axes
about the Earth), EME2000 and the ITRF family are brought to TEME with
`vantorel.frames` (see `vantorel.frames.to_teme`), with the Earth
orientation of ``eop`` (astropy's IERS tables by default). Epochs in UTC,
TAI, TT and GPS time are read (GPS = TAI - 19 s); other time systems are
refused by name. Covariance blocks are read, converted to metres, and kept
in the frame they are given in.

A message that is not sound is refused whole with one ValueError line
naming the file and line: a text that is not UTF-8, control characters, a
line that is not of the form its place asks for, a keyword missing, given
twice or unknown, a number that is not finite or not a plausible
geocentric state, epochs repeated, out of order or outside the segment's
START_TIME and STOP_TIME, and files beyond a size limit.
"""

from __future__ import annotations

import datetime
import os
import re
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel.time import Time
from vantorel.units import METRES_PER_KM

from . import oem_kvn, oem_xml
from .oem_parts import MessageParts, RawCovariance, RawSegment, Value, refuse

Float64Array = npt.NDArray[np.float64]

# Larger files are refused rather than read into memory (some five million
# states of the keyword-value form).
MAX_FILE_BYTES = 1 << 30
MAX_LINE_CHARACTERS = 4096

# Geocentric states beyond these are not orbits about the Earth (its sphere
# of influence reaches some 1.5 million km) but corrupt numbers.
MAX_DISTANCE_KM = 1.0e7
MAX_SPEED_KM_S = 1.0e3

GPS_MINUS_TAI = np.timedelta64(-19, "s")

VERSIONS = ("1.0", "2.0", "3.0")
TIME_SYSTEMS = ("UTC", "TAI", "TT", "GPS")
INERTIAL_FRAMES = ("TEME", "GCRF", "ICRF", "EME2000")
_ITRF = re.compile(r"ITRF(?:-?\d{2}|\d{4})?")

HEADER_REQUIRED = ("CREATION_DATE", "ORIGINATOR")
HEADER_OPTIONAL = ("MESSAGE_ID", "CLASSIFICATION")
METADATA_REQUIRED = (
    "OBJECT_NAME",
    "OBJECT_ID",
    "CENTER_NAME",
    "REF_FRAME",
    "TIME_SYSTEM",
    "START_TIME",
    "STOP_TIME",
)
METADATA_OPTIONAL = (
    "REF_FRAME_EPOCH",
    "USEABLE_START_TIME",
    "USEABLE_STOP_TIME",
    "INTERPOLATION",
    "INTERPOLATION_DEGREE",
)

_CALENDAR_EPOCH = re.compile(r"(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d:\d\d(?:\.\d*)?)Z?")
_ORDINAL_EPOCH = re.compile(r"(\d{4})-(\d{3})T(\d\d:\d\d:\d\d(?:\.\d*)?)Z?")
_CATALOG_COMMENT = re.compile(r"catalog number (\d{1,9})\b")
_CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029]")
_TIME_INDEX = re.compile(r" at index (\d+)")


@dataclass(frozen=True, eq=False)
class OemCovariance:
    """A covariance of a segment.

    Parameters
    ----------
    time : vantorel.time.Time, one instant, UTC
    ref_frame : str
        The frame the matrix is given in (COV_REF_FRAME, else the segment's
        REF_FRAME); the matrix is not rotated.
    matrix : ndarray, shape (6, 6)
        Of (x, y, z, vx, vy, vz): m**2, m**2/s, m**2/s**2.
    """

    time: Time
    ref_frame: str
    matrix: Float64Array


@dataclass(frozen=True, eq=False)
class OemSegment:
    """One segment of an OEM: an object's states over a span.

    Parameters
    ----------
    object_name, object_id : str
        OBJECT_NAME and OBJECT_ID as the message gives them.
    norad_cat_id : int
        The catalogue number: from the comment "catalog number N" that this
        package's OEM writer puts in each segment, else from an OBJECT_ID of
        digits only; 0 when the message does not give one.
    center : str
        CENTER_NAME (always "EARTH": other centres are refused).
    ref_frame : str
        The frame of the message's states (REF_FRAME), before conversion.
    time_system : str
        The message's TIME_SYSTEM ("UTC", "TAI", "TT" or "GPS").
    time : vantorel.time.Time, N instants, UTC, increasing
    positions_m, velocities_m_s : ndarray, shape (N, 3), TEME
    covariances : tuple of OemCovariance
    comments : tuple of str
        The COMMENT lines of the segment's data.
    line : int
        Where the segment starts in the file (its META_START line, or the
        line of its <segment> element).
    """

    object_name: str
    object_id: str
    norad_cat_id: int
    center: str
    ref_frame: str
    time_system: str
    time: Time
    positions_m: Float64Array
    velocities_m_s: Float64Array
    covariances: tuple[OemCovariance, ...]
    comments: tuple[str, ...]
    line: int

    def __repr__(self) -> str:
        span = f"{self.time.isot[0]} to {self.time.isot[-1]}" if len(self.time) else "empty"
        return (
            f"OemSegment({self.object_name!r}, {self.object_id!r}, {len(self.time)} states "
            f"{span} UTC, from {self.ref_frame}/{self.time_system})"
        )


def read_oem(path: str | os.PathLike[str], *, eop: Any = "astropy") -> list[OemSegment]:
    """The segments of an OEM file (keyword-value or XML form).

    Parameters
    ----------
    path : str or path-like
    eop : "astropy", None or EarthOrientation
        Earth orientation for states given in an Earth-fixed or inertial
        frame other than TEME (see `vantorel.frames.earth_orientation`);
        not used for TEME states.

    Returns
    -------
    list of OemSegment, in the message's order.

    Raises
    ------
    ValueError
        The message is refused (one line: the file, the line and why).
    OSError
        The file cannot be read.
    """
    source = os.fspath(path)
    with open(source, "rb") as stream:
        size = os.fstat(stream.fileno()).st_size
        if size > MAX_FILE_BYTES:
            refuse(source, None, f"{size} bytes is more than the {MAX_FILE_BYTES} read at most")
        data = stream.read(MAX_FILE_BYTES + 1)
    return read_oem_text(data, source=source, eop=eop)


def read_oem_text(
    data: str | bytes, *, source: str = "<text>", eop: Any = "astropy"
) -> list[OemSegment]:
    """The segments of an OEM given as text or bytes; as `read_oem`."""
    from vantorel.frames.earth_orientation import checked_eop

    checked_eop(eop)  # refused here even for TEME states, which need none
    if len(data) > MAX_FILE_BYTES:
        refuse(source, None, f"{len(data)} bytes is more than the {MAX_FILE_BYTES} read at most")
    text = _decode(data, source) if isinstance(data, bytes) else data.removeprefix("\ufeff")
    lines = text.split("\n")
    _refuse_bad_characters(lines, source)
    if text.lstrip(" \t\r\n").startswith("<"):
        parts = oem_xml.read(text, source)
    else:
        parts = oem_kvn.read([line.removesuffix("\r") for line in lines], source)
    return _segments(parts, source, eop)


def _decode(data: bytes, source: str) -> str:
    if data.startswith((b"\xff\xfe", b"\xfe\xff")):
        refuse(source, None, "the text is UTF-16 or UTF-32; an OEM is read as UTF-8")
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError as error:
        refuse(source, None, f"the text is not UTF-8 (byte {error.start}: {error.reason})")


def _refuse_bad_characters(lines: list[str], source: str) -> None:
    for number, line in enumerate(lines, start=1):
        if len(line) > MAX_LINE_CHARACTERS:
            refuse(
                source, number, f"a line of {len(line)} characters (at most {MAX_LINE_CHARACTERS})"
            )
        found = _CONTROL.search(line.removesuffix("\r"))
        if found is not None:
            refuse(
                source,
                number,
                f"control character U+{ord(found.group()):04X} at column {found.start() + 1}",
            )


def _check_keywords(
    fields: dict[str, Value],
    required: tuple[str, ...],
    optional: tuple[str, ...],
    source: str,
    where: str,
    line: int,
) -> None:
    for keyword, value in fields.items():
        if keyword not in required and keyword not in optional:
            refuse(source, value.line, f"{keyword} is not a keyword of an OEM {where}")
    missing = [keyword for keyword in required if keyword not in fields]
    if missing:
        refuse(source, line, f"the {where} lacks {', '.join(missing)}")


def _segments(parts: MessageParts, source: str, eop: Any) -> list[OemSegment]:
    if parts.version.text not in VERSIONS:
        refuse(
            source,
            parts.version.line,
            f"CCSDS_OEM_VERS = {parts.version.text[:20]!r}: versions {', '.join(VERSIONS)} are read",
        )
    _check_keywords(
        parts.header, HEADER_REQUIRED, HEADER_OPTIONAL, source, "header", parts.version.line
    )
    if not parts.segments:
        refuse(source, None, "no segment (META_START) in the message")
    return [_segment(raw, source, eop) for raw in parts.segments]


def _epoch_texts(values: list[Value], source: str) -> list[str]:
    """ISO calendar texts of the epochs (day-of-year forms turned into
    month and day)."""
    texts = []
    for value in values:
        match = _CALENDAR_EPOCH.fullmatch(value.text)
        if match is not None:
            year, month, day, clock = match.groups()
            texts.append(f"{year}-{month}-{day}T{clock}")
            continue
        match = _ORDINAL_EPOCH.fullmatch(value.text)
        if match is None:
            refuse(
                source,
                value.line,
                f"{value.text[:40]!r} is not an epoch (YYYY-MM-DDThh:mm:ss[.d...] or "
                "YYYY-DDDThh:mm:ss[.d...])",
            )
        year_text, day_text, clock = match.groups()
        year, day_of_year = int(year_text), int(day_text)
        days_in_year = 366 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 365
        if not 1 <= day_of_year <= days_in_year or year < 1:
            refuse(source, value.line, f"{value.text[:40]!r}: day {day_of_year} of {year}")
        date = datetime.date(year, 1, 1) + datetime.timedelta(days=day_of_year - 1)
        texts.append(f"{date:%Y-%m-%d}T{clock}")
    return texts


def _utc_times(values: list[Value], time_system: str, source: str) -> Time:
    texts = _epoch_texts(values, source)
    scale = {"UTC": "utc", "TAI": "tai", "TT": "tt", "GPS": "tai"}[time_system]
    try:
        times = Time(texts, scale=scale)
    except ValueError as error:
        found = _TIME_INDEX.search(str(error))
        line = values[int(found.group(1))].line if found else values[0].line
        reason = str(error).partition(": ")[2] or str(error)
        refuse(
            source,
            line,
            f"epoch {values[int(found.group(1)) if found else 0].text[:40]!r}: {reason}",
        )
    if time_system == "GPS":
        times = times - GPS_MINUS_TAI
    return times.utc


def _one_time(value: Value, time_system: str, source: str) -> Time:
    return _utc_times([value], time_system, source)


def _frame(value: Value, source: str) -> str:
    frame = value.text.upper()
    if frame in INERTIAL_FRAMES or _ITRF.fullmatch(frame):
        return frame
    refuse(
        source,
        value.line,
        f"REF_FRAME = {value.text[:40]}: states are read in TEME, GCRF, ICRF, EME2000 and ITRF",
    )


def _states_km(raw: RawSegment, source: str) -> Float64Array:
    rows = [numbers.split()[:6] for numbers in raw.numbers]
    with np.errstate(over="ignore"):
        states = np.array(rows, dtype=np.float64).reshape(-1, 6)
    finite: npt.NDArray[np.bool_] = np.asarray(np.isfinite(states).all(axis=1))
    distance = np.linalg.norm(np.where(finite[:, None], states[:, :3], 0.0), axis=1)
    speed = np.linalg.norm(np.where(finite[:, None], states[:, 3:], 0.0), axis=1)
    bad = ~finite | (distance > MAX_DISTANCE_KM) | (speed > MAX_SPEED_KM_S)
    if bad.any():
        index = int(np.argmax(bad))
        if not finite[index]:
            reason = "a number too large to be held (not finite)"
        elif distance[index] > MAX_DISTANCE_KM:
            reason = f"a position {distance[index]:.3g} km from the Earth's centre"
        else:
            reason = f"a speed of {speed[index]:.3g} km/s"
        refuse(source, raw.epochs[index].line, f"{reason}: not a state about the Earth")
    return states


def _check_order(times: Time, raw: RawSegment, start: Time, stop: Time, source: str) -> None:
    if len(times) > 1:
        later = np.asarray(times[1:] > times[:-1])
        if not later.all():
            index = int(np.argmin(later)) + 1
            repeated = bool(np.asarray(times[index] == times[index - 1])[0])
            reason = "repeats the epoch" if repeated else "comes before the epoch"
            refuse(
                source,
                raw.epochs[index].line,
                f"the epoch {raw.epochs[index].text} {reason} of line {raw.epochs[index - 1].line}",
            )
    if bool(np.asarray(stop < start)[0]):
        refuse(source, raw.metadata["STOP_TIME"].line, "STOP_TIME is before START_TIME")
    outside = np.asarray((times < start[0]) | (times > stop[0]))
    if outside.any():
        index = int(np.argmax(outside))
        refuse(
            source,
            raw.epochs[index].line,
            f"the epoch {raw.epochs[index].text} lies outside START_TIME to STOP_TIME",
        )


def _covariance(raw: RawCovariance, frame: str, time_system: str, source: str) -> OemCovariance:
    with np.errstate(over="ignore"):
        values = np.array(raw.values, dtype=np.float64)
    if values.shape != (21,):
        refuse(source, raw.line, f"the covariance has {values.size} numbers, not 21")
    if not np.isfinite(values).all():
        refuse(source, raw.line, "the covariance holds a number too large to be held")
    matrix = np.zeros((6, 6))
    matrix[np.tril_indices(6)] = values
    matrix = matrix + np.tril(matrix, -1).T
    cov_frame = frame if raw.ref_frame is None else _frame(raw.ref_frame, source)
    return OemCovariance(_one_time(raw.epoch, time_system, source), cov_frame, matrix * 1.0e6)


def _catalog_number(raw: RawSegment, object_id: str) -> int:
    for comment in raw.comments:
        found = _CATALOG_COMMENT.search(comment)
        if found is not None:
            return int(found.group(1))
    if object_id.isdigit() and len(object_id) <= 9:
        return int(object_id)
    return 0


def _segment(raw: RawSegment, source: str, eop: Any) -> OemSegment:
    where = f"metadata of the segment at line {raw.line}"
    _check_keywords(raw.metadata, METADATA_REQUIRED, METADATA_OPTIONAL, source, where, raw.line)
    meta = raw.metadata
    center = meta["CENTER_NAME"].text.upper()
    if center != "EARTH":
        refuse(
            source,
            meta["CENTER_NAME"].line,
            f"CENTER_NAME = {meta['CENTER_NAME'].text[:40]}: only states about the EARTH are read",
        )
    frame = _frame(meta["REF_FRAME"], source)
    time_system = meta["TIME_SYSTEM"].text.upper()
    if time_system not in TIME_SYSTEMS:
        refuse(
            source,
            meta["TIME_SYSTEM"].line,
            f"TIME_SYSTEM = {meta['TIME_SYSTEM'].text[:40]} is not read: only "
            f"{', '.join(TIME_SYSTEMS)} are",
        )
    if not raw.epochs:
        refuse(source, raw.line, "the segment has no states")
    times = _utc_times(raw.epochs, time_system, source)
    start = _one_time(meta["START_TIME"], time_system, source)
    stop = _one_time(meta["STOP_TIME"], time_system, source)
    _check_order(times, raw, start, stop, source)
    states_km = _states_km(raw, source)
    positions_m, velocities_m_s = _to_teme(frame, times, states_km * METRES_PER_KM, eop)
    object_id = meta["OBJECT_ID"].text
    return OemSegment(
        object_name=meta["OBJECT_NAME"].text,
        object_id=object_id,
        norad_cat_id=_catalog_number(raw, object_id),
        center=center,
        ref_frame=frame,
        time_system=time_system,
        time=times,
        positions_m=positions_m,
        velocities_m_s=velocities_m_s,
        covariances=tuple(_covariance(c, frame, time_system, source) for c in raw.covariances),
        comments=tuple(raw.comments),
        line=raw.line,
    )


def _to_teme(
    frame: str, times: Time, states_m: Float64Array, eop: Any
) -> tuple[Float64Array, Float64Array]:
    r = np.ascontiguousarray(states_m[:, :3])
    v = np.ascontiguousarray(states_m[:, 3:])
    if frame == "TEME":
        return r, v
    from vantorel.frames import to_teme

    if frame in ("GCRF", "ICRF"):
        r_teme, v_teme = to_teme.gcrs_to_teme(times, r, v, eop=eop)
    elif frame == "EME2000":
        r_teme, v_teme = to_teme.eme2000_to_teme(times, r, v, eop=eop)
    else:
        r_teme, v_teme = to_teme.itrs_to_teme(times, r, v, eop=eop)
    assert v_teme is not None
    return r_teme, v_teme
