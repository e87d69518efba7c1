"""What propagate and propagate_catalog accept as their time besides a Time
and float minutes: whole minutes as an integer array, read as float minutes; and for what is close to a Time (dates
as datetime64, datetime, text, pandas timestamps) a TypeError that names
the fix, Time(...), instead of a bare refusal.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from vantorel._conventions import TIME_FIX, dates_described, time_type_error

FIX = TIME_FIX

#: What the catalogue takes as its time, in its messages.
ACCEPTED = "a Time or a float array of minutes since the epoch"


def accepted_time(time: Any) -> Any:
    """`time` as the readers of the catalogue take it: an array of integer
    minutes as float64 minutes; anything else unchanged, except instants
    that are not a Time, which raise TypeError naming the fix."""
    if dates_described(time) is not None:
        raise time_type_error(time, ACCEPTED)
    if isinstance(time, np.ndarray) and time.dtype.kind in "iu":
        return time.astype(np.float64)
    return time
