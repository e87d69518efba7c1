"""How the driver reads `time.utc.jd`: strides, empty and None instants,
lengths that differ from `time.size`, and the buffers it refuses, with the
exact errors.

The package's Time always hands out a fresh contiguous float64 array, so
these cases run in a fresh interpreter with a stand-in Time (a Python class of Time's instance size whose `utc.jd` is
whatever the test gives it) and the package's TLE. All cases run in one
subprocess; each test checks its own case.
"""

import math

import pytest

SCRIPT = r"""
import array, json, sys
import numpy as np
import sgp4imp_stand_ins as stand_ins

Time = stand_ins.install_time()
sgp4imp = stand_ins.import_sgp4imp()
from vantorel.propagators.analytical.sgp4 import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE

tle = TLE("1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
          "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760")
# Julian date of the element set's epoch (2026, day 355.51782528), to pick
# instants near it.
EPOCH = 2461396.01782528
BASE = EPOCH + np.arange(5) * 0.1

MARKER = -123.0

class MarkingNumpy:
    # The module global numpy with an empty() that fills its allocations
    # with a marker, so that rows the driver did not write show.
    float64 = np.float64
    asarray = staticmethod(np.asarray)
    def __init__(self):
        self.allocations = []
    def empty(self, **kwargs):
        result = np.full(kwargs["shape"], MARKER, dtype=kwargs["dtype"])
        self.allocations.append(result)
        return result

def strided():
    larger = np.zeros(10)
    larger[::2] = BASE
    return larger[::2]

def read_only():
    jd = BASE.copy()
    jd.flags.writeable = False
    return jd

class SizeCounter(Time):
    # A subclass of Time that counts the reads of size and utc.
    reads = {"size": 0, "utc": 0}
    @property
    def size(self):
        SizeCounter.reads["size"] += 1
        return 5
    @property
    def utc(self):
        SizeCounter.reads["utc"] += 1
        return stand_ins.Utc(BASE.copy())

class NoUtc(Time):
    @property
    def utc(self):
        raise AttributeError("no utc here")

CASES = {
    "contiguous": lambda: Time(BASE.copy()),
    "strided": lambda: Time(strided()),
    "negative stride": lambda: Time(BASE[::-1]),
    "array.array of doubles": lambda: Time(array.array("d", BASE)),
    "subclass of Time": lambda: SizeCounter(None),
    "empty": lambda: Time(np.empty(0)),
    "None, size 0": lambda: Time(None),
    "None, size 2": lambda: Time(None, size=2),
    "longer than size": lambda: Time(BASE.copy(), size=3),
    "shorter than size": lambda: Time(BASE[:2].copy(), size=3),
    "read-only array": lambda: Time(read_only()),
    "bytes": lambda: Time(b"12345678", size=1),
    "list": lambda: Time(list(BASE)),
    "two dimensions": lambda: Time(BASE.reshape(5, 1).copy()),
    "zero dimensions": lambda: Time(np.array(EPOCH), size=1),
    "float32": lambda: Time(BASE.astype(np.float32)),
    "int64": lambda: Time(BASE.astype(np.int64)),
    "complex128": lambda: Time(BASE.astype(np.complex128)),
    "big-endian float64": lambda: Time(BASE.astype(">f8")),
    "utc raises": lambda: NoUtc(BASE.copy()),
    "negative size": lambda: Time(BASE.copy(), size=-1),
    "size not an integer": lambda: Time(BASE.copy(), size=2.5),
}
# Cases whose error comes from numpy.empty itself: run with the real NumPy.
REAL_NUMPY = {"negative size", "size not an integer"}

results = {}
for name, make_time in CASES.items():
    marking = MarkingNumpy()
    sgp4imp.numpy = np if name in REAL_NUMPY else marking
    time = make_time()
    jd = time.utc.jd if not isinstance(time, (SizeCounter, NoUtc)) else None
    SizeCounter.reads.update(size=0, utc=0)
    outcome = {}
    try:
        r, v = propagate_tle(time, tle)
        outcome["r"] = r.tolist()
        outcome["v"] = v.tolist()
        outcome["shape"] = [list(r.shape), list(v.shape)]
    except Exception as error:
        outcome["error"] = type(error).__name__
        outcome["message"] = str(error)
        tb = error.__traceback__
        names = []
        while tb is not None:
            names.append(tb.tb_frame.f_code.co_name)
            tb = tb.tb_next
        outcome["traceback"] = names
        outcome["rows written"] = int(sum(np.any(a != MARKER, axis=1).sum() for a in marking.allocations))
    outcome["reads"] = dict(SizeCounter.reads)
    # References: repeated calls leave the jd object's count unchanged.
    if jd is not None:
        before = sys.getrefcount(jd)
        for _ in range(50):
            try:
                propagate_tle(time, tle)
            except Exception:
                pass
        outcome["reference change"] = sys.getrefcount(jd) - before
    results[name] = outcome
sgp4imp.numpy = np
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def cases(run_python):
    return run_python(SCRIPT).json()


PROPAGATE_TLE = "vantorel.propagators.analytical.sgp4.sgp4imp.propagate_tle"
DRIVER = "vantorel.propagators.analytical.sgp4.sgp4imp.c_propagate_TLE"


def rows_equal(a, b):
    assert len(a) == len(b)
    for row_a, row_b in zip(a, b):
        assert row_a == row_b


@pytest.mark.parametrize(
    "name, order",
    [
        ("strided", slice(None)),
        ("array.array of doubles", slice(None)),
        ("subclass of Time", slice(None)),
        ("negative stride", slice(None, None, -1)),
    ],
)
def test_any_strided_double_buffer_is_read(cases, name, order):
    expected = cases["contiguous"]
    assert "error" not in cases[name], cases[name]
    rows_equal(cases[name]["r"], expected["r"][order])
    rows_equal(cases[name]["v"], expected["v"][order])


def test_contiguous_rows_are_states(cases):
    for row in cases["contiguous"]["r"] + cases["contiguous"]["v"]:
        assert all(math.isfinite(x) for x in row)
    assert cases["contiguous"]["reference change"] == 0


def test_size_read_for_each_array_and_utc_once(cases):
    assert cases["subclass of Time"]["reads"] == {"size": 2, "utc": 1}


@pytest.mark.parametrize("name", ["empty", "None, size 0"])
def test_no_instants_give_empty_arrays(cases, name):
    assert cases[name]["shape"] == [[0, 3], [0, 3]]


ERRORS = [
    ("None, size 2", "ValueError", "time.utc.jd holds 0 instants but time.size is 2"),
    ("longer than size", "ValueError", "time.utc.jd holds 5 instants but time.size is 3"),
    ("shorter than size", "ValueError", "time.utc.jd holds 2 instants but time.size is 3"),
    ("read-only array", "ValueError", "buffer source array is read-only"),
    ("bytes", "BufferError", "Object is not writable."),
    ("list", "TypeError", "a bytes-like object is required, not 'list'"),
    ("two dimensions", "ValueError", "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ("zero dimensions", "ValueError", "Buffer has wrong number of dimensions (expected 1, got 0)"),
    ("float32", "ValueError", "Buffer dtype mismatch, expected 'double' but got 'float'"),
    ("int64", "ValueError", "Buffer dtype mismatch, expected 'double' but got 'long'"),
    (
        "complex128",
        "ValueError",
        "Buffer dtype mismatch, expected 'double' but got 'complex double'",
    ),
    (
        "big-endian float64",
        "ValueError",
        "Big-endian buffer not supported on little-endian compiler",
    ),
    ("utc raises", "AttributeError", "no utc here"),
]

SIZE_ERRORS = [
    ("negative size", "ValueError", "negative dimensions are not allowed"),
    ("size not an integer", "TypeError", "'float' object cannot be interpreted as an integer"),
]


@pytest.mark.parametrize("name, error, message", ERRORS, ids=[e[0] for e in ERRORS])
def test_refused_instants(cases, name, error, message):
    outcome = cases[name]
    assert (outcome.get("error"), outcome.get("message")) == (error, message)
    # Outermost first: propagate_tle's entry, then the driver's (then the
    # frames of Python code the driver called, if any).
    names = outcome["traceback"]
    assert names[names.index(PROPAGATE_TLE) + 1] == DRIVER
    assert outcome["rows written"] == 0
    assert outcome.get("reference change", 0) == 0


@pytest.mark.parametrize("name, error, message", SIZE_ERRORS, ids=[e[0] for e in SIZE_ERRORS])
def test_invalid_size_fails_in_numpy_empty(cases, name, error, message):
    outcome = cases[name]
    assert (outcome.get("error"), outcome.get("message")) == (error, message)
    assert outcome["traceback"][-1] == PROPAGATE_TLE
    assert outcome.get("reference change", 0) == 0
