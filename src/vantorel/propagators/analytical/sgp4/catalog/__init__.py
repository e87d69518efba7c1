"""Whole catalogues: many element sets over many instants, on every core.

``propagate_catalog(time, element_sets)`` propagates S element sets to N instants and
returns positions (m) and velocities (m/s) of shape (S, N, 3) in the
true-equator, mean-equinox frame (TEME) with a status byte per set and
instant (``Status``). ``propagate(time, element_set)`` does the same for one set.

The rows are the same bits whatever the number of threads: each set gets
one record, initialised once and carried across its instants in array order,
as ``propagate_tle`` does. A ``Time`` is read to its full resolution: the
minutes since each set's epoch come from both parts of its UTC dates and of
the record's epoch, exactly (``propagate_tle`` reads one double per instant,
about 40 us apart, so its rows differ by up to the distance covered in
50 us). The
work is split over worker threads by blocks of sets while the calling thread
waits with the interpreter lock released, answering Ctrl-C and calling
``progress``.
"""

from __future__ import annotations

import enum
import sys
from collections.abc import Callable, Iterable
from typing import Any, Literal, NamedTuple, overload

import numpy as np
import numpy.typing as npt

from vantorel._conventions import (
    checked_progress,
    element_set_sequence,
    renamed,
    thread_count,
    time_type_error,
)
from vantorel._threads import core_count
from vantorel.time.time import Time

from .. import catalog_engine
from .time_inputs import ACCEPTED, accepted_time

__all__ = ["ELEMENTS", "Refusal", "RefusedSet", "Status", "propagate", "propagate_catalog"]

#: The seven mean elements that ``derivatives=True`` differentiates by, in the
#: order of the last axis of ``jacobian``, named and in the units of an OMM:
#: mean motion (rev/day), eccentricity, inclination, right ascension of the
#: ascending node, argument of pericentre, mean anomaly (deg) and B* (1/earth
#: radii).
ELEMENTS = (
    "mean_motion",
    "eccentricity",
    "inclination",
    "ra_of_asc_node",
    "arg_of_pericenter",
    "mean_anomaly",
    "bstar",
)


class Status(enum.IntEnum):
    """What happened at one instant of one element set (one byte per instant).

    ``OK`` and ``DECAYED`` rows hold a state (a decayed satellite keeps the
    state the model computed, below the Earth's surface); every other row is
    NaN. Codes 1 to 4 and 6 are the model's own.
    """

    #: A state was computed.
    OK = 0
    #: The mean eccentricity is out of range (>= 1 or < -0.001).
    MEAN_ELEMENTS = 1
    #: The mean motion is not positive.
    MEAN_MOTION = 2
    #: Deep space: the eccentricity with the lunar-solar periodics is outside [0, 1].
    PERTURBED_ECCENTRICITY = 3
    #: The semi-latus rectum is negative.
    SEMI_LATUS_RECTUM = 4
    #: The satellite is below one Earth radius (its state is kept).
    DECAYED = 6
    #: The instant is not finite (a masked instant included) or more than 1e9
    #: minutes from the epoch: the model's own code 7 (time out of range).
    TIME_OUT_OF_RANGE = 7
    #: The earlier name of TIME_OUT_OF_RANGE, kept for existing code.
    NO_PLACE_IN_TIME = 7
    #: The element set could not be initialised: its ephemeris type is not 0,
    #: a line stops short, or its epoch day is out of range.
    NOT_INITIALISED = 8


class Refusal(enum.IntEnum):
    """Why an element set could not be initialised (its rows get
    ``Status.NOT_INITIALISED``)."""

    #: Its ephemeris type is not 0.
    EPHEMERIS_TYPE = 1
    #: Line 1 stops before its last field.
    LINE1_INCOMPLETE = 2
    #: Line 2 stops before its last field.
    LINE2_INCOMPLETE = 3
    #: Its epoch day is not finite or too large for a calendar date.
    EPOCH_DAY = 4


class RefusedSet(NamedTuple):
    """An element set that could not be initialised: its index among the
    sets, why, and the message ``propagate_tle`` raises for it (e.g.
    "Element set 25544 cannot be propagated: its ephemeris type is 2, not 0")."""

    index: int
    reason: Refusal
    message: str


FloatArray = npt.NDArray[np.float64]
StatusArray = npt.NDArray[np.uint8]
Progress = Callable[[int, int], Any]


def _astropy_time_type() -> type | None:
    module = sys.modules.get("astropy.time")
    return getattr(module, "Time", None) if module is not None else None


def _minutes_of(time: Any) -> Any:
    """Minutes since the epoch as a plain array: an astropy Quantity of a
    time unit converted by its unit (a Quantity of another kind refused), and
    the masked items of a masked array NaN (status TIME_OUT_OF_RANGE)."""
    units = sys.modules.get("astropy.units")
    quantity = getattr(units, "Quantity", None) if units is not None else None
    if quantity is not None and isinstance(time, quantity):
        if time.unit.physical_type != "time":
            raise TypeError(
                f"time offsets must be minutes or a Quantity of a time unit, "
                f"got a Quantity in {time.unit}"
            )
        return np.asarray(time.to_value(units.min))
    if isinstance(time, np.ma.MaskedArray) and time.dtype.kind == "f":
        return np.ma.filled(time.astype(np.float64), np.nan)
    return time


def _read_instants(
    time: Any, set_count: int, single: bool, accept: bool = False
) -> tuple[FloatArray, bool]:
    """The instants as the engine takes them: (values, are Julian dates);
    with `accept`, what accepted_time takes besides (float minutes it returns
    as they are, so the common case below needs no call of it)."""
    if (
        type(time) is np.ndarray
        and time.ndim == 1
        and ((dtype := time.dtype) is _FLOAT64 or dtype == _FLOAT64)
        and (flags := time.flags).c_contiguous
        and flags.aligned
    ):
        return time, False  # the common case, first: minutes as the engine takes them
    if accept:
        time = accepted_time(time)
    time = _minutes_of(time)
    astropy_time = _astropy_time_type()
    if astropy_time is not None and isinstance(time, astropy_time):
        if time.ndim > 1:
            raise ValueError(f"time must be one-dimensional, got a Time of shape {time.shape}")
        time = Time(time)
    if isinstance(time, Time):
        if time.ndim != 1:
            raise ValueError(f"time must be one-dimensional, got a Time of shape {time.shape}")
        # Both parts of the UTC dates: the engine counts the minutes since
        # each set's two-part epoch from them exactly (rounded once).
        utc = time.utc
        return np.stack([utc.jd1, utc.jd2]).astype(np.float64, order="C"), True
    if isinstance(time, np.ndarray) and time.dtype.kind == "f":
        if time.ndim == 1 or (not single and time.ndim == 2 and time.shape[0] == set_count):
            # C order and aligned: a copy of minutes at an odd address.
            return np.require(time, dtype=np.float64, requirements="CA"), False
        wanted = "(N,)" if single else f"(N,) or (S, N) with S = {set_count} sets"
        raise ValueError(
            f"minutes since the epoch must have shape {wanted}, got shape {time.shape}"
        )
    raise time_type_error(time, ACCEPTED)


def _element_sets(sets: Any) -> list[Any] | tuple[Any, ...]:
    # A list or tuple as it is (the common case, and the cheapest check).
    if type(sets) is list or type(sets) is tuple:
        return sets  # type: ignore[no-any-return]
    return element_set_sequence(sets)


def _thread_count(threads: Any) -> int:
    if threads is None:
        return core_count()
    return thread_count(threads)


_given_thread_count = thread_count


def _check_precision(precision: Any) -> str:
    if not isinstance(precision, str) or precision not in catalog_engine.precisions:
        choices = " or ".join(repr(p) for p in catalog_engine.precisions)
        raise ValueError(f"precision must be {choices}, got {precision!r}")
    return precision


_FLOAT64 = np.dtype(np.float64)
_NDARRAY = np.ndarray
_propagate_new = catalog_engine.propagate_new
_UINT8 = np.dtype(np.uint8)
_PRECISIONS = frozenset(catalog_engine.precisions)

_OUT_FIELDS = (
    ("r", np.dtype(np.float64), (3,)),
    ("v", np.dtype(np.float64), (3,)),
    ("status", np.dtype(np.uint8), ()),
    ("jacobian", np.dtype(np.float64), (6, len(ELEMENTS))),
)


def _check_out(
    out: Any, set_count: int, n: int, instants: FloatArray, derivatives: bool
) -> tuple[Any, ...]:
    """The caller's result arrays, each checked before anything is written."""
    count = 4 if derivatives else 3
    if not isinstance(out, tuple | list) or len(out) != count:
        if derivatives:
            raise TypeError("out must be a tuple of four arrays (r, v, status, jacobian)")
        raise TypeError("out must be a tuple of three arrays (r, v, status)")
    for (name, dtype, trailing), array in zip(_OUT_FIELDS, out):
        shape = (set_count, n, *trailing)
        if not isinstance(array, np.ndarray):
            raise ValueError(f"out {name} must be a numpy array, got {type(array).__name__}")
        if array.dtype != dtype:
            raise ValueError(f"out {name} must have dtype {dtype}, got {array.dtype}")
        if array.shape != shape:
            raise ValueError(f"out {name} must have shape {shape}, got {array.shape}")
        if not array.flags.c_contiguous:
            raise ValueError(f"out {name} must be C-contiguous")
        if not array.flags.aligned:
            raise ValueError(f"out {name} must be aligned")
        if not array.flags.writeable:
            raise ValueError(f"out {name} must be writable")
    names = [name for name, _, _ in _OUT_FIELDS]
    for i in range(count):
        if out[i].size and np.may_share_memory(out[i], instants):
            raise ValueError(f"out {names[i]} overlaps the instants")
        for j in range(i + 1, count):
            if out[i].size and out[j].size and np.may_share_memory(out[i], out[j]):
                raise ValueError(f"out {names[i]} and {names[j]} overlap")
    return tuple(out)


def _run(
    time: Any,
    sets: Any,
    threads: Any,
    out: Any,
    progress: Progress | None,
    precision: Any,
    single: bool,
    derivatives: bool = False,
    refused: list[RefusedSet] | None = None,
    first_index: int = 0,
) -> tuple[Any, ...]:
    """The call under propagate_catalog and propagate; `first_index` is the
    index of sets[0] in the catalogue a caller split (as messages name an
    item by it)."""
    if refused is not None and not isinstance(refused, list):
        raise TypeError(f"refused must be a list or None, got {type(refused).__name__}")
    # A list or tuple as it is (the common case, and the cheapest check).
    if type(sets) is not list and type(sets) is not tuple:
        sets = element_set_sequence(sets)
    # The common small call first: minutes of shape (N,) into new arrays,
    # made by the engine, which also checks the layout of the minutes (and
    # declines those that need a copy). The checks run in the order below.
    if (
        out is None
        and derivatives is False
        and type(time) is _NDARRAY
        and time.dtype is _FLOAT64
        and time.ndim == 1
    ):
        thread_count = 0 if threads is None else _given_thread_count(threads)
        if type(precision) is not str or precision not in _PRECISIONS:
            precision = _check_precision(precision)
        if progress is not None:
            checked_progress(progress)
        if refused is None:
            made = _propagate_new(time, sets, thread_count, progress, single, precision, None)
            if made is not NotImplemented:
                return made  # type: ignore[no-any-return]
        else:
            refusals: list[tuple[int, int, str]] = []
            made = _propagate_new(time, sets, thread_count, progress, single, precision, refusals)
            if made is not NotImplemented:
                _extend_refused(refused, refusals)
                return made  # type: ignore[no-any-return]
    set_count = len(sets)
    instants, julian_dates = _read_instants(time, set_count, single, accept=True)
    # 0: every core this process may run on, counted by the engine.
    thread_count = 0 if threads is None else _given_thread_count(threads)
    if type(precision) is not str or precision not in _PRECISIONS:
        precision = _check_precision(precision)
    if progress is not None:
        checked_progress(progress)
    if not isinstance(derivatives, bool):
        raise TypeError(f"derivatives must be True or False, got {type(derivatives).__name__}")
    n = instants.shape[-1]
    arrays: tuple[Any, ...]
    if out is None:
        # Written out rather than looped over _OUT_FIELDS: for a small call
        # the allocations are a good part of its time.
        rows = (set_count, n, 3)
        arrays = (np.empty(rows, _FLOAT64), np.empty(rows, _FLOAT64), np.empty(rows[:2], _UINT8))
        if derivatives:
            arrays += (np.empty((set_count, n, 6, len(ELEMENTS)), _FLOAT64),)
    else:
        arrays = _check_out(out, set_count, n, instants, derivatives)
    r, v, status = arrays[:3]
    jacobian = arrays[3] if derivatives else None
    refusals = catalog_engine.propagate_into(
        instants,
        julian_dates,
        sets,
        r,
        v,
        status,
        thread_count,
        progress,
        single,
        precision,
        jacobian,
        first_index,
    )
    if refused is not None:
        _extend_refused(refused, refusals)
    return arrays


def _extend_refused(refused: list[RefusedSet], refusals: list[tuple[int, int, str]]) -> None:
    refused.extend(
        RefusedSet(index, Refusal(reason), message) for index, reason, message in refusals
    )


@overload
def propagate_catalog(
    time: Any,
    element_sets: Iterable[Any],
    *,
    threads: int | None = ...,
    out: tuple[FloatArray, FloatArray, StatusArray] | None = ...,
    progress: Progress | None = ...,
    precision: str = ...,
    derivatives: Literal[False] = ...,
    refused: list[RefusedSet] | None = ...,
) -> tuple[FloatArray, FloatArray, StatusArray]: ...


@overload
def propagate_catalog(
    time: Any,
    element_sets: Iterable[Any],
    *,
    threads: int | None = ...,
    out: tuple[FloatArray, FloatArray, StatusArray, FloatArray] | None = ...,
    progress: Progress | None = ...,
    precision: str = ...,
    derivatives: Literal[True],
    refused: list[RefusedSet] | None = ...,
) -> tuple[FloatArray, FloatArray, StatusArray, FloatArray]: ...


@renamed(sets="element_sets")
def propagate_catalog(
    time: Any,
    element_sets: Iterable[Any],
    *,
    threads: int | None = None,
    out: tuple[Any, ...] | None = None,
    progress: Progress | None = None,
    precision: str = "exact",
    derivatives: bool = False,
    refused: list[RefusedSet] | None = None,
) -> tuple[Any, ...]:
    """Propagates every element set of a catalogue to every instant.

    Parameters
    ----------
    time
        A ``Time`` of N instants shared by every set (an astropy ``Time`` is
        converted exactly with ``vantorel.time.time.Time``; its masked
        instants get status 7), or minutes since each set's own epoch: a
        float array (masked items get status 7) or an astropy ``Quantity``
        of a time unit, shape (N,) for the same offsets for every set, or
        (S, N).
    element_sets
        A sequence of S element sets, ``TLE`` and ``OMM`` mixed freely, e.g.
        what ``TLE.from_file`` or ``OMM.from_file`` returns (``sets`` before,
        accepted with a DeprecationWarning).
    threads
        Threads at most, the calling thread among them: None for every core
        this process may run on (``os.sched_getaffinity``), 1 to work in the
        calling thread. Small calls use fewer, as waking workers would cost
        more than they give; the workers are the process's pool, kept from
        one call to the next. The results are bit-identical for any value.
    out
        Optional ``(r, v, status)`` to write into instead of new arrays: C
        contiguous, aligned, writable, float64 (S, N, 3), float64 (S, N, 3) and uint8
        (S, N), not overlapping; a ``numpy.memmap`` serves results larger than
        memory. These arrays are returned.
    progress
        Optional callable ``progress(sets_done, sets_total)``, called from the
        calling thread at most about ten times a second and once at the end.
        An exception it raises stops the run and propagates.
    precision
        ``"exact"``: the model's formulas in their stated order. ``"fast"``:
        sets evaluated side by side in vector registers, within 1 um and
        1 nm/s of exact over +-30 days and with the same statuses;
        ``catalog_engine.fast_path`` names the path it takes here (``"exact"``
        where no vector path was built or the processor has none).
        With ``derivatives=True`` the exact evaluation runs whatever this
        says (the fast path has no derivatives).
    derivatives
        True to return a fourth array, ``jacobian``, the partial derivatives
        of the states by the seven mean elements of each set (see
        ``ELEMENTS``), computed by the model's own formulas in forward mode
        (through initialisation, Kepler's equation and the resonance
        integrator). ``out`` then takes four arrays, the fourth float64
        (S, N, 6, 7). The states are bit-identical to those without.
    refused
        Optional list to which a ``RefusedSet(index, reason, message)`` is
        appended for each set that could not be initialised (its rows have
        status 8), in index order: why (``Refusal``) and the message
        ``propagate_tle`` raises for it. With a time of no instants only the
        sets are initialised, a cheap check of a whole catalogue.

    Returns
    -------
    r, v, status
        Positions (m) and velocities (m/s), float64 (S, N, 3), TEME; status
        uint8 (S, N), see ``Status``. Rows of status 1 to 4, 7 and 8 are NaN.
        One bad set never fails the whole call.
    jacobian
        Only with ``derivatives=True``: float64 (S, N, 6, 7),
        ``jacobian[s, i, j, k]`` = d(x, y, z in m, vx, vy, vz in m/s)[j] /
        d ``ELEMENTS[k]`` in OMM units (rev/day, 1, deg, deg, deg, deg,
        1/earth radii). NaN where the state is NaN. The model is not smooth
        everywhere: see the derivatives guide for its switches.

    Raises
    ------
    TypeError
        ``time`` is neither a ``Time`` nor a float array, or a ``Quantity``
        not of time; an item of ``element_sets``
        is not an element set (named by its index); ``threads`` is not an int;
        ``refused`` is not a list.
    ValueError
        A Time that is not one-dimensional, minutes of the wrong shape,
        ``threads`` < 1, an unknown precision, or an ``out`` array that does not
        fit (named). Nothing is written then.
    KeyboardInterrupt
        Ctrl-C stops the run within a few hundredths of a second; every worker
        has stopped when it is raised, and ``out`` arrays are partly written.

    Notes
    -----
    Memory: S x N x 49 bytes for the three results (and 336 more for the
    jacobian). The interpreter lock is released while the workers run, so
    other Python threads go on.
    """
    # (Positional: keywords cost a small call a tenth of a microsecond.)
    return _run(time, element_sets, threads, out, progress, precision, False, derivatives, refused)


@overload
def propagate(
    time: Any, element_set: Any, *, precision: str = ..., derivatives: Literal[False] = ...
) -> tuple[FloatArray, FloatArray, StatusArray]: ...


@overload
def propagate(
    time: Any, element_set: Any, *, precision: str = ..., derivatives: Literal[True]
) -> tuple[FloatArray, FloatArray, StatusArray, FloatArray]: ...


@renamed(set="element_set")
def propagate(
    time: Any, element_set: Any, *, precision: str = "exact", derivatives: bool = False
) -> tuple[Any, ...]:
    """Propagates one element set to every instant, with a status per instant.

    ``time`` is a ``Time`` (or astropy ``Time``) of N instants or a float array
    of N minutes since the set's epoch; ``element_set`` one element set
    (``TLE`` or ``OMM``; ``set`` before, accepted with a DeprecationWarning).
    Returns positions (m) and velocities (m/s) of shape (N, 3), TEME, and a
    uint8 ``Status`` per instant of shape (N,): the rows that
    ``propagate_catalog(time, [element_set])`` gives. Unlike ``propagate_tle`` an
    element set that cannot be initialised gives ``Status.NOT_INITIALISED``
    rows of NaN instead of an exception. Runs in the calling thread with the
    interpreter lock released. ``derivatives=True`` adds a fourth array, the
    jacobian (N, 6, 7) by ``ELEMENTS`` (see ``propagate_catalog``; exact path).
    """
    arrays = _run(
        time, [element_set], 1, None, None, precision, single=True, derivatives=derivatives
    )
    return tuple(array[0] for array in arrays)
