"""What the public entry points share: parameters renamed or made keyword-only
(the old spelling accepted for one release, with a DeprecationWarning naming
the new one), and one text for each mistake that callers of different entry
points can make with the arguments they have in common.

Nothing here imports the rest of the package, so that the propagator, the
frames and the readers can all use it.
"""

from __future__ import annotations

import datetime
import functools
import inspect
import operator
import sys
import warnings
from collections.abc import Callable, Iterable
from typing import Any, ParamSpec, TypeVar

import numpy as np

__all__ = [
    "RELEASE_OF_REMOVAL",
    "TIME_FIX",
    "checked_progress",
    "dates_described",
    "element_set_sequence",
    "keyword_only",
    "not_an_element_set",
    "renamed",
    "take_renamed",
    "thread_count",
    "time_type_error",
    "warn_deprecated",
]

P = ParamSpec("P")
R = TypeVar("R")

#: When the old spellings go (see CHANGELOG.md).
RELEASE_OF_REMOVAL = "the next release"


def _outside_the_package() -> int:
    """The stack level, as warnings.warn counts it from its caller here, of
    the first frame that is not the package's: the line that made the call,
    however many of the package's wrappers lie between."""
    frame = sys._getframe(1)
    level = 1
    while frame.f_back is not None:
        module = frame.f_globals.get("__name__", "")
        if module != "vantorel" and not module.startswith("vantorel."):
            break
        frame = frame.f_back
        level += 1
    return level


def warn_deprecated(message: str) -> None:
    """A DeprecationWarning pointing at the caller's line (the first line
    outside the package)."""
    warnings.warn(
        f"{message}; the old form goes in {RELEASE_OF_REMOVAL}",
        DeprecationWarning,
        stacklevel=_outside_the_package(),
    )


def renamed(**old_to_new: str) -> Callable[[Callable[P, R]], Callable[P, R]]:
    """Accepts each old keyword name for the new one, with a warning.

    ``@renamed(sets="element_sets")`` on ``f(time, element_sets)``: a call
    ``f(t, sets=x)`` warns "f(): the parameter 'sets' is now 'element_sets'"
    and runs as ``f(t, element_sets=x)``; giving both is a TypeError.
    """

    old_names = frozenset(old_to_new)

    def decorate(function: Callable[P, R]) -> Callable[P, R]:
        name = function.__name__

        @functools.wraps(function)
        def accepting_old_names(*args: P.args, **kwargs: P.kwargs) -> R:
            # (Without an old name a small call skips the renaming's work.)
            if not kwargs:
                return function(*args)
            if old_names.isdisjoint(kwargs):
                return function(*args, **kwargs)
            take_renamed(name, kwargs, old_to_new)
            return function(*args, **kwargs)

        return accepting_old_names

    return decorate


def take_renamed(name: str, kwargs: dict[str, Any], old_to_new: dict[str, str]) -> None:
    """Moves the old keyword names in `kwargs` to their new names, warning
    for each; both given is a TypeError."""
    for old, new in old_to_new.items():
        if old in kwargs:
            if new in kwargs:
                raise TypeError(f"{name}() got both '{new}' and its old name '{old}'")
            warn_deprecated(f"{name}(): the parameter '{old}' is now '{new}'")
            kwargs[new] = kwargs.pop(old)


def keyword_only(*names: str) -> Callable[[Callable[P, R]], Callable[P, R]]:
    """Accepts, with a warning, the options `names` given positionally after
    the positional parameters, where earlier releases took them so.

    ``@keyword_only("format")`` on ``f(data, *, format)``: ``f(x, "kvn")``
    warns "f(): give format by keyword (format=...)" and runs as
    ``f(x, format="kvn")``.
    """

    def decorate(function: Callable[P, R]) -> Callable[P, R]:
        name = function.__name__
        positional = sum(
            parameter.kind
            in (inspect.Parameter.POSITIONAL_ONLY, inspect.Parameter.POSITIONAL_OR_KEYWORD)
            for parameter in inspect.signature(function).parameters.values()
        )

        @functools.wraps(function)
        def accepting_positional_options(*args: P.args, **kwargs: P.kwargs) -> R:
            extra = args[positional:]
            if extra and len(extra) <= len(names):
                given = names[: len(extra)]
                for option in given:
                    if option in kwargs:
                        raise TypeError(f"{name}() got multiple values for argument '{option}'")
                warn_deprecated(
                    f"{name}(): give {', '.join(given)} by keyword "
                    f"({', '.join(f'{option}=...' for option in given)})"
                )
                kwargs.update(zip(given, extra))
                args = args[:positional]  # type: ignore[assignment]
            return function(*args, **kwargs)

        return accepting_positional_options

    return decorate


# ---------------------------------------------------------------------------
# One text per mistake


def thread_count(threads: Any) -> int:
    """A `threads` argument other than None as a count of at least 1."""
    if isinstance(threads, bool):
        raise TypeError("threads must be an int or None, got bool")
    try:
        count = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int or None, got {type(threads).__name__}") from None
    if count < 1:
        raise ValueError(f"threads must be at least 1, got {count}")
    return count


def checked_progress(progress: Any) -> Any:
    """A `progress` argument: None or a callable."""
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, got {type(progress).__name__}")
    return progress


def element_set_sequence(element_sets: Any) -> list[Any] | tuple[Any, ...]:
    """An `element_sets` argument as a list or tuple (any other iterable read
    into a list); text, bytes and single objects refused. The items are
    checked where they are read (the message names ``element_sets[i]``)."""
    if isinstance(element_sets, list | tuple):
        return element_sets
    if isinstance(element_sets, str | bytes) or not isinstance(element_sets, Iterable):
        raise TypeError(
            f"element_sets must be a sequence of element sets, got {type(element_sets).__name__}"
        )
    return list(element_sets)


def not_an_element_set(name: str, value: Any) -> TypeError:
    """The error for an argument (or item, e.g. "element_sets[3]") that
    should be an element set and is not; the catalogue's extension module
    raises the same text for the items it reads."""
    return TypeError(f"{name} is not an element set (TLE or OMM): got {type(value).__name__}")


TIME_FIX = "wrap them in a Time: vantorel.Time(values) reads them as UTC instants"


def dates_described(time: Any) -> str | None:
    """What the instants are when `time` holds dates (datetime64, datetime,
    text, pandas timestamps) rather than a Time; None otherwise."""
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


def time_type_error(time: Any, accepted: str, name: str = "time") -> TypeError:
    """The error for a `time` argument of a type the entry point does not
    take: "time must be <accepted>, got <what>", ending with how to make a
    Time where `time` holds dates."""
    dates = dates_described(time)
    if dates is not None:
        return TypeError(f"{name} must be {accepted}, got {dates}: {TIME_FIX}")
    got = type(time).__name__
    if isinstance(time, np.ndarray):
        got = f"an array of {time.dtype}"
    return TypeError(f"{name} must be {accepted}, got {got}")
