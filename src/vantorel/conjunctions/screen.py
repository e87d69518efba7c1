"""The screening call: arguments read and checked, the run in the screening
layer (``_screening``), the events as a ``Conjunctions`` table."""

from __future__ import annotations

import math
import numbers
import operator
import sys
from collections.abc import Callable, Iterable, Sequence
from typing import Any

import numpy as np

from vantorel._conventions import (
    checked_progress,
    element_set_sequence,
    not_an_element_set,
    time_type_error,
)
from vantorel.propagators.analytical.sgp4.catalog import _thread_count
from vantorel.propagators.analytical.sgp4.omm import OMM
from vantorel.propagators.analytical.sgp4.omm import tle_conversion as omm_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

from . import _screening
from .table import Conjunctions

__all__ = ["screen"]

Progress = Callable[[int, int], Any]

# Grid step of the sweep, s: the bound on each object's motion over a step
# and the interpolation between its ends are made for this step.
_STEP_S = 20.0
_SECONDS_PER_DAY = 86400.0

# The model's codes at the epoch; a set that did not initialise (8) comes
# with its reason in words.
_REFUSAL_REASONS = {
    1: "mean eccentricity out of range",
    2: "mean motion not positive",
    3: "perturbed eccentricity out of range",
    4: "semi-latus rectum negative",
    6: "decayed at its epoch",
}


class RefusedElementSet(ValueError):
    """An element set the model refuses, named by its index and reason."""


def _instant(value: Any, name: str) -> Time:
    """One instant as a UTC Time of one element."""
    astropy_time = getattr(sys.modules.get("astropy.time"), "Time", None)
    if astropy_time is not None and isinstance(value, astropy_time):
        value = Time(value)
    if isinstance(value, str | np.datetime64):
        try:
            value = Time([value])
        except (TypeError, ValueError) as error:
            raise ValueError(f"{name} is not an instant: {value!r} ({error})") from None
    if not isinstance(value, Time):
        raise time_type_error(value, "a Time, an astropy Time, ISO text or numpy.datetime64", name)
    if value.size != 1:
        raise ValueError(f"{name} must be one instant, got {value.size}")
    return value.utc


def _threshold(threshold_m: Any) -> float:
    if isinstance(threshold_m, bool) or not isinstance(threshold_m, numbers.Real):
        raise TypeError(f"threshold_m must be a number, got {type(threshold_m).__name__}")
    value = float(threshold_m)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError(f"threshold_m must be a positive finite length, got {threshold_m!r}")
    return value


def _object_numbers(sets: Sequence[Any]) -> np.ndarray:
    """The object of each set: one number per nonzero catalogue number, a
    number of its own for each set of an unknown object (catalogue number 0)."""
    numbers_of: dict[int, int] = {}
    objects = np.empty(len(sets), dtype=np.int64)
    for index, item in enumerate(sets):
        if isinstance(item, OMM):
            key = int(item.norad_cat_id)
        elif isinstance(item, TLE):
            # An alpha-5 number ('A0001') is the object of its digits (100001).
            try:
                key = omm_tle.catalog_number_of_text(item.catalog_number)
            except ValueError:
                key = 0
        else:
            raise not_an_element_set(f"element_sets[{index}]", item)
        if key == 0:
            objects[index] = -1 - index
        else:
            objects[index] = numbers_of.setdefault(key, len(numbers_of))
    return objects


def _primaries(primaries: Any, count: int) -> np.ndarray | None:
    if primaries is None:
        return None
    array = np.asarray(primaries)
    if array.dtype == np.bool_:
        if array.shape != (count,):
            raise ValueError(
                f"a primaries mask must have one value per element set ({count}), "
                f"got shape {array.shape}"
            )
        return np.ascontiguousarray(array, dtype=np.uint8)
    if array.ndim != 1 or (array.size and array.dtype.kind not in "iu"):
        raise TypeError("primaries must be indices or a boolean mask of the element sets")
    mask = np.zeros(count, dtype=np.uint8)
    for value in array.tolist():
        index = operator.index(value)
        if not -count <= index < count:
            raise ValueError(f"primary index {index} is out of range for {count} element sets")
        mask[index] = 1
    return mask


def _window(element_sets: Any, start: Any, stop: Any) -> tuple[tuple[Any, ...], Time, Time, float]:
    """The sets as a tuple, the window's start and stop (UTC) and its
    length, s."""
    sets = tuple(element_set_sequence(element_sets))
    start_time = _instant(start, "start")
    stop_time = _instant(stop, "stop")
    duration_s = float(
        ((stop_time.jd1[0] - start_time.jd1[0]) + (stop_time.jd2[0] - start_time.jd2[0]))
        * _SECONDS_PER_DAY
    )
    if not duration_s > 0.0:
        raise ValueError(
            f"stop must be after start, got {stop_time.isot[0]} <= {start_time.isot[0]}"
        )
    return sets, start_time, stop_time, duration_s


def screen(
    element_sets: Iterable[Any],
    start: Any,
    stop: Any,
    *,
    threshold_m: float = 5000.0,
    primaries: Any = None,
    threads: int | None = None,
    progress: Progress | None = None,
    on_refused: str = "raise",
) -> Conjunctions:
    """Finds the close approaches between the objects of a catalogue.

    An event is each local minimum in time of the distance between two
    objects that is below ``threshold_m``, with its time of closest approach
    (TCA) strictly inside (start, stop).

    Parameters
    ----------
    element_sets
        ``TLE`` and ``OMM`` sets, mixed. Sets with the same nonzero catalogue
        number are one object: they are never paired with each other, and
        each takes over from the one before at its epoch. Catalogue number 0
        is an unknown object, never merged with another.
    start, stop
        The window: ``vantorel`` or astropy ``Time`` of one instant, ISO text
        (UTC) or ``numpy.datetime64``.
    threshold_m
        Largest miss distance of an event, m: positive and finite.
    primaries
        Indices or a boolean mask of the sets to screen against the whole
        catalogue; None screens every pair.
    threads
        Worker threads; None for every core this process may run on. The
        events are the same, bit for bit, for any value.
    progress
        Optional ``progress(steps_done, steps_total)``, called from the
        calling thread about ten times a second and once at the end.
    on_refused
        ``"raise"``: a set the model refuses raises ``ValueError`` naming it
        and its reason, before any screening. ``"skip"``: it is left out and
        listed in the result's ``refused``.

    Returns
    -------
    Conjunctions
        The events sorted by TCA (see ``Conjunctions``).

    Raises
    ------
    TypeError, ValueError
        Bad arguments (``stop <= start``, a threshold that is not a positive
        finite length, primaries out of range, items that are not element
        sets, an unknown ``on_refused``); nothing is screened then.
    KeyboardInterrupt
        Ctrl-C stops the run within about a tenth of a second.
    """
    sets, start_time, stop_time, duration_s = _window(element_sets, start, stop)
    threshold = _threshold(threshold_m)
    if on_refused not in ("raise", "skip"):
        raise ValueError(f"on_refused must be 'raise' or 'skip', got {on_refused!r}")
    objects = _object_numbers(sets)
    mask = _primaries(primaries, len(sets))
    thread_count = _thread_count(threads)
    checked_progress(progress)
    indices, values, refused = _screening.screen(
        sets,
        objects,
        mask,
        float(start_time.jd1[0]),
        float(start_time.jd2[0]),
        duration_s,
        threshold,
        _STEP_S,
        thread_count,
        progress,
        on_refused == "raise",
    )
    return _conjunctions(start_time, stop_time, indices, values, refused, threshold, on_refused)


def _conjunctions(
    start_time: Time,
    stop_time: Time,
    indices: bytes,
    values: bytes,
    refused: list[tuple[int, int, str]],
    threshold: float,
    on_refused: str,
) -> Conjunctions:
    """The table of what the screening layer returns (or the error of the
    first refused set, with on_refused "raise")."""
    if refused and on_refused == "raise":
        index, status, why = refused[0]
        reason = why or _REFUSAL_REASONS.get(status, f"status {status}")
        raise RefusedElementSet(
            f"element_sets[{index}] is refused by the model: {reason}"
            + (f" (and {len(refused) - 1} more)" if len(refused) > 1 else "")
        )
    pairs = np.frombuffer(indices, dtype=np.int64).reshape(-1, 2)
    columns = np.frombuffer(values, dtype=np.float64).reshape(-1, 9)
    tca = Time(
        np.full(len(columns), start_time.jd1[0]),
        start_time.jd2[0] + columns[:, 0] / _SECONDS_PER_DAY,
        format="jd",
        scale="utc",
    )
    return Conjunctions(
        first=pairs[:, 0].copy(),
        second=pairs[:, 1].copy(),
        tca=tca,
        miss_distance_m=columns[:, 1].copy(),
        relative_speed_m_s=columns[:, 2].copy(),
        relative_position_rtn_m=columns[:, 3:6].copy(),
        relative_velocity_rtn_m_s=columns[:, 6:9].copy(),
        refused=np.array([item[0] for item in refused], dtype=np.int64),
        start=start_time,
        stop=stop_time,
        threshold_m=threshold,
    )
