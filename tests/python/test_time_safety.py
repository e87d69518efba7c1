"""Time under hostile or extreme input: datetime subclasses whose hooks
return the unexpected, counts that would wrap around 64-bit or int
arithmetic, NaT without a unit, out of memory, and the module imported a
second time."""

import datetime

import numpy as np
import pytest

from vantorel.time.time import Time

UTC = datetime.UTC
PLUS_ONE_HOUR = datetime.timezone(datetime.timedelta(hours=1))


class ReplaceGivesText(datetime.datetime):
    def replace(self, *args, **kwargs):
        return "not a datetime"


class SubtractGivesText(datetime.datetime):
    def __sub__(self, other):
        return "not a datetime"


class OffsetIsInt(datetime.datetime):
    def utcoffset(self):
        return 3600


class OffsetIsTwoDays(datetime.datetime):
    def utcoffset(self):
        return datetime.timedelta(days=2)


@pytest.mark.parametrize("subclass", [ReplaceGivesText, SubtractGivesText])
def test_aware_datetime_subclass_reads_as_its_plain_datetime(subclass):
    # Leaving 2017-01-01T00:30+01:00 crosses back into the leap-second day.
    fields = (2017, 1, 1, 0, 30, 0, 250000)
    ours = Time(subclass(*fields, tzinfo=PLUS_ONE_HOUR))
    plain = Time(datetime.datetime(*fields, tzinfo=PLUS_ONE_HOUR))
    assert ours.isot[0] == "2016-12-31T23:30:00.250"
    np.testing.assert_array_equal(ours.jd1, plain.jd1)
    np.testing.assert_array_equal(ours.jd2, plain.jd2)


@pytest.mark.parametrize(
    ("subclass", "error", "pattern"),
    [
        (OffsetIsInt, TypeError, r"utcoffset\(\) returned int, not a datetime.timedelta"),
        (OffsetIsTwoDays, ValueError, "not strictly between -24 h and 24 h"),
    ],
)
def test_utc_offset_hook_returning_the_unexpected_is_refused(subclass, error, pattern):
    with pytest.raises(error, match=pattern) as caught:
        Time([datetime.datetime(2020, 1, 1), subclass(2020, 1, 1, tzinfo=UTC)])
    assert "index 1" in str(caught.value)


# 7 * WEEKS_TO_ONE_DAY == 1 modulo 2**64: a day count that wraps to one day.
WEEKS_TO_ONE_DAY = 0x6DB6DB6DB6DB6DB7


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(np.array([2**32 + 56], "datetime64[Y]"), id="year-beyond-int"),
        pytest.param(np.array([-(2**32) - 56], "datetime64[Y]"), id="year-before-int"),
        pytest.param(np.array([2**62], "datetime64[D]"), id="days-near-int64-limit"),
        pytest.param(np.array([WEEKS_TO_ONE_DAY], "datetime64[W]"), id="weeks-wrapping-days"),
        pytest.param(np.array([-WEEKS_TO_ONE_DAY], "datetime64[W]"), id="weeks-wrapping-back"),
        # NumPy's own conversion to the base unit wraps these to 1970-01-01.
        pytest.param(np.array([2**62], "datetime64[4D]"), id="multiple-of-days-wrapping"),
        pytest.param(np.array([2**61], "datetime64[8W]"), id="multiple-of-weeks-wrapping"),
        pytest.param(np.array([2**60], "datetime64[16Y]"), id="multiple-of-years"),
    ],
)
def test_datetime64_beyond_the_calendar_is_refused(value):
    with pytest.raises(ValueError, match="index 0 .* outside the range of the calendar"):
        Time(value)


@pytest.mark.parametrize(
    "value",
    [
        pytest.param(np.array(["200000-03-01"], "datetime64[D]"), id="year-200000"),
        pytest.param(np.array([2_000_000_000 - 1970], "datetime64[Y]"), id="year-2e9"),
    ],
)
def test_datetime64_far_but_inside_the_calendar_is_read(value):
    days = value.astype("datetime64[D]").astype(np.int64)[0]
    time = Time(value, scale="tt")
    assert time.jd1[0] + time.jd2[0] == 2440587.5 + days


@pytest.mark.parametrize("scale", ["utc", "tt"])
@pytest.mark.parametrize(
    "durations",
    [
        np.array([1, WEEKS_TO_ONE_DAY], "timedelta64[W]"),
        np.array([1, -WEEKS_TO_ONE_DAY], "timedelta64[W]"),
        np.array([1, 2**62], "timedelta64[4D]"),
        np.array([1, 2**62], "timedelta64[48h]"),
    ],
    ids=["weeks", "weeks-back", "multiple-of-days", "multiple-of-hours"],
)
def test_durations_whose_day_count_wraps_are_refused(scale, durations):
    start = Time(["2000-01-01", "2000-01-02"], scale=scale)
    with pytest.raises(ValueError, match="index 1 .* outside the range of the calendar"):
        start + durations


@pytest.mark.parametrize(
    ("make", "pattern"),
    [
        (lambda: Time(np.datetime64("NaT")), "time value NaT at index 0 is not an instant"),
        (
            lambda: Time(np.array(["2000-01-01", "NaT"], "datetime64")),
            "time value NaT at index 1 is not an instant",
        ),
        (lambda: Time("2000-01-01") + np.timedelta64("NaT"), "duration NaT at index 0"),
    ],
)
def test_not_a_time_without_a_unit_gives_the_nat_message(make, pattern):
    with pytest.raises(ValueError, match=pattern):
        make()


MEMORY_LIMITED = r"""
import json, resource
import numpy as np
from vantorel.time.time import Time

time = Time(2451545.0 + np.arange(4_000_000) / 86400.0, format="jd")

def address_space_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()

limit = address_space_bytes() + 16 * 2**20
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    time.{attribute}
    outcome = "returned"
except MemoryError:
    outcome = "MemoryError"
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(json.dumps(outcome))
"""


@pytest.mark.address_space_limit
@pytest.mark.parametrize("attribute", ["unix", "isot", "datetime64"])
def test_out_of_memory_in_a_getter_raises_memory_error(run_python, attribute):
    # Each of these first builds 64 MB or more of C++ vectors for 4e6 instants.
    result = run_python(MEMORY_LIMITED.format(attribute=attribute))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.json() == "MemoryError"


IMPORTED_AGAIN = r"""
import datetime, json, sys
import numpy as np
from vantorel.time.time import Time
from vantorel.propagators.analytical.sgp4.sgp4imp import propagate_tle
from vantorel.propagators.analytical.sgp4.tle import TLE

tle = TLE(
    "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
    "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
)
time = Time(["2026-12-21T12:00:00", "2026-12-21T13:00:00"])
r_before, v_before = propagate_tle(time, tle)

del sys.modules["vantorel.time.time"]
import vantorel.time.time as again

r_after, v_after = propagate_tle(time, tle)
later = time + datetime.timedelta(seconds=1)
fresh = again.Time("2026-12-21T12:00:00")
print(json.dumps({
    "new_type": again.Time is not Time,
    "same_state": bool((r_after == r_before).all() and (v_after == v_before).all()),
    "shifted": later.isot.tolist(),
    "equal_to_itself": (time == time).tolist(),
    "copied_by_new_type": again.Time(time).isot.tolist(),
    "compared_across_types": (fresh == time).tolist(),
    "elapsed_s": ((time - fresh) / np.timedelta64(1, "s")).tolist(),
}))
"""


def test_importing_the_module_again_leaves_time_and_the_propagator_working(run_python):
    result = run_python(IMPORTED_AGAIN)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.json() == {
        "new_type": True,
        "same_state": True,
        "shifted": ["2026-12-21T12:00:01.000", "2026-12-21T13:00:01.000"],
        "equal_to_itself": [True, True],
        "copied_by_new_type": ["2026-12-21T12:00:00.000", "2026-12-21T13:00:00.000"],
        "compared_across_types": [True, False],
        "elapsed_s": [0.0, 3600.0],
    }


WRAPPED_EMPTY = r"""
import json
import numpy as np
from vantorel.time.time import Time

time = Time(["2000-01-01", "2000-01-02", "2000-01-03"])
original = np.empty
wrappers = {{
    "fewer": lambda count, dtype=None: original(count - 2, dtype),
    "more": lambda count, dtype=None: original(count + 1, dtype),
    "narrower": lambda count, dtype=None: original(count, "u1"),
}}
np.empty = wrappers["{wrapper}"]
try:
    {call}
    outcome = "returned"
except ValueError as error:
    outcome = str(error)
np.empty = original
print(json.dumps(outcome))
"""


CALLS_AND_DTYPES = [
    ("time.jd", "float64"),
    ("time.unix", "float64"),
    ("time.datetime64", "int64"),
    ("time == time", "bool"),
    ("time - time", "int64"),
]


@pytest.mark.parametrize(
    ("call", "dtype", "wrapper"),
    [
        (call, dtype, wrapper)
        for call, dtype in CALLS_AND_DTYPES
        for wrapper in ("fewer", "more", "narrower")
        # No item is narrower than a bool's one byte.
        if (dtype, wrapper) != ("bool", "narrower")
    ],
)
def test_an_array_from_a_wrapped_numpy_empty_of_the_wrong_size_is_refused(
    run_python, call, dtype, wrapper
):
    # A profiler or array library may wrap numpy.empty; what it gives back is
    # checked before anything is written into it.
    result = run_python(WRAPPED_EMPTY.format(wrapper=wrapper, call=call))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.json().startswith(f"numpy.empty(3, dtype={dtype}) gave ")


def test_positions_from_a_wrapped_numpy_arange_are_checked(run_python):
    result = run_python(
        """
        import json
        import numpy as np
        from vantorel.time.time import Time

        time = Time(["2000-01-01", "2000-01-02"])
        original = np.arange
        np.arange = lambda count: original(count + 1000)
        try:
            time[[0, 1000]]
            outcome = "returned"
        except IndexError as error:
            outcome = str(error)
        np.arange = original
        print(json.dumps(outcome))
        """
    )
    assert result.json() == "Time index out of range"


@pytest.mark.parametrize("format", ["isot", "datetime"])
def test_what_a_wrapped_numpy_asarray_gives_is_checked(run_python, format):
    result = run_python(
        f"""
        import datetime, json
        import numpy as np
        from vantorel.time.time import Time

        class NotAnArray:
            ndim = 1
            def reshape(self, count):
                return self
            def tolist(self):
                return "2000-01-01"

        np.asarray = lambda value, dtype=None: NotAnArray()
        try:
            Time(["2000-01-01"], format="{format}")
            outcome = "returned"
        except TypeError as error:
            outcome = str(error)
        print(json.dumps(outcome))
        """
    )
    assert result.json() == "tolist() of NotAnArray gave str, not a list"
