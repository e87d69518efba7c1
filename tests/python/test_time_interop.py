"""Time beside the rest of scientific Python: astropy Times read exactly,
differences of Times as NumPy durations, Times joined into one, and a clear
refusal to become a NumPy array."""

import numpy as np
import pytest

from vantorel.time.time import Time

astropy_time = pytest.importorskip("astropy.time")
AstropyTime = astropy_time.Time

pytestmark = [
    pytest.mark.filterwarnings("ignore::astropy.utils.exceptions.AstropyWarning"),
    pytest.mark.filterwarnings("ignore::erfa.ErfaWarning"),
]

TEXTS = ["2016-12-31T23:59:60.250", "2000-01-01T12:00:00.000", "1999-12-31T23:59:59.999"]


@pytest.mark.parametrize("scale", ["utc", "tai", "tt"])
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda scale: getattr(AstropyTime(TEXTS, scale="utc"), scale), id="array"),
        pytest.param(
            lambda scale: AstropyTime(2451545.0, 1e-9 / 86400, format="jd", scale=scale),
            id="scalar-with-a-nanosecond",
        ),
        pytest.param(
            lambda scale: AstropyTime(60000.0 + np.arange(3) / 7, format="mjd", scale=scale),
            id="mjd-sevenths",
        ),
    ],
)
def test_astropy_time_is_read_with_its_own_parts_and_scale(make, scale):
    theirs = make(scale)
    ours = Time(theirs)
    assert ours.scale == scale
    np.testing.assert_array_equal(ours.jd1, np.ravel(theirs.jd1))
    np.testing.assert_array_equal(ours.jd2, np.ravel(theirs.jd2))


def test_astropy_time_keeps_its_format_where_time_has_it():
    assert Time(AstropyTime(TEXTS)).isot.tolist() == TEXTS
    assert Time(AstropyTime(TEXTS)).format == "isot"
    assert Time(AstropyTime(TEXTS).utc, format="unix").format == "unix"
    assert Time(AstropyTime(58000.5, format="mjd")).format == "mjd"
    assert Time(AstropyTime(2025.5, format="decimalyear")).format == "jd"


def test_astropy_time_converted_to_a_scale_asked_for():
    theirs = AstropyTime(TEXTS, scale="utc")
    ours = Time(theirs, scale="tt")
    np.testing.assert_array_equal(ours.jd1, Time(TEXTS).tt.jd1)
    np.testing.assert_array_equal(ours.jd2, Time(TEXTS).tt.jd2)


class ShortSecondPart(AstropyTime):
    @property
    def jd2(self):
        return np.zeros(1)


@pytest.mark.parametrize(
    ("theirs", "error", "pattern"),
    [
        (AstropyTime("2020-01-01", scale="tdb"), ValueError, "scale 'tdb'.*t.tai or t.tt"),
        (ShortSecondPart(["2020-01-01"] * 3), ValueError, "jd1 and jd2 differ in length"),
        (AstropyTime("2020-01-01", scale="ut1"), ValueError, "scale 'ut1'"),
        (AstropyTime([["2020-01-01"]]), ValueError, "one-dimensional.*2 dimensions"),
    ],
)
def test_astropy_time_that_cannot_be_read_exactly_is_refused(theirs, error, pattern):
    with pytest.raises(error, match=pattern):
        Time(theirs)
    with pytest.raises(ValueError, match="val2 is not accepted"):
        Time(AstropyTime("2020-01-01"), 0.5)


def nanoseconds(durations):
    assert durations.dtype == np.dtype("timedelta64[ns]")
    return durations.astype(np.int64).tolist()


@pytest.mark.parametrize(
    ("later", "earlier", "expected_ns"),
    [
        # A leap second lies between: two SI seconds.
        (Time("2017-01-01T00:00:00"), Time("2016-12-31T23:59:59"), [2_000_000_000]),
        (Time("2016-12-31T23:59:60.5"), Time("2016-12-31T23:59:60"), [500_000_000]),
        # The same instant in two scales.
        (Time("2020-01-01T00:00:00").tt, Time("2020-01-01T00:00:00"), [0]),
        (Time("2020-01-01T00:01:09.184", scale="tt"), Time("2020-01-01T00:00:00"), [0]),
        # One nanosecond survives beside a large day number.
        (
            Time(2451545.0, 1e-9 / 86400, format="jd", scale="tt"),
            Time(2451545.0, format="jd", scale="tt"),
            [1],
        ),
        # One against several, and back.
        (
            Time("2000-01-01T00:00:00", scale="tai"),
            Time(["1999-12-31T23:59:59", "2000-01-01T00:00:01"], scale="tai"),
            [1_000_000_000, -1_000_000_000],
        ),
        # A hundred and fifty years, to the nanosecond.
        (
            Time("2100-01-01T00:00:00.000000001", scale="tt"),
            Time("1950-01-01", scale="tt"),
            [
                (np.datetime64("2100-01-01", "ns") - np.datetime64("1950-01-01", "ns")).astype(
                    np.int64
                )
                + 1
            ],
        ),
    ],
)
def test_difference_of_times_is_the_si_time_in_nanoseconds(later, earlier, expected_ns):
    assert nanoseconds(later - earlier) == expected_ns
    assert nanoseconds(earlier - later) == [-value for value in expected_ns]


def test_difference_matches_astropy_and_adds_back():
    later = Time(TEXTS)
    earlier = Time("1990-06-30T12:34:56.789")
    elapsed = later - earlier
    theirs = (AstropyTime(TEXTS) - AstropyTime("1990-06-30T12:34:56.789")).to_value("s")
    np.testing.assert_allclose(elapsed / np.timedelta64(1, "s"), theirs, rtol=0, atol=1e-6)
    assert nanoseconds((earlier + elapsed) - later) == [0, 0, 0]


def test_difference_of_an_instant_that_is_not_finite_is_nat():
    elapsed = Time([2451545.0, np.nan], format="jd") - Time(2451544.0, format="jd")
    assert elapsed[0] == np.timedelta64(86400, "s")
    assert np.isnat(elapsed[1])


@pytest.mark.parametrize(
    ("later", "earlier", "pattern"),
    [
        (
            Time("2300-01-01", scale="tt"),
            Time("2000-01-01", scale="tt"),
            "index 0 is beyond.*292 years",
        ),
        (Time(["2000-01-01"] * 3), Time(["2000-01-01"] * 2), "size 2 from one of 3"),
    ],
)
def test_difference_that_has_no_duration_is_refused(later, earlier, pattern):
    with pytest.raises(ValueError, match=pattern):
        later - earlier


class Sub(Time):
    pass


def test_times_join_in_order_in_the_first_ones_scale_and_format():
    first = Time(["2016-12-31T23:59:60.5", "2000-01-01"], scale="utc")
    second = Time(2451545.0, format="jd", scale="tt")
    for joined in (Time.concatenate([first, second]), Time([first, second]), Time((first, second))):
        assert (joined.scale, joined.format, joined.size) == ("utc", "isot", 3)
        np.testing.assert_array_equal(joined.jd1, np.concatenate([first.jd1, second.utc.jd1]))
        np.testing.assert_array_equal(joined.jd2, np.concatenate([first.jd2, second.utc.jd2]))
    in_tt = Time([first, second], scale="tt", format="jd")
    assert (in_tt.scale, in_tt.format) == ("tt", "jd")
    np.testing.assert_array_equal(in_tt.jd2, np.concatenate([first.tt.jd2, second.jd2]))
    assert type(Sub.concatenate([first, second])) is Sub
    assert Time.concatenate([first[:0], second[:0]]).size == 0


@pytest.mark.parametrize(
    ("call", "error", "pattern"),
    [
        (lambda: Time.concatenate([]), ValueError, "at least one Time"),
        (lambda: Time.concatenate(5), TypeError, "needs a sequence of Times"),
        (
            lambda: Time.concatenate([Time("2000-01-01"), "2000-01-02"]),
            TypeError,
            "item 1 .* is str",
        ),
        (lambda: Time([Time("2000-01-01"), 2451545.0]), TypeError, "item 1 .* is float"),
        (lambda: Time([Time("2000-01-01")], 0.5), ValueError, "val2 is not accepted"),
    ],
)
def test_joining_what_is_not_times_is_refused(call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()


def test_a_list_emptied_by_a_warning_while_times_join_gives_the_times_given(run_python):
    # Converting UTC before 1960 warns (once a process), and a warning runs
    # Python code that may change the list being joined: the join takes the
    # Times the list held when called.
    result = run_python(
        """
        import json, warnings
        from vantorel.time.time import Time
        times = [Time(2436000.5, format="jd", scale="tai")] + [
            Time([2436000.5 + i] * 50, format="jd", scale="utc") for i in range(200)
        ]
        warnings.showwarning = lambda *args, **kwargs: times.clear()
        joined = Time.concatenate(times)
        print(json.dumps([joined.size, len(times), joined.jd1[-1] + joined.jd2[-1]]))
        """
    )
    size, left, last = result.json()
    assert (size, left) == (1 + 200 * 50, 0)
    assert abs(last - 2436199.5) < 1e-3  # the last Time's instant, in TAI


@pytest.mark.parametrize("convert", [np.asarray, np.array, lambda time: np.asarray([time])])
def test_a_time_refuses_to_become_a_numpy_array_and_says_what_to_read(convert):
    with pytest.raises(TypeError, match=r"not a NumPy array: read .*time\.jd1 and time\.jd2"):
        convert(Time(["2000-01-01", "2000-01-02"]))
