"""What propagate and propagate_catalog accept as their time besides a Time
and float minutes: whole minutes as an integer array, read as float minutes; and for what is close to a Time (dates
as datetime64, datetime, text, pandas timestamps) a TypeError that names
the fix, Time(...), instead of a bare refusal.
"""

from __future__ import annotations

import datetime
from typing import Any

import numpy as np

FIX = "wrap them in a Time: vantorel.Time(values) reads them as UTC instants"


def _looks_like_instants(time: Any) -> str | None:
    """What the instants are, when `time` holds dates rather than minutes."""
    if isinstance(time, np.ndarray) and time.dtype.kind == "M":
        return "a datetime64 array"
    if isinstance(time, np.datetime64):
        return "a datetime64"
    if isinstance(time, datetime.datetime | datetime.date):
        return f"a {type(time).__name__}"
    if isinstance(time, str):
        return "text"
    module = type(time).__module__ or ""
    if module.startswith("pandas") and type(time).__name__ in (
        "Timestamp",
        "DatetimeIndex",
        "Series",
    ):
        return f"a pandas {type(time).__name__}"
    if isinstance(time, list | tuple) and time:
        first = time[0]
        if isinstance(first, str):
            return "a list of texts"
        if isinstance(first, datetime.datetime | datetime.date | np.datetime64):
            return f"a list of {type(first).__name__}"
    return None


def accepted_time(time: Any) -> Any:
    """`time` as the readers of the catalogue take it: an array of integer
    minutes as float64 minutes; anything else unchanged, except instants
    that are not a Time, which raise TypeError naming the fix."""
    what = _looks_like_instants(time)
    if what is not None:
        raise TypeError(
            f"time must be a Time or a float array of minutes since the epoch, got {what}: {FIX}"
        )
    if isinstance(time, np.ndarray) and time.dtype.kind in "iu":
        return time.astype(np.float64)
    return time
