"""CCSDS Conjunction Data Messages (CDM, 508.0-B-1, version 1.0), in
keyword-value (KVN) or XML form: one message per close approach of a
`Conjunctions` table.

A message holds the event (TCA, miss distance, relative speed and the
relative state of the second object about the first in the first's radial,
transverse and normal (RTN) frame, as the table gives them), the screening
(its period and a spherical volume of the threshold's radius) and, for
each object, its state at TCA and a covariance.

- States: both element sets are propagated exactly to TCA (SGP4/SDP4,
  TEME) and taken to EME2000 or GCRF with `vantorel.frames` (ITRF too),
  with the Earth orientation named in a COMMENT of each object's metadata.
- Covariance: an element set carries none, so each object gets a stated
  default covariance (`DefaultCovariance`: diagonal in RTN, of sigmas
  typical of element sets a day or two from their epoch), marked
  COVARIANCE_METHOD = DEFAULT and said in COMMENTs not to be estimated.
- No collision probability is computed; the message says so and carries
  no COLLISION_PROBABILITY.

`cdm_messages` gives the texts; `write_cdms` writes them to files, all or
none (the command-line tool's output files: each written to a temporary
file and renamed into place once every message is written).
"""

from __future__ import annotations

import datetime
import math
import os
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any
from xml.sax.saxutils import escape

import numpy as np
import numpy.typing as npt

from vantorel._version import __version__
from vantorel.io.ephemeris_columns import (
    full_catalog_number,
    iso_times,
    object_id,
)
from vantorel.propagators.analytical.sgp4 import Status, propagate
from vantorel.time import Time
from vantorel.units import METRES_PER_KM

Float64Array = npt.NDArray[np.float64]

FORMATS = ("kvn", "xml")
REF_FRAMES = ("EME2000", "GCRF", "ITRF")
VERSION = "1.0"
ORIGINATOR = "VANTOREL"


@dataclass(frozen=True)
class DefaultCovariance:
    """The covariance a message gives each object: a stated default, not an
    estimate. Diagonal in the object's RTN frame.

    The default sigmas (1 km radial, 5 km in-track, 1 km cross-track; 5, 1
    and 1 m/s) are of the order of an element set's error a day or two from
    its epoch, growing mostly in-track; an operator with their own figures
    should give them. Nothing here is fitted to the objects.
    """

    position_sigmas_rtn_m: tuple[float, float, float] = (1000.0, 5000.0, 1000.0)
    velocity_sigmas_rtn_m_s: tuple[float, float, float] = (5.0, 1.0, 1.0)

    def __post_init__(self) -> None:
        for sigma in (*self.position_sigmas_rtn_m, *self.velocity_sigmas_rtn_m_s):
            if not (math.isfinite(sigma) and sigma > 0.0):
                raise ValueError(f"a default sigma must be positive and finite, not {sigma!r}")

    @property
    def matrix(self) -> Float64Array:
        """(6, 6) in RTN: m**2, m**2/s, m**2/s**2."""
        sigmas = np.array([*self.position_sigmas_rtn_m, *self.velocity_sigmas_rtn_m_s])
        return np.diag(sigmas**2)

    def describe(self) -> str:
        r, t, n = self.position_sigmas_rtn_m
        vr, vt, vn = self.velocity_sigmas_rtn_m_s
        return (
            f"diagonal in RTN with sigmas R {r:g} m, T {t:g} m, N {n:g} m, "
            f"RDOT {vr:g} m/s, TDOT {vt:g} m/s, NDOT {vn:g} m/s"
        )


# The 21 lower-triangle entries of a CDM covariance, row by row.
_AXES = ("R", "T", "N", "RDOT", "TDOT", "NDOT")
COVARIANCE_KEYWORDS = tuple(
    f"C{_AXES[row]}_{_AXES[column]}" for row in range(6) for column in range(row + 1)
)
_COVARIANCE_UNITS = ("m**2", "m**2/s", "m**2/s**2")


def _covariance_unit(row: int, column: int) -> str:
    return _COVARIANCE_UNITS[(row >= 3) + (column >= 3)]


@dataclass(frozen=True)
class _Object:
    designator: str
    name: str
    international_designator: str
    epoch_text: str
    r_km: Float64Array
    v_km_s: Float64Array


@dataclass(frozen=True)
class _Event:
    index: int
    tca_text: str
    miss_distance_m: float
    relative_speed_m_s: float
    relative_position_rtn_m: Float64Array
    relative_velocity_rtn_m_s: Float64Array
    objects: tuple[_Object, _Object]


def _column(table: Any, name: str) -> Any:
    try:
        return getattr(table, name)
    except AttributeError:
        raise TypeError(f"conjunctions has no column {name!r}: pass a Conjunctions table") from None


def _eop_text(eop: Any) -> str:
    if eop is None:
        return "none (pole at its origin, UT1 = UTC)"
    if isinstance(eop, str) and eop == "astropy":
        return "astropy IERS tables (astropy.utils.iers)"
    from vantorel.frames.earth_orientation import as_table

    table = as_table(eop)
    assert table is not None
    return f"a given table, MJD {table.mjd[0]:.1f} to {table.mjd[-1]:.1f}"


def _states_at_tca(
    element_sets: Sequence[Any], indices: npt.NDArray[np.int64], tca: Time
) -> tuple[Float64Array, Float64Array]:
    """TEME states (K, 3) of element_sets[indices[k]] at tca[k]."""
    r = np.full((len(indices), 3), np.nan)
    v = np.full((len(indices), 3), np.nan)
    for set_index in np.unique(indices):
        rows = np.flatnonzero(indices == set_index)
        r_rows, v_rows, status = propagate(tca[rows], element_sets[int(set_index)])
        bad = status != Status.OK
        if bad.any():
            row = int(rows[int(np.argmax(bad))])
            raise ValueError(
                f"event {row}: element set {int(set_index)} has no state at TCA "
                f"{tca[row].isot[0]} ({Status(int(status[np.argmax(bad)])).name})"
            )
        r[rows], v[rows] = r_rows, v_rows
    return r, v


def _to_frame(
    ref_frame: str, tca: Time, r: Float64Array, v: Float64Array, eop: Any
) -> tuple[Float64Array, Float64Array]:
    from vantorel.frames import teme_to_gcrs, teme_to_itrs
    from vantorel.frames.to_teme import teme_to_eme2000

    convert = {"EME2000": teme_to_eme2000, "GCRF": teme_to_gcrs, "ITRF": teme_to_itrs}[ref_frame]
    r_out, v_out = convert(tca, r, v, eop=eop)
    assert v_out is not None
    return r_out, v_out


def _events(
    conjunctions: Any, element_sets: Sequence[Any], ref_frame: str, eop: Any
) -> list[_Event]:
    first = np.asarray(_column(conjunctions, "first"), dtype=np.int64)
    second = np.asarray(_column(conjunctions, "second"), dtype=np.int64)
    tca = _column(conjunctions, "tca")
    miss = np.asarray(_column(conjunctions, "miss_distance_m"), dtype=np.float64)
    speed = np.asarray(_column(conjunctions, "relative_speed_m_s"), dtype=np.float64)
    position_rtn = np.asarray(_column(conjunctions, "relative_position_rtn_m"), dtype=np.float64)
    velocity_rtn = np.asarray(_column(conjunctions, "relative_velocity_rtn_m_s"), dtype=np.float64)
    count = len(first)
    if len(first) == 0:
        return []
    if not isinstance(tca, Time):
        tca = Time(tca)
    if (
        not (len(second) == len(tca) == len(miss) == len(speed) == count)
        or position_rtn.shape
        != (
            count,
            3,
        )
        or velocity_rtn.shape != (count, 3)
    ):
        raise ValueError("the columns of conjunctions do not have one row per event")
    for name, indices in (("first", first), ("second", second)):
        if indices.min() < 0 or indices.max() >= len(element_sets):
            raise ValueError(
                f"conjunctions.{name} holds an index outside the {len(element_sets)} element sets"
            )
    tca_texts = iso_times(tca, 6)
    objects = []
    for indices in (first, second):
        r, v = _states_at_tca(element_sets, indices, tca)
        r_frame, v_frame = _to_frame(ref_frame, tca, r, v, eop)
        objects.append((r_frame / METRES_PER_KM, v_frame / METRES_PER_KM))
    events = []
    for k in range(count):
        pair = []
        for which, indices in enumerate((first, second)):
            element_set = element_sets[int(indices[k])]
            pair.append(
                _Object(
                    designator=full_catalog_number(element_set),
                    name=element_set.name or full_catalog_number(element_set),
                    international_designator=object_id(element_set) or "UNKNOWN",
                    epoch_text=iso_times(element_set.epoch, 6)[0],
                    r_km=objects[which][0][k],
                    v_km_s=objects[which][1][k],
                )
            )
        events.append(
            _Event(
                index=k,
                tca_text=tca_texts[k],
                miss_distance_m=float(miss[k]),
                relative_speed_m_s=float(speed[k]),
                relative_position_rtn_m=position_rtn[k],
                relative_velocity_rtn_m_s=velocity_rtn[k],
                objects=(pair[0], pair[1]),
            )
        )
    return events


def _number(value: float) -> str:
    if not math.isfinite(value):
        raise ValueError(f"a CDM value must be finite, not {value!r}")
    return repr(float(value))


@dataclass(frozen=True)
class _Message:
    """What every message of one call shares."""

    creation_text: str
    originator: str
    message_for: str | None
    ref_frame: str
    eop_text: str
    screen_start: str | None
    screen_stop: str | None
    threshold_m: float | None
    covariance: DefaultCovariance
    message_id_prefix: str


def _message_id(shared: _Message, event: _Event) -> str:
    one, two = event.objects
    return f"{shared.message_id_prefix}-{event.index:06d}-{one.designator}-{two.designator}"


def _comments(shared: _Message, event: _Event, which: int) -> dict[str, list[str]]:
    obj = event.objects[which]
    return {
        "header": [
            f"Screening of SGP4/SDP4 element sets by vantorel {__version__}",
        ],
        "relative": [
            "No collision probability is computed: the covariances of this message are "
            "stated defaults, not estimates",
        ],
        "metadata": [
            f"State at TCA propagated by SGP4/SDP4 from the element set of epoch "
            f"{obj.epoch_text} UTC",
            f"TEME to {shared.ref_frame} by vantorel.frames; Earth orientation: {shared.eop_text}",
        ],
        "covariance": [
            "Covariance not estimated (an element set has none): a stated default, "
            + shared.covariance.describe(),
        ],
    }


def _relative_values(event: _Event) -> list[tuple[str, str, str]]:
    rows = [
        ("MISS_DISTANCE", _number(event.miss_distance_m), "m"),
        ("RELATIVE_SPEED", _number(event.relative_speed_m_s), "m/s"),
    ]
    for axis, value in zip("RTN", event.relative_position_rtn_m):
        rows.append((f"RELATIVE_POSITION_{axis}", _number(value), "m"))
    for axis, value in zip("RTN", event.relative_velocity_rtn_m_s):
        rows.append((f"RELATIVE_VELOCITY_{axis}", _number(value), "m/s"))
    return rows


def _screening_values(shared: _Message) -> list[tuple[str, str, str]]:
    rows = []
    if shared.screen_start is not None and shared.screen_stop is not None:
        rows += [
            ("START_SCREEN_PERIOD", shared.screen_start, ""),
            ("STOP_SCREEN_PERIOD", shared.screen_stop, ""),
        ]
    if shared.threshold_m is not None:
        rows += [("SCREEN_VOLUME_FRAME", "RTN", ""), ("SCREEN_VOLUME_SHAPE", "ELLIPSOID", "")]
        rows += [(f"SCREEN_VOLUME_{a}", _number(shared.threshold_m), "m") for a in "XYZ"]
    return rows


def _metadata_values(shared: _Message, obj: _Object, which: int) -> list[tuple[str, str, str]]:
    return [
        ("OBJECT", f"OBJECT{which + 1}", ""),
        ("OBJECT_DESIGNATOR", obj.designator, ""),
        ("CATALOG_NAME", "SATCAT", ""),
        ("OBJECT_NAME", obj.name, ""),
        ("INTERNATIONAL_DESIGNATOR", obj.international_designator, ""),
        ("EPHEMERIS_NAME", "NONE", ""),
        ("COVARIANCE_METHOD", "DEFAULT", ""),
        ("MANEUVERABLE", "N/A", ""),
        ("ORBIT_CENTER", "EARTH", ""),
        ("REF_FRAME", shared.ref_frame, ""),
    ]


def _state_values(obj: _Object) -> list[tuple[str, str, str]]:
    rows = [(name, _number(value), "km") for name, value in zip(("X", "Y", "Z"), obj.r_km)]
    rows += [
        (name, _number(value), "km/s")
        for name, value in zip(("X_DOT", "Y_DOT", "Z_DOT"), obj.v_km_s)
    ]
    return rows


def _covariance_values(shared: _Message) -> list[tuple[str, str, str]]:
    matrix = shared.covariance.matrix
    rows = []
    keywords = iter(COVARIANCE_KEYWORDS)
    for row in range(6):
        for column in range(row + 1):
            rows.append(
                (next(keywords), _number(matrix[row, column]), _covariance_unit(row, column))
            )
    return rows


def _single_line(text: str) -> str:
    """A value or comment on one line (names come from element sets)."""
    return " ".join(text.split())


def _kvn(shared: _Message, event: _Event) -> str:
    lines = []

    def put(rows: list[tuple[str, str, str]]) -> None:
        width = max(len(keyword) for keyword, _, _ in rows)
        for keyword, value, unit in rows:
            unit_text = f" [{unit}]" if unit else ""
            lines.append(f"{keyword.ljust(width)} = {_single_line(value)}{unit_text}")

    def comment(texts: list[str]) -> None:
        lines.extend(f"COMMENT {_single_line(text)}" for text in texts)

    first_comments = _comments(shared, event, 0)
    lines.append(f"CCSDS_CDM_VERS = {VERSION}")
    comment(first_comments["header"])
    header = [("CREATION_DATE", shared.creation_text, ""), ("ORIGINATOR", shared.originator, "")]
    if shared.message_for is not None:
        header.append(("MESSAGE_FOR", shared.message_for, ""))
    header.append(("MESSAGE_ID", _message_id(shared, event), ""))
    put(header)
    lines.append("")
    comment(first_comments["relative"])
    put([("TCA", event.tca_text, "")] + _relative_values(event) + _screening_values(shared))
    for which, obj in enumerate(event.objects):
        comments = _comments(shared, event, which)
        lines.append("")
        comment(comments["metadata"])
        put(_metadata_values(shared, obj, which))
        put(_state_values(obj))
        comment(comments["covariance"])
        put(_covariance_values(shared))
    return "\n".join(lines) + "\n"


def _xml_elements(rows: list[tuple[str, str, str]], indent: str) -> list[str]:
    out = []
    for keyword, value, unit in rows:
        units = f' units="{unit}"' if unit else ""
        out.append(f"{indent}<{keyword}{units}>{escape(_single_line(value))}</{keyword}>")
    return out


def _xml_comments(texts: list[str], indent: str) -> list[str]:
    return [f"{indent}<COMMENT>{escape(_single_line(text))}</COMMENT>" for text in texts]


def _xml(shared: _Message, event: _Event) -> str:
    first_comments = _comments(shared, event, 0)
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<cdm id="CCSDS_CDM_VERS" version="{VERSION}">',
        "  <header>",
        *_xml_comments(first_comments["header"], "    "),
    ]
    header = [("CREATION_DATE", shared.creation_text, ""), ("ORIGINATOR", shared.originator, "")]
    if shared.message_for is not None:
        header.append(("MESSAGE_FOR", shared.message_for, ""))
    header.append(("MESSAGE_ID", _message_id(shared, event), ""))
    lines += _xml_elements(header, "    ")
    lines += ["  </header>", "  <body>", "    <relativeMetadataData>"]
    lines += _xml_comments(first_comments["relative"], "      ")
    relative = _relative_values(event)
    lines += _xml_elements([("TCA", event.tca_text, "")] + relative[:2], "      ")
    lines.append("      <relativeStateVector>")
    lines += _xml_elements(relative[2:], "        ")
    lines.append("      </relativeStateVector>")
    lines += _xml_elements(_screening_values(shared), "      ")
    lines.append("    </relativeMetadataData>")
    for which, obj in enumerate(event.objects):
        comments = _comments(shared, event, which)
        lines += ["    <segment>", "      <metadata>"]
        lines += _xml_comments(comments["metadata"], "        ")
        lines += _xml_elements(_metadata_values(shared, obj, which), "        ")
        lines += ["      </metadata>", "      <data>", "        <stateVector>"]
        lines += _xml_elements(_state_values(obj), "          ")
        lines += ["        </stateVector>", "        <covarianceMatrix>"]
        lines += _xml_comments(comments["covariance"], "          ")
        lines += _xml_elements(_covariance_values(shared), "          ")
        lines += ["        </covarianceMatrix>", "      </data>", "    </segment>"]
    lines += ["  </body>", "</cdm>"]
    return "\n".join(lines) + "\n"


def _time_text(value: Any) -> str:
    times = value if isinstance(value, Time) else Time(value)
    if len(times) != 1:
        raise ValueError("a screening period's start and stop are single instants")
    return iso_times(times, 6)[0]


def cdm_messages(
    conjunctions: Any,
    element_sets: Sequence[Any] | None = None,
    *,
    format: str = "kvn",
    ref_frame: str = "EME2000",
    eop: Any = "astropy",
    covariance: DefaultCovariance | None = None,
    screen_start: Any = None,
    screen_stop: Any = None,
    threshold_m: float | None = None,
    originator: str = ORIGINATOR,
    message_for: str | None = None,
    creation_date: datetime.datetime | None = None,
) -> list[str]:
    """The CDM texts of the events of a conjunctions table, one per event,
    in the table's order.

    Parameters
    ----------
    conjunctions : Conjunctions
        Its columns `first`, `second` (indices into `element_sets`), `tca`
        (Time, UTC), `miss_distance_m`, `relative_speed_m_s`,
        `relative_position_rtn_m` and `relative_velocity_rtn_m_s` (K, 3):
        the second object about the first, in the first's RTN frame.
    element_sets : sequence of TLE or OMM, optional
        The sets the indices refer to; by default the table's own
        `element_sets`.
    format : "kvn" or "xml"
    ref_frame : "EME2000", "GCRF" or "ITRF"
        The frame of the objects' states.
    eop : "astropy", None or EarthOrientation
        Earth orientation for the frame change (see
        `vantorel.frames.earth_orientation`); named in each message.
    covariance : DefaultCovariance, optional
        The stated covariance of every object (default `DefaultCovariance()`).
    screen_start, screen_stop, threshold_m : optional
        The screening window and threshold, written as the screening period
        and a spherical screening volume; by default the table's `start`,
        `stop` and `threshold_m` where it has them, else left out.
    originator, message_for : str
        ORIGINATOR and MESSAGE_FOR (left out when None).
    creation_date : datetime, optional
        CREATION_DATE (UTC); now by default.
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if ref_frame not in REF_FRAMES:
        raise ValueError(f"ref_frame must be one of {', '.join(REF_FRAMES)}, not {ref_frame!r}")
    if element_sets is None:
        element_sets = _column(conjunctions, "element_sets")
    if screen_start is None:
        screen_start = getattr(conjunctions, "start", None)
    if screen_stop is None:
        screen_stop = getattr(conjunctions, "stop", None)
    if threshold_m is None:
        threshold_m = getattr(conjunctions, "threshold_m", None)
    if (screen_start is None) != (screen_stop is None):
        raise ValueError("give both screen_start and screen_stop, or neither")
    if creation_date is None:
        creation_date = datetime.datetime.now(datetime.UTC)
    elif creation_date.utcoffset() is not None:
        creation_date = creation_date.astimezone(datetime.UTC)
    creation_text = f"{creation_date:%Y-%m-%dT%H:%M:%S}.{creation_date.microsecond:06d}"
    shared = _Message(
        creation_text=creation_text,
        originator=originator,
        message_for=message_for,
        ref_frame=ref_frame,
        eop_text=_eop_text(eop),
        screen_start=None if screen_start is None else _time_text(screen_start),
        screen_stop=None if screen_stop is None else _time_text(screen_stop),
        threshold_m=None if threshold_m is None else float(threshold_m),
        covariance=DefaultCovariance() if covariance is None else covariance,
        message_id_prefix=f"{originator}-{creation_date:%Y%m%dT%H%M%S}",
    )
    events = _events(conjunctions, element_sets, ref_frame, eop)
    render = _kvn if format == "kvn" else _xml
    return [render(shared, event) for event in events]


def write_cdms(
    conjunctions: Any,
    folder: str | os.PathLike[str],
    element_sets: Sequence[Any] | None = None,
    *,
    format: str = "kvn",
    **options: Any,
) -> list[str]:
    """Writes one CDM file per event into `folder`, all or none.

    The files are named ``cdm-{event:06d}-{first}-{second}.{kvn|xml}`` with
    the objects' catalogue numbers. Each is written to a temporary file
    beside its target and all are renamed into place once every message is
    written: on an error (a set without a state at TCA, a full disk, ...)
    no file is written and files already there keep their content.

    Parameters are those of `cdm_messages`. Returns the paths written.

    Raises
    ------
    OSError
        A file cannot be written (the folder must exist).
    """
    from vantorel.io.errors import CommandError
    from vantorel.io.output_files import OutputFiles

    messages = cdm_messages(conjunctions, element_sets, format=format, **options)
    if element_sets is None:
        element_sets = _column(conjunctions, "element_sets")
    first = np.asarray(_column(conjunctions, "first"), dtype=np.int64)
    second = np.asarray(_column(conjunctions, "second"), dtype=np.int64)
    base = os.fspath(folder)
    paths = [
        os.path.join(
            base,
            f"cdm-{k:06d}-{full_catalog_number(element_sets[int(first[k])])}-"
            f"{full_catalog_number(element_sets[int(second[k])])}.{format}",
        )
        for k in range(len(messages))
    ]
    try:
        with OutputFiles() as outputs:
            for path, message in zip(paths, messages):
                stream = outputs.open_text(path)
                stream.write(message)
                outputs.finish_last()
            outputs.commit()
    except CommandError as error:
        raise OSError(str(error)) from None
    return paths
