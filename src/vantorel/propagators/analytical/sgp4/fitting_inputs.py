"""The input of a fit, checked and put in the form the iterations use: the
states as (S, N, 3) arrays with a weight per row (zero for rows passed over),
the epoch of each object and the instants as minutes since it.

Every refusal is a ValueError that says what is wrong and where.
"""

from __future__ import annotations

import datetime
import math
import sys
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from vantorel._conventions import time_type_error
from vantorel.time.time import Time
from vantorel.units import METRES_PER_KM

from . import fitting_start as start
from .omm import fields as omm_fields

FloatArray = npt.NDArray[np.float64]

# Below the polar radius a position is surely under the Earth's surface.
SURFACE_RADIUS_M = 6356752.0


@dataclass
class FitInputs:
    minutes: FloatArray  # (S, N) since each object's epoch
    shared_time: Time | None  # the Time of every object, where there is one
    epochs: list[tuple[int, float]]  # (year, day of year) of each object
    r_m: FloatArray  # (S, N, 3)
    v_m_s: FloatArray | None
    weights: FloatArray  # (S, N), zero at ignored rows
    span_min: FloatArray  # (S,)

    def instants(self, rows: npt.NDArray[np.intp]) -> Any:
        """The instants of some objects as the model is to read them: the
        shared Time itself where there is one, so that the fit sees the very
        instants a later propagation of its element set with that Time sees."""
        if self.shared_time is not None:
            return self.shared_time
        return np.ascontiguousarray(self.minutes[rows])


def _vantorel_time(time: Any) -> Any:
    """An astropy Time as a vantorel Time (exactly); anything else as it is."""
    astropy_time = getattr(sys.modules.get("astropy.time"), "Time", None)
    if astropy_time is not None and isinstance(time, astropy_time):
        if time.ndim != 1:
            raise ValueError(f"time must be one-dimensional, got a Time of shape {time.shape}")
        return Time(time)
    return time


def _julian_dates(time: Any, count: int | None) -> tuple[FloatArray, FloatArray] | None:
    """(jd1, jd2) of (S, N) UTC instants, or None where time is minutes."""
    if isinstance(time, Time):
        utc = time.utc
        jd1, jd2 = utc.jd1[None, :], utc.jd2[None, :]
        return (jd1, jd2) if count is None else (np.repeat(jd1, count, 0), np.repeat(jd2, count, 0))
    if isinstance(time, list | tuple) and time and all(isinstance(t, Time) for t in time):
        sizes = {len(t) for t in time}
        if len(sizes) != 1:
            raise ValueError(f"the Times of the objects must have one length, got {sorted(sizes)}")
        return (np.stack([t.utc.jd1 for t in time]), np.stack([t.utc.jd2 for t in time]))
    if isinstance(time, np.ndarray) and time.dtype.kind == "f":
        return None
    raise time_type_error(
        time,
        "a Time, a sequence of Times (one per object) or a float array of minutes since the epoch",
    )


def _day_of_year(jd1: float, jd2: float) -> tuple[int, float]:
    ordinal = math.floor((jd1 - 1721424.5) + jd2)
    year = datetime.date.fromordinal(ordinal).year
    january_1 = datetime.date(year, 1, 1).toordinal() + 1721424.5
    return year, (jd1 - january_1) + jd2 + 1.0


def _epoch_day_of_year(epoch: Any) -> tuple[int, float]:
    if isinstance(epoch, Time):
        if len(epoch) != 1:
            raise ValueError(f"epoch must be one instant, got a Time of {len(epoch)}")
        utc = epoch.utc
        return _day_of_year(float(utc.jd1[0]), float(utc.jd2[0]))
    try:
        checked = omm_fields.epoch(epoch)
    except ValueError as error:
        raise ValueError(f"epoch: {error}") from None
    return checked.year, checked.days


def _given_epochs(epoch: Any, count: int, single: bool) -> list[Any]:
    """The epoch of each object: one for all, or (a batch) one per object."""
    if epoch is None:
        return [None] * count
    one_epoch = isinstance(epoch, omm_fields.Epoch) or (
        isinstance(epoch, tuple) and len(epoch) == 2 and isinstance(epoch[0], int)
    )
    if not single and isinstance(epoch, list | tuple) and not one_epoch:
        if len(epoch) != count:
            raise ValueError(f"epoch must be one or one per object ({count}), got {len(epoch)}")
        return [None if e is None else _epoch_day_of_year(e) for e in epoch]
    return [_epoch_day_of_year(epoch)] * count


def _epoch_jd(year: int, days: float) -> tuple[float, float]:
    return datetime.date(year, 1, 1).toordinal() + 1721424.5, days - 1.0


def _as_states(name: str, values: Any, shape: tuple[int, ...] | None) -> FloatArray:
    array = np.asarray(values, dtype=np.float64)
    if array.ndim != 3 or array.shape[-1] != 3 or (shape is not None and array.shape != shape):
        wanted = "(S, N, 3)" if shape is None else str(shape)
        raise ValueError(f"{name} must have shape {wanted}, got {array.shape}")
    return array


def read_inputs(
    time: Any,
    r: Any,
    v: Any,
    epoch: Any,
    weights: Any,
    single: bool,
    element_count: int,
) -> FitInputs:
    r_m = _as_states("r", np.asarray(r, dtype=np.float64)[None] if single else r, None)
    count, n = r_m.shape[:2]
    v_m_s = None
    if v is not None:
        v_m_s = _as_states("v", np.asarray(v, dtype=np.float64)[None] if single else v, r_m.shape)

    # Which rows hold a state: NaN rows are passed over in a batch, refused
    # for one object; an infinite value is refused everywhere.
    for name, states in (("r", r_m), ("v", v_m_s)):
        if states is not None and np.isinf(states).any():
            raise ValueError(f"{name} holds infinite values")
    valid = ~np.isnan(r_m).any(axis=-1)
    if v_m_s is not None:
        valid &= ~np.isnan(v_m_s).any(axis=-1)
    if single and not valid.all():
        raise ValueError(f"the states hold NaN values (at instant {int(np.argmin(valid[0]))})")
    radius = np.linalg.norm(r_m, axis=-1)
    below = valid & (radius < SURFACE_RADIUS_M)
    if below.any():
        s, i = np.argwhere(below)[0]
        where = f"instant {i}" if single else f"object {s}, instant {i}"
        raise ValueError(
            f"the position at {where} is below the Earth's surface ({radius[s, i] / METRES_PER_KM:.1f} km "
            "from its centre)"
        )

    if weights is None:
        w = np.ones((count, n))
    else:
        w = np.asarray(weights, dtype=np.float64)
        if w.shape == (n,):
            w = np.broadcast_to(w, (count, n)).copy()
        elif w.shape != (count, n):
            raise ValueError(f"weights must have shape ({n},) or ({count}, {n}), got {w.shape}")
        if not np.isfinite(w).all() or (w < 0.0).any():
            raise ValueError("weights must be finite and not negative")
    w = np.where(valid, w, 0.0)
    used = w > 0.0
    points = used.sum(axis=1)
    if (points < element_count).any():
        s = int(np.argmin(points))
        where = "" if single else f"object {s} has "
        raise ValueError(
            f"{where}{int(points[s])} usable points, fewer than the {element_count} elements fitted"
        )

    time = _vantorel_time(time)
    jd = _julian_dates(time, count if not single else None)
    epochs: list[Any] = []
    if jd is None:
        minutes = np.asarray(time, dtype=np.float64)
        if minutes.shape == (n,):
            minutes = np.broadcast_to(minutes, (count, n)).copy()
        if minutes.shape != (count, n):
            raise ValueError(f"time must have {n} instants per object, got shape {minutes.shape}")
        epochs = _given_epochs(epoch, count, single)
        if None in epochs:
            raise ValueError("time in minutes needs the epoch they count from")
    else:
        jd1, jd2 = jd
        if jd1.shape != (count, n):
            raise ValueError(f"time must have {n} instants per object, got {jd1.shape[-1]}")
        minutes = np.empty((count, n))
        given = _given_epochs(epoch, count, single)
        for s in range(count):
            if given[s] is None:
                rows = np.flatnonzero(used[s])
                middle = jd1[s, rows[0]] - jd1[s, rows[-1]] + jd2[s, rows[0]] - jd2[s, rows[-1]]
                # The used instant nearest the middle of the span, on a TLE's
                # 1e-8-day grid so that a TLE of the fit keeps its epoch.
                offsets = np.abs(
                    (jd1[s, rows] - jd1[s, rows[0]])
                    + (jd2[s, rows] - jd2[s, rows[0]])
                    + middle / 2.0
                )
                k = rows[int(np.argmin(offsets))]
                year, days = _day_of_year(float(jd1[s, k]), float(jd2[s, k]))
                epochs.append((year, round(days, 8)))
            else:
                epochs.append(given[s])
            e1, e2 = _epoch_jd(*epochs[-1])
            minutes[s] = ((jd1[s] - e1) + (jd2[s] - e2)) * start.MINUTES_PER_DAY
        # Minutes from the two-part dates are what the engine reads for a
        # Time too, to within the nanosecond of the model's own epoch.
    if not np.isfinite(minutes[used]).all():
        raise ValueError("time holds instants that are not finite")
    for s in range(count):
        t = minutes[s, used[s]]
        if (np.diff(t) <= 0.0).any():
            i = int(np.flatnonzero(np.diff(t) <= 0.0)[0])
            what = "repeated" if t[i + 1] == t[i] else "out of order"
            where = "" if single else f" of object {s}"
            raise ValueError(f"the instants{where} must increase: instant {i + 1} is {what}")
    for year, _ in epochs:
        if not omm_fields.FIRST_EPOCH_YEAR <= year <= omm_fields.LAST_EPOCH_YEAR:
            raise ValueError(f"the epoch year {year} is outside 1901-2099")
    span = np.array([np.ptp(minutes[s, used[s]]) for s in range(count)])
    shared = time if isinstance(time, Time) else None
    return FitInputs(minutes, shared, epochs, r_m, v_m_s, w, span)
