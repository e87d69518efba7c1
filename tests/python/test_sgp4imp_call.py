"""propagate_tle as a Python callable: argument binding and type checks with
their messages, the function object's attributes, the module globals it
looks up at call time, profile events and reference counts."""

import builtins
import copy
import inspect
import pickle
import profile
import pstats
import re
import sys
import traceback
import types

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import propagate_tle, sgp4imp
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time.time import Time

ISS_LINE1 = "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967"
ISS_LINE2 = "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"

TRACEBACK_NAME = "vantorel.propagators.analytical.sgp4.sgp4imp.propagate_tle"


@pytest.fixture(scope="module")
def tle():
    return TLE(ISS_LINE1, ISS_LINE2)


@pytest.fixture(scope="module")
def time(tle):
    return Time(tle.epoch.jd[0] + np.array([0.0, 0.25, 0.5]), format="jd")


def count_message(given):
    return f"propagate_tle() takes exactly 2 positional arguments ({given} given)"


# ---------------------------------------------------------------------------
# Binding

BINDING_ERRORS = [
    ("one positional", lambda t, x: propagate_tle(t), count_message(1)),
    ("three positional", lambda t, x: propagate_tle(t, x, x), count_message(3)),
    ("no positional", lambda t, x: propagate_tle(), count_message(0)),
    (
        "three positional with a keyword",
        lambda t, x: propagate_tle(t, x, x, tle=x),
        count_message(3),
    ),
    ("only tle by keyword: time unfilled", lambda t, x: propagate_tle(tle=x), count_message(0)),
    ("only time by keyword: tle unfilled", lambda t, x: propagate_tle(time=t), count_message(1)),
    (
        "time twice",
        lambda t, x: propagate_tle(t, time=t),
        "propagate_tle() got multiple values for keyword argument 'time'",
    ),
    (
        "tle twice",
        lambda t, x: propagate_tle(t, x, tle=x),
        "propagate_tle() got multiple values for keyword argument 'tle'",
    ),
    (
        "unknown keyword",
        lambda t, x: propagate_tle(t, x, step=1),
        "propagate_tle() got an unexpected keyword argument 'step'",
    ),
    (
        "unknown keyword before the missing check",
        lambda t, x: propagate_tle(time=t, frame=1),
        "propagate_tle() got an unexpected keyword argument 'frame'",
    ),
]


@pytest.mark.parametrize(
    "call, message", [c[1:] for c in BINDING_ERRORS], ids=[c[0] for c in BINDING_ERRORS]
)
def test_binding_errors(call, message, time, tle):
    with pytest.raises(TypeError) as raised:
        call(time, tle)
    assert str(raised.value) == message
    names = [frame.name for frame in traceback.extract_tb(raised.tb)]
    assert names[-1] == TRACEBACK_NAME


class Keyword(str):
    """A str subclass: keyword names that only compare equal."""


BINDINGS = [
    ("positional", lambda t, x: propagate_tle(t, x)),
    ("keywords in order", lambda t, x: propagate_tle(time=t, tle=x)),
    ("keywords reversed", lambda t, x: propagate_tle(tle=x, time=t)),
    ("time positional, tle keyword", lambda t, x: propagate_tle(t, tle=x)),
    (
        "keywords not interned",
        lambda t, x: propagate_tle(**{"".join(["ti", "me"]): t, "".join(["t", "le"]): x}),
    ),
    (
        "keywords of a str subclass",
        lambda t, x: propagate_tle(**{Keyword("time"): t, Keyword("tle"): x}),
    ),
]


@pytest.mark.parametrize("call", [b[1] for b in BINDINGS], ids=[b[0] for b in BINDINGS])
def test_bindings_agree(call, time, tle):
    expected = propagate_tle(time, tle)
    r, v = call(time, tle)
    np.testing.assert_array_equal(r, expected[0])
    np.testing.assert_array_equal(v, expected[1])


def vectorcall(function, args, kwnames):
    """Calls `function` through the fast-call protocol with an arbitrary
    keyword-name tuple, which Python syntax cannot produce."""
    import ctypes

    call = ctypes.pythonapi.PyObject_Vectorcall
    call.restype = ctypes.py_object
    call.argtypes = [
        ctypes.py_object,
        ctypes.POINTER(ctypes.py_object),
        ctypes.c_size_t,
        ctypes.py_object,
    ]
    values = (ctypes.py_object * len(args))(*args)
    positional = len(args) - len(kwnames)
    return call(function, values, positional, kwnames)


def test_keyword_names_must_be_strings(time, tle):
    with pytest.raises(TypeError, match=r"^propagate_tle\(\) keywords must be strings$"):
        vectorcall(propagate_tle, [time, tle], (1,))


def test_keyword_comparison_error_propagates(time, tle):
    class Unequal(str):
        def __eq__(self, other):
            raise LookupError("no comparison")

        __hash__ = str.__hash__

    with pytest.raises(LookupError, match="no comparison"):
        propagate_tle(**{Unequal("time"): time, "tle": tle})


# ---------------------------------------------------------------------------
# Type checks

TYPE_ERRORS = [
    (
        "list as time",
        lambda t, x: ([], x),
        "Argument 'time' has incorrect type (expected vantorel.time.time.Time, got list)",
    ),
    (
        "array as time",
        lambda t, x: (np.zeros(3), x),
        "Argument 'time' has incorrect type (expected vantorel.time.time.Time, got numpy.ndarray)",
    ),
    (
        "TLE as time",
        lambda t, x: (x, x),
        "Argument 'time' has incorrect type (expected vantorel.time.time.Time, "
        "got vantorel.propagators.analytical.sgp4.tle.TLE)",
    ),
    (
        "text as tle",
        lambda t, x: (t, ISS_LINE1),
        "Argument 'tle' has incorrect type (expected vantorel.propagators.analytical.sgp4.tle.TLE, got str)",
    ),
    (
        "time checked before tle",
        lambda t, x: ([], []),
        "Argument 'time' has incorrect type (expected vantorel.time.time.Time, got list)",
    ),
    ("None as tle", lambda t, x: (t, None), "Argument 'tle' must not be None"),
    ("both None: tle refused first", lambda t, x: (None, None), "Argument 'tle' must not be None"),
]


@pytest.mark.parametrize(
    "arguments, message", [c[1:] for c in TYPE_ERRORS], ids=[c[0] for c in TYPE_ERRORS]
)
def test_type_errors(arguments, message, time, tle):
    with pytest.raises(TypeError) as raised:
        propagate_tle(*arguments(time, tle))
    assert str(raised.value) == message
    assert traceback.extract_tb(raised.tb)[-1].name == TRACEBACK_NAME


def test_time_none_fails_at_the_size_lookup(tle):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'size'"):
        propagate_tle(None, tle)


# ---------------------------------------------------------------------------
# The function object and the module


def test_function_attributes():
    assert propagate_tle.__name__ == "propagate_tle"
    assert propagate_tle.__qualname__ == "propagate_tle"
    assert propagate_tle.__module__ == "vantorel.propagators.analytical.sgp4.sgp4imp"
    assert propagate_tle.__doc__ == "propagate_tle(Time time, TLE tle) -> tuple[ndarray[double], 2]"
    assert propagate_tle.__annotations__ == {"return": "tuple[ndarray[double], 2]"}
    assert propagate_tle.__globals__ is sgp4imp.__dict__
    code = propagate_tle.__code__
    assert isinstance(code, types.CodeType)
    assert code.co_name == "propagate_tle"
    assert code.co_argcount == 2
    assert code.co_varnames == ("time", "tle", "r", "v")
    assert str(inspect.signature(propagate_tle)) == "(time, tle) -> 'tuple[ndarray[double], 2]'"


def test_function_pickles_and_copies_by_reference():
    # As for Python functions, so that e.g. multiprocessing can hand it on.
    assert pickle.loads(pickle.dumps(propagate_tle)) is propagate_tle
    assert copy.deepcopy(propagate_tle) is propagate_tle


def test_module_dictionary():
    assert sgp4imp.numpy is np
    assert sgp4imp.__builtins__ is builtins
    assert sgp4imp.__test__ == {}
    assert sgp4imp.propagate_tle is propagate_tle
    # The driver is internal.
    assert not hasattr(sgp4imp, "c_propagate_TLE")


class RecordingNumpy:
    """Stands in for the module global `numpy`: records the calls of `empty`
    and fills each allocation with a marker so that unwritten rows show."""

    MARKER = -123.0

    def __init__(self):
        self.float64 = np.float64
        self.asarray = np.asarray
        self.allocations = []
        self.calls = []

    def empty(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        array = np.full(kwargs["shape"], self.MARKER, dtype=kwargs["dtype"])
        self.allocations.append(array)
        return array


def test_numpy_empty_called_with_keywords(monkeypatch, time, tle):
    fake = RecordingNumpy()
    monkeypatch.setattr(sgp4imp, "numpy", fake)
    r, v = propagate_tle(time, tle)
    assert fake.calls == [((), {"shape": (3, 3), "dtype": np.float64})] * 2
    assert not np.any(r == fake.MARKER) and not np.any(v == fake.MARKER)
    # The results view the two allocations.
    assert np.shares_memory(r, fake.allocations[0])
    assert np.shares_memory(v, fake.allocations[1])


class ReshapingNumpy(RecordingNumpy):
    """numpy whose `empty` hands out a view of another shape, as a wrapping
    library might: `view(block)` of a marker-filled block of `block_shape`,
    where block_shape is the asked shape with `extra` added. The block shows
    any write outside the view."""

    def __init__(self, extra, view):
        super().__init__()
        self.extra = extra
        self.view = view

    def empty(self, *args, **kwargs):
        rows, columns = kwargs["shape"]
        block = np.full((rows + self.extra[0], columns + self.extra[1]), self.MARKER)
        self.allocations.append(block)
        return self.view(block)


RESHAPED_RESULTS = {
    # (block growth, view of the block, shape numpy.empty returns)
    "two columns": ((0, 0), lambda b: b[:, :2], (3, 2)),
    "four columns": ((0, 1), lambda b: b, (3, 4)),
    "one row more": ((1, 0), lambda b: b, (4, 3)),
    "one row fewer": ((0, 0), lambda b: b[:2], (2, 3)),
    "no rows": ((0, 0), lambda b: b[:0], (0, 3)),
}


class LaidOutNumpy(RecordingNumpy):
    """numpy whose `empty` hands out arrays of the asked shape in another
    memory layout: `view(block)` of a marker-filled block of twice the rows,
    so that a write outside the view shows in the block."""

    def __init__(self, view):
        super().__init__()
        self.view = view

    def empty(self, *args, **kwargs):
        rows, columns = kwargs["shape"]
        block = np.full((2 * rows, columns), self.MARKER)
        self.allocations.append(block)
        return self.view(block, rows)


RESULT_LAYOUTS = {
    "column order": lambda b, n: b.reshape(-1)[: 3 * n].reshape((n, 3), order="F"),
    "every other row": lambda b, n: b[::2],
    "rows reversed": lambda b, n: b[n - 1 :: -1],
    "columns reversed": lambda b, n: b[:n, ::-1],
}

# A near-Earth set and a resonant one (its integrator carried from instant to
# instant); 515 instants end in a run shorter than a pack.
LAYOUT_SETS = {
    "near Earth": (ISS_LINE1, ISS_LINE2),
    "resonant": (
        "1 90005U 26005C   26354.12345678  .00000050  00000-0  00000-0 0  4027",
        "2 90005  63.4000 300.0000 7200000 270.0000  10.0000  2.00637000  8883",
    ),
}


@pytest.mark.parametrize("layout", RESULT_LAYOUTS.values(), ids=RESULT_LAYOUTS.keys())
@pytest.mark.parametrize("lines", LAYOUT_SETS.values(), ids=LAYOUT_SETS.keys())
@pytest.mark.parametrize("count", [1, 515])
def test_results_in_any_memory_layout_hold_the_same_bits(monkeypatch, layout, lines, count):
    tle = TLE(*lines)
    time = Time(tle.epoch.jd[0] + np.linspace(-0.3, 9.0, count), format="jd")
    expected = propagate_tle(time, tle)
    fake = LaidOutNumpy(layout)
    monkeypatch.setattr(sgp4imp, "numpy", fake)
    results = propagate_tle(time, tle)
    for result, wanted, block in zip(results, expected, fake.allocations):
        assert np.shares_memory(result, block)
        assert result.tobytes() == wanted.tobytes()
        # Nothing written outside the view.
        assert np.count_nonzero(block != fake.MARKER) == 3 * count


@pytest.mark.parametrize(
    "extra, view, shape", RESHAPED_RESULTS.values(), ids=RESHAPED_RESULTS.keys()
)
def test_result_arrays_other_than_size_by_3_are_refused_unwritten(
    monkeypatch, time, tle, extra, view, shape
):
    fake = ReshapingNumpy(extra, view)
    monkeypatch.setattr(sgp4imp, "numpy", fake)
    message = f"numpy.empty(shape=(3, 3)) returned an array of shape {shape}"
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$") as raised:
        propagate_tle(time, tle)
    assert traceback.extract_tb(raised.tb)[-1].name == TRACEBACK_NAME
    for block in fake.allocations:
        assert np.all(block == fake.MARKER)


def test_tle_none_refused_before_any_allocation(monkeypatch, time):
    fake = RecordingNumpy()
    monkeypatch.setattr(sgp4imp, "numpy", fake)
    with pytest.raises(TypeError, match="Argument 'tle' must not be None"):
        propagate_tle(time, None)
    assert fake.calls == []


def test_numpy_looked_up_in_globals_then_builtins(monkeypatch, time, tle):
    monkeypatch.delattr(sgp4imp, "numpy")
    with pytest.raises(NameError, match=r"^name 'numpy' is not defined$") as raised:
        propagate_tle(time, tle)
    assert traceback.extract_tb(raised.tb)[-1].name == TRACEBACK_NAME
    fake = RecordingNumpy()
    monkeypatch.setattr(builtins, "numpy", fake, raising=False)
    propagate_tle(time, tle)
    assert len(fake.calls) == 2


# ---------------------------------------------------------------------------
# Profile events


def profiled(call):
    events = []

    def profile(frame, event, argument):
        events.append((event, frame.f_code.co_name, argument))

    sys.setprofile(profile)
    try:
        call()
    except Exception:
        pass
    finally:
        sys.setprofile(None)
    # Drop the events of this helper's own calls.
    return [e for e in events if e[1] in ("propagate_tle", "c_propagate_TLE")]


def test_profile_events_of_a_call(time, tle):
    results = []
    events = profiled(lambda: results.append(propagate_tle(time, tle)))
    assert [(event, name) for event, name, _ in events] == [
        ("call", "propagate_tle"),
        ("call", "c_propagate_TLE"),
        ("return", "c_propagate_TLE"),
        ("return", "propagate_tle"),
    ]
    assert events[2][2] is None
    assert events[3][2] is results[0]


def test_profile_frames_are_linked_to_their_callers(time, tle):
    frames = {}

    def profile(frame, event, argument):
        if event == "call":
            frames.setdefault(frame.f_code.co_name, frame)

    def caller():
        return propagate_tle(time, tle)

    sys.setprofile(profile)
    try:
        caller()
    finally:
        sys.setprofile(None)
    assert frames["propagate_tle"].f_back is frames["caller"]
    assert frames["c_propagate_TLE"].f_back is frames["propagate_tle"]


def test_standard_library_profiler_follows_the_calls(time, tle):
    # profile.Profile checks each frame's f_back against the frame it saw
    # called before ("Bad call" otherwise).
    profiler = profile.Profile()
    r, _ = profiler.runcall(propagate_tle, time, tle)
    assert r.shape == (3, 3)
    calls = {name: counts[1] for (_, _, name), counts in pstats.Stats(profiler).stats.items()}
    assert calls["propagate_tle"] == 1 and calls["c_propagate_TLE"] == 1


class TimeWithPythonSize(Time):
    """A Time whose size is Python code, run in the middle of the call."""

    @property
    def size(self):
        return super().size


def test_profile_frames_are_an_interpreted_functions(time, tle):
    # A line number (an int: a profile function may format it with %d), and
    # Python code run inside the call has the innermost profile frame as its
    # f_back, as a function called from an interpreted one would.
    lines = []
    frames = {}

    def profile_function(frame, event, argument):
        lines.append("%s %s:%d" % (event, frame.f_code.co_name, frame.f_lineno))
        if event == "call":
            frames.setdefault(frame.f_code.co_name, frame)

    subclass_time = TimeWithPythonSize(time)
    sys.setprofile(profile_function)
    try:
        propagate_tle(subclass_time, tle)
    finally:
        sys.setprofile(None)
    assert any(line.startswith("call propagate_tle:") for line in lines)
    for name in ("propagate_tle", "c_propagate_TLE"):
        assert frames[name].f_lineno == frames[name].f_code.co_firstlineno
    assert frames["size"].f_back in (frames["propagate_tle"], frames["c_propagate_TLE"])
    # The standard library's profiler checks every f_back ("Bad call").
    profiler = profile.Profile()
    r, _ = profiler.runcall(propagate_tle, subclass_time, tle)
    assert r.shape == (3, 3)
    calls = {name: counts[1] for (_, _, name), counts in pstats.Stats(profiler).stats.items()}
    assert calls["propagate_tle"] == 1 and calls["size"] >= 1
    # After the call the thread's frames are the caller's again.
    assert sys._getframe().f_code.co_name == "test_profile_frames_are_an_interpreted_functions"


def test_profile_events_of_a_failing_call(time):
    events = profiled(lambda: propagate_tle(time, None))
    assert [(event, name, argument) for event, name, argument in events] == [
        ("call", "propagate_tle", None),
        ("return", "propagate_tle", None),
    ]


def test_no_profile_events_from_inside_a_profile_function(time, tle):
    events = []
    inner_results = []

    def profile(frame, event, argument):
        events.append((event, frame.f_code.co_name))
        if event == "call" and frame.f_code.co_name == "outer":
            inner_results.append(propagate_tle(time, tle))

    def outer():
        pass

    sys.setprofile(profile)
    try:
        outer()
    finally:
        sys.setprofile(None)
    assert len(inner_results) == 1
    assert not any(name in ("propagate_tle", "c_propagate_TLE") for _, name in events)


def test_profile_function_error_on_call_fails_the_call(time, tle):
    def profile(frame, event, argument):
        if frame.f_code.co_name == "propagate_tle":
            raise KeyboardInterrupt("stop")

    sys.setprofile(profile)
    try:
        with pytest.raises(KeyboardInterrupt, match="stop"):
            propagate_tle(time, tle)
    finally:
        sys.setprofile(None)


# ---------------------------------------------------------------------------
# References


def test_no_references_leak(time, tle):
    before = (
        sys.getrefcount(time),
        sys.getrefcount(tle),
        sys.getrefcount(propagate_tle),
        sys.getrefcount(None),
    )
    for _ in range(200):
        propagate_tle(time, tle)
        for arguments in [(time, None), ([], tle), (time,)]:
            try:
                propagate_tle(*arguments)
            except TypeError:
                pass
    del arguments  # holds the last argument tuple
    after = (
        sys.getrefcount(time),
        sys.getrefcount(tle),
        sys.getrefcount(propagate_tle),
        sys.getrefcount(None),
    )
    assert after[:3] == before[:3]
    # None is shared by everything; a leak per call would show as hundreds.
    assert abs(after[3] - before[3]) < 50


def test_results_hold_no_hidden_references(time, tle):
    r, v = propagate_tle(time, tle)
    # The caller's name and getrefcount's argument: nothing else holds them.
    assert sys.getrefcount(r) == 2
    assert sys.getrefcount(v) == 2
