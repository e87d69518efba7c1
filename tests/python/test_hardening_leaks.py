"""propagate_tle keeps nothing: no reference and no memory survives a call.

A long mix of calls that succeed and calls that fail on every error path
(binding, argument types, None, mismatched lengths, an ephemeris type the
model cannot use, a scan that stops early, refused buffers, a failing
profile function) must leave the reference counts of the arguments, of
numpy and of the result types as they were, and the memory flat: Python
objects (tracemalloc), the C heap (glibc's allocator statistics) and the
resident size of the process.
"""

import ctypes
import ctypes.util
import gc
import sys
import tracemalloc
import types
import weakref

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE
from vantorel.time import Time

CALLS = 100_000

ISS1 = "1 31001U 31001A   25172.25000000  .00012345  00000-0  22211-3 0  1015"
ISS2 = "2 31001  51.6000  12.3456 0005432  45.6789 314.5678 15.50123456123454"
MOLNIYA1 = "1 31005U 85090A   26100.50000000  .00000100  00000-0  12345-3 0  1019"
MOLNIYA2 = "2 31005  63.4000 300.0000 7200000 270.0000  20.0000  2.00600000 56781"
EPHEMERIS2_1 = "1 31008U 31008A   25172.25000000  .00012345  00000-0  22211-3 2  1011"
EPHEMERIS2_2 = "2 31008  51.6000  12.3456 0005432  45.6789 314.5678 15.50123456123451"

JD = np.array([2460848.75, 2460849.0, np.nan])


def under_sanitizers():
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


class MismatchedTime(Time):
    """A Time that claims one instant more than its Julian dates hold."""

    @property
    def size(self):
        return len(JD) + 1


class ReadOnlyTime(Time):
    """A Time whose UTC Julian dates come in a read-only array."""

    read_only_jd = JD.copy()
    read_only_jd.flags.writeable = False

    @property
    def utc(self):
        return types.SimpleNamespace(jd=self.read_only_jd)


class OddJdTime(Time):
    """A Time whose UTC Julian dates are what `odd_jd` holds: integers, a
    two-dimensional array, a list."""

    odd_jd = None

    @property
    def utc(self):
        return types.SimpleNamespace(jd=self.odd_jd)


class NoInstantsTime(Time):
    """A Time whose utc.jd is None: no instants."""

    @property
    def size(self):
        return 0

    @property
    def utc(self):
        return types.SimpleNamespace(jd=None)


@pytest.fixture(scope="module")
def arguments():
    def odd_time(jd):
        time = OddJdTime(JD, format="jd")
        time.odd_jd = jd
        return time

    integer_jd = np.arange(3, dtype=np.int64)
    square_jd = np.zeros((3, 1))
    # Line 2 without its revolution number, written into the record: the
    # scan of line 2 stops before its last field.
    scan_stops = TLE(ISS1, ISS2)
    ctypes.memmove(id(scan_stops) + 94, ISS2[:63].ljust(69).encode() + b"\0", 70)
    return types.SimpleNamespace(
        scan_stops=scan_stops,
        time=Time(JD, format="jd"),
        iss=TLE(ISS1, ISS2),
        molniya=TLE(MOLNIYA1, MOLNIYA2),
        ephemeris2=TLE(EPHEMERIS2_1, EPHEMERIS2_2),
        mismatched=MismatchedTime(JD, format="jd"),
        read_only=ReadOnlyTime(JD, format="jd"),
        no_instants=NoInstantsTime(JD, format="jd"),
        integer_jd=integer_jd,
        square_jd=square_jd,
        integer_time=odd_time(integer_jd),
        square_time=odd_time(square_jd),
        list_time=odd_time([2460848.75]),
    )


class ProfileRefusal(Exception):
    pass


def refuse_driver(frame, event, arg):
    """A profile function that fails the driver's call event."""
    if event == "call" and frame.f_code.co_name == "c_propagate_TLE":
        raise ProfileRefusal


def count_event(frame, event, arg):
    pass


def profiled(function, call):
    sys.setprofile(function)
    try:
        return call()
    finally:
        sys.setprofile(None)


def call_mix(a):
    """(call, expected exception type or None) for every path of a call."""
    return [
        (lambda: propagate_tle(a.time, a.iss), None),
        (lambda: propagate_tle(a.time, a.molniya), None),
        (lambda: propagate_tle(time=a.time, tle=a.iss), None),
        (lambda: propagate_tle(a.time, tle=a.molniya), None),
        (lambda: propagate_tle(a.no_instants, a.iss), None),
        (lambda: profiled(count_event, lambda: propagate_tle(a.time, a.iss)), None),
        # Binding
        (lambda: propagate_tle(), TypeError),
        (lambda: propagate_tle(a.time), TypeError),
        (lambda: propagate_tle(a.time, a.iss, a.iss), TypeError),
        (lambda: propagate_tle(a.time, a.iss, time=a.time), TypeError),
        (lambda: propagate_tle(a.time, satellite=a.iss), TypeError),
        (lambda: propagate_tle(tle=a.iss), TypeError),
        # Argument types and None
        (lambda: propagate_tle(JD, a.iss), TypeError),
        (lambda: propagate_tle(a.time, ISS1), TypeError),
        (lambda: propagate_tle(a.iss, a.time), TypeError),
        (lambda: propagate_tle(a.time, None), TypeError),
        (lambda: propagate_tle(None, a.iss), AttributeError),
        # The driver's refusals
        (lambda: propagate_tle(a.mismatched, a.iss), ValueError),
        (lambda: propagate_tle(a.time, a.ephemeris2), ValueError),
        (lambda: propagate_tle(a.time, a.scan_stops), ValueError),
        (lambda: propagate_tle(a.read_only, a.iss), ValueError),
        (lambda: propagate_tle(a.integer_time, a.iss), ValueError),
        (lambda: propagate_tle(a.square_time, a.iss), ValueError),
        (lambda: propagate_tle(a.list_time, a.iss), TypeError),
        # A profile function that fails
        (lambda: profiled(refuse_driver, lambda: propagate_tle(a.time, a.iss)), ProfileRefusal),
    ]


def run_mix(mix, rounds):
    for _ in range(rounds):
        for call, expected in mix:
            if expected is None:
                call()
            else:
                try:
                    call()
                except expected:
                    pass
                else:
                    raise AssertionError(f"no {expected.__name__}")


def reference_counts(a):
    watched = dict(vars(a))
    watched.update(
        numpy=np,
        ndarray=np.ndarray,
        tuple=tuple,
        float64=np.float64,
        propagate_tle=propagate_tle,
        Time=Time,
        TLE=TLE,
        read_only_jd=ReadOnlyTime.read_only_jd,
    )
    return {name: sys.getrefcount(value) for name, value in watched.items()}


def c_heap_in_use():
    """Bytes handed out by glibc's allocator, or None elsewhere."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    if not hasattr(libc, "mallinfo2"):
        return None

    class MallInfo2(ctypes.Structure):
        _fields_ = [
            (name, ctypes.c_size_t)
            for name in (
                "arena",
                "ordblks",
                "smblks",
                "hblks",
                "hblkhd",
                "usmblks",
                "fsmblks",
                "uordblks",
                "fordblks",
                "keepcost",
            )
        ]

    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


def test_every_path_of_a_call_raises_what_it_should(arguments):
    for call, expected in call_mix(arguments):
        if expected is None:
            r, v = call()
            assert r.shape == v.shape and r.shape[1] == 3
        else:
            with pytest.raises(expected):
                call()


def test_results_are_owned_by_the_caller_alone(arguments):
    r, v = propagate_tle(arguments.time, arguments.iss)
    references = [weakref.ref(r), weakref.ref(v)]
    del r, v
    gc.collect()
    assert [ref() for ref in references] == [None, None]


def test_many_calls_on_every_path_keep_references_and_memory_flat(arguments):
    mix = call_mix(arguments)
    rounds = CALLS // len(mix)
    run_mix(mix, 200)  # warm caches, interned names and free lists
    gc.collect()
    counts_before = reference_counts(arguments)

    tracemalloc.start()
    run_mix(mix, 200)
    gc.collect()
    traced_before = tracemalloc.get_traced_memory()[0]
    run_mix(mix, rounds // 2)
    gc.collect()
    traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
    tracemalloc.stop()

    sanitizers = under_sanitizers()  # they keep freed memory in quarantine
    heap_before = None if sanitizers else c_heap_in_use()
    rss_before = resident_bytes()
    run_mix(mix, rounds - rounds // 2)
    gc.collect()
    heap_after = None if sanitizers else c_heap_in_use()
    rss_growth = resident_bytes() - rss_before

    assert reference_counts(arguments) == counts_before
    # A leak of one small object on any one path would add its size times
    # some 2000 calls.
    assert traced_growth < 16 * 1024, f"Python objects grew by {traced_growth} bytes"
    if heap_before is not None:
        heap_growth = heap_after - heap_before
        assert heap_growth < 64 * 1024, f"C heap grew by {heap_growth} bytes"
    if not sanitizers:
        assert rss_growth < 4 * 1024 * 1024, f"resident size grew by {rss_growth} bytes"
