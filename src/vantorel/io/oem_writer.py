"""The OEM ephemeris: a CCSDS Orbit Ephemeris Message in keyword-value form
(version 2.0), one message per object.

Each element set of the object is one segment, holding the instants that
have a state, in kilometres and kilometres per second, epochs in UTC to
the microsecond.  The planner gives the sets of one object ranges of
instants that do not overlap (a set takes over at the epoch of the next),
as readers of the format require.
"""

from __future__ import annotations

import datetime
import warnings
from collections.abc import Callable
from typing import IO

import numpy as np

from vantorel._version import __version__
from vantorel.io import ephemeris_columns
from vantorel.io.ephemeris_columns import (
    ElementSet,
    EphemerisBlock,
    EphemerisJob,
    instant_text,
    iso_times,
    label,
)
from vantorel.propagators.analytical.sgp4.omm import tle_conversion as omm_tle
from vantorel.units import METRES_PER_KM

# Room left for the STOP_TIME of a segment, written once its last state is
# known: an epoch to the microsecond of any four-digit year.
_STOP_TIME_WIDTH = 26


def _warning(message: str) -> None:
    warnings.warn(message, UserWarning, stacklevel=3)


def object_id(intl_designator: str) -> str:
    """International designator as YYYY-NNNP{PP} ('98067A' -> '1998-067A');
    'UNKNOWN' when the set has none.  Two-digit years 57-99 are 1957-1999."""
    return omm_tle.object_id_of_designator(intl_designator) or "UNKNOWN"


def object_name(element_set: ElementSet) -> str:
    """The OBJECT_NAME: the set's name on one line, or its catalogue number."""
    return ephemeris_columns.one_line(element_set.name or element_set.catalog_number)


class OemWriter:
    """One message: the header, then a segment per job.

    `out` must be seekable: the STOP_TIME of each segment is written in
    place once the segment is complete.  The header's comment names
    `program`; `warn` is told of a job with instants left out (none of them
    has a state, or some have not).
    """

    def __init__(
        self,
        out: IO[str],
        creation_date: datetime.datetime,
        ref_frame: str = "TEME",
        *,
        program: str = "vantorel",
        warn: Callable[[str], None] | None = None,
    ) -> None:
        self._out = out
        self._program = program
        self._warn = warn if warn is not None else _warning
        self._ref_frame = ref_frame
        self._creation_date = creation_date
        self._job: EphemerisJob | None = None
        self._segments = 0
        # Of the current job: rows without a state, rows seen, where the
        # STOP_TIME goes, and the last epoch written.
        self._missing = 0
        self._seen = 0
        self._stop_time_at: int | None = None
        self._last_epoch = ""

    def begin(self) -> None:
        created = self._creation_date
        self._out.write(
            "CCSDS_OEM_VERS = 2.0\n"
            f"COMMENT SGP4/SDP4 propagation of two-line element sets (WGS-72), "
            f"{self._program} {__version__}\n"
            f"CREATION_DATE = {created:%Y-%m-%dT%H:%M:%S}.{created.microsecond // 1000:03d}\n"
            "ORIGINATOR = VANTOREL\n"
        )

    def write(self, block: EphemerisBlock) -> None:
        if block.job is not self._job:
            self._end_job()
            self._job = block.job
        has_state = block.has_state
        self._seen += len(has_state)
        self._missing += int(np.count_nonzero(~has_state))
        if not has_state.any():
            return
        epochs = [epoch for epoch, keep in zip(iso_times(block.times, 6), has_state) if keep]
        if self._stop_time_at is None:
            self._start_segment(block.job.element_set, epochs[0])
        assert block.velocities_m_s is not None
        positions_km = (block.positions_m[has_state] / METRES_PER_KM).tolist()
        velocities_km_s = (block.velocities_m_s[has_state] / METRES_PER_KM).tolist()
        self._out.write(
            "".join(
                f"{epoch} {x!r} {y!r} {z!r} {vx!r} {vy!r} {vz!r}\n"
                for epoch, (x, y, z), (vx, vy, vz) in zip(epochs, positions_km, velocities_km_s)
            )
        )
        self._last_epoch = epochs[-1]

    def end(self) -> bool:
        """Finish the message; whether it holds any segment (a message
        without one is not worth writing)."""
        self._end_job()
        return self._segments > 0

    def _start_segment(self, element_set: ElementSet, start_time: str) -> None:
        out = self._out
        out.write(
            "\nMETA_START\n"
            f"OBJECT_NAME = {object_name(element_set)}\n"
            f"OBJECT_ID = {ephemeris_columns.one_line(ephemeris_columns.object_id(element_set) or 'UNKNOWN')}\n"
            "CENTER_NAME = EARTH\n"
            f"REF_FRAME = {self._ref_frame}\n"
            "TIME_SYSTEM = UTC\n"
            f"START_TIME = {start_time}\n"
            "STOP_TIME = "
        )
        out.flush()
        self._stop_time_at = out.tell()
        out.write(
            " " * _STOP_TIME_WIDTH + "\n"
            "META_STOP\n\n"
            f"COMMENT catalog number {ephemeris_columns.full_catalog_number(element_set)}, element set "
            f"epoch {instant_text(element_set.epoch)} UTC\n"
        )
        self._segments += 1

    def _end_job(self) -> None:
        job = self._job
        if job is None:
            return
        if self._stop_time_at is None:
            self._warn(
                f"{label(job.element_set)}: none of its {self._seen} instants has a state; "
                f"no OEM segment written"
            )
        else:
            if self._missing:
                self._warn(
                    f"{label(job.element_set)}: {self._missing} of {self._seen} instants "
                    f"have no state and are left out of the OEM segment"
                )
            out = self._out
            out.flush()
            end = out.tell()
            out.seek(self._stop_time_at)
            out.write(self._last_epoch.ljust(_STOP_TIME_WIDTH))
            out.flush()
            out.seek(end)
        self._job = None
        self._missing = self._seen = 0
        self._stop_time_at = None
        self._last_epoch = ""

    def abort(self) -> None:
        """Give up the output (the run failed): nothing to release."""
