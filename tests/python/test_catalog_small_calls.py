"""The common call of propagate_catalog, minutes of shape (N,) into new arrays,
which the engine serves whole (it makes the result arrays itself and declines
minutes that need a copy first): the same rows, messages and arrays as the
general route for every layout of the minutes."""

import re

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    TLE,
    Refusal,
    Status,
    catalog_engine,
    propagate_catalog,
)

SETS = [
    TLE(
        "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991",
        "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534",
    ),
    # deep space, resonant (Molniya-like)
    TLE(
        "1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
        "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002",
    ),
]
MINUTES = np.linspace(-720.0, 1440.0, 7)


def _unaligned(a):
    memory = np.zeros(a.nbytes + 1, dtype=np.uint8)[1:]
    copy = memory.view(a.dtype).reshape(a.shape)
    copy[...] = a
    return copy


def _strided(a):
    spread = np.full(2 * a.size, np.nan)
    spread[::2] = a
    return spread[::2]


def _reversed(a):
    return a[::-1].copy()[::-1]


# Each layout holds MINUTES; all but the first are declined by the engine's
# own route or never offered to it.
LAYOUTS = {
    "contiguous": lambda: MINUTES.copy(),
    "strided": lambda: _strided(MINUTES),
    "reversed view": lambda: _reversed(MINUTES),
    "unaligned": lambda: _unaligned(MINUTES),
    "big-endian": lambda: MINUTES.astype(">f8"),
    "float32 of the same values": lambda: MINUTES.astype(np.float32),
    "per set": lambda: np.tile(MINUTES, (len(SETS), 1)),
}


def _bits(arrays):
    return [a.tobytes() for a in arrays]


@pytest.mark.parametrize("precision", ["exact", "fast"])
@pytest.mark.parametrize("make", LAYOUTS.values(), ids=LAYOUTS.keys())
def test_every_layout_of_the_minutes_gives_the_same_rows(make, precision):
    minutes = make()
    expected = propagate_catalog(MINUTES.copy(), SETS, threads=1, precision=precision)
    for threads in (None, 1):
        got = propagate_catalog(minutes, SETS, threads=threads, precision=precision)
        assert _bits(got) == _bits(expected)
    # The general route, taken with an out= of the same arrays, agrees too.
    out = tuple(np.empty_like(a) for a in expected)
    propagate_catalog(minutes, SETS, out=out, precision=precision)
    assert _bits(out) == _bits(expected)


def test_new_arrays_are_fresh_separate_and_serve_as_out():
    first = propagate_catalog(MINUTES, SETS)
    second = propagate_catalog(MINUTES, SETS)
    for a, b in zip(first, second):
        assert a.base is None and a.flags.c_contiguous and a.flags.writeable
        assert not np.shares_memory(a, b)
    r, v, status = first
    assert not np.may_share_memory(r, v) and not np.may_share_memory(v, status)
    assert r.shape == v.shape == (2, 7, 3) and status.shape == (2, 7)
    # Arrays of one call are a later call's out (refused if they overlapped).
    r.fill(np.nan)
    returned = propagate_catalog(MINUTES, SETS, out=first)
    assert all(a is b for a, b in zip(returned, first))
    assert _bits(first) == _bits(second)


class _Empty:
    """A wrapper over numpy.empty that counts its calls, optionally making an
    array of a shape that does not fit."""

    def __init__(self, real, shape=None):
        self.real, self.shape, self.calls = real, shape, 0

    def __call__(self, shape, *args, **kwargs):
        self.calls += 1
        return self.real(self.shape or shape, *args, **kwargs)


def test_a_wrapper_over_numpy_empty_is_called_and_checked(monkeypatch):
    expected = propagate_catalog(MINUTES, SETS)
    counting = _Empty(np.empty)
    monkeypatch.setattr(np, "empty", counting)
    assert _bits(propagate_catalog(MINUTES, SETS)) == _bits(expected)
    assert counting.calls == 3
    monkeypatch.setattr(np, "empty", _Empty(counting.real, shape=(1, 7, 3)))
    with pytest.raises(ValueError, match=re.escape("r must be a C-contiguous, aligned float64")):
        propagate_catalog(MINUTES, SETS)


# (call, error, message): the same message whichever route the minutes take.
MISTAKES = {
    "threads 0": (lambda t: propagate_catalog(t, SETS, threads=0), ValueError, "threads"),
    "threads not an int": (lambda t: propagate_catalog(t, SETS, threads=1.5), TypeError, "float"),
    "unknown precision": (
        lambda t: propagate_catalog(t, SETS, precision="quick"),
        ValueError,
        "'quick'",
    ),
    "progress not callable": (lambda t: propagate_catalog(t, SETS, progress=5), TypeError, "int"),
    "not an element set": (
        lambda t: propagate_catalog(t, [SETS[0], "ISS"]),
        TypeError,
        "element_sets[1] is not an element set (TLE or OMM): got str",
    ),
    "refused not a list": (
        lambda t: propagate_catalog(t, SETS, refused=()),
        TypeError,
        "refused must be a list",
    ),
}


@pytest.mark.parametrize("call, error, message", MISTAKES.values(), ids=MISTAKES.keys())
def test_mistakes_read_the_same_on_either_route(call, error, message):
    raised = []
    for make in (LAYOUTS["contiguous"], LAYOUTS["strided"]):
        with pytest.raises(error, match=re.escape(message)) as info:
            call(make())
        raised.append(str(info.value))
    assert raised[0] == raised[1]


def test_the_engine_declines_minutes_that_need_a_copy_having_done_nothing():
    # Declined before the sets are read: a bad item raises nothing there.
    for make in (LAYOUTS["strided"], LAYOUTS["unaligned"], LAYOUTS["reversed view"]):
        made = catalog_engine.propagate_new(make(), [SETS[0], 42], 0, None, False, "exact", None)
        assert made is NotImplemented
    r, v, status = catalog_engine.propagate_new(MINUTES, SETS, 1, None, False, "exact", None)
    assert _bits((r, v, status)) == _bits(propagate_catalog(MINUTES, SETS))
    with pytest.raises(TypeError, match=re.escape("takes 7 positional arguments (6 given)")):
        catalog_engine.propagate_new(MINUTES, SETS, 1, None, False, "exact")
    with pytest.raises(TypeError, match="refusals must be a list or None"):
        catalog_engine.propagate_new(MINUTES, SETS, 1, None, False, "exact", ())


# Ephemeris type 2: refused by the engine, accepted by TLE's reader.
REFUSED = TLE(
    "1 99105U 26001A   26355.50000000  .00000000  00000-0  00000-0 2  9991",
    "2 99105  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    11",
)


@pytest.mark.parametrize("make", [LAYOUTS["contiguous"], LAYOUTS["strided"]])
def test_refusals_are_appended_after_what_the_list_holds(make):
    refused = ["kept"]
    status = propagate_catalog(make(), [SETS[0], REFUSED], refused=refused)[2]
    assert refused[0] == "kept" and len(refused) == 2
    assert refused[1].index == 1 and refused[1].reason == Refusal.EPHEMERIS_TYPE
    assert (status[1] == Status.NOT_INITIALISED).all() and (status[0] == Status.OK).all()
