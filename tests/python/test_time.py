"""Tests of the Time type against astropy's Time, the reference for its
conventions (quasi-JD UTC on leap-second days, two-part Julian dates, the
"unix" count, durations added to UTC in TAI)."""

import datetime
import pickle

import numpy as np
import pytest

from vantorel.time.time import Time

astropy_time = pytest.importorskip("astropy.time")
AstropyTime = astropy_time.Time
AstropyTimeDelta = astropy_time.TimeDelta

# astropy warns about its own leap-second file and about UTC before 1960;
# those warnings concern the reference, not the type under test.
pytestmark = [
    pytest.mark.filterwarnings("ignore::astropy.utils.exceptions.AstropyWarning"),
    pytest.mark.filterwarnings("ignore::erfa.ErfaWarning"),
]

# Agreement of two-part Julian dates with astropy's, in days. The day
# fraction |jd2| <= 0.5 has a spacing of 2**-54 day (4.8 ps); allowing a few
# units of it admits a different order of the same operations, while any
# real fault (a leap second counted on the wrong side, a 86400 s day used
# for a 86401 s one, a wrong scale offset) is microseconds or more.
JD_TOLERANCE_DAYS = 2.0**-50  # about 86 ps

# Instants around leap seconds and the other places where the table changes.
INSTANTS = [
    "2016-12-31T23:59:59.500",
    "2016-12-31T23:59:60.500",
    "2016-12-31T23:59:60.999",
    "2017-01-01T00:00:00.500",
    "1998-12-31T23:59:59.999",
    "1998-12-31T23:59:60.000",
    "1999-01-01T00:00:00.000",
    "1972-06-30T23:59:60.250",
    "1972-07-01T00:00:00.000",
    "1972-01-01T00:00:00.000",
    "1968-02-01T06:00:00.000",
    "1965-03-01T12:00:00.000",
    "1980-01-06T00:00:00.000",
    "2000-01-01T12:00:00.000",
    "2000-02-29T18:30:15.125",
    "2050-06-15T18:00:00.250",
]
# The same instants that exist outside UTC's leap seconds.
INSTANTS_WITHOUT_LEAP = [text for text in INSTANTS if ":60." not in text]

SCALES = ["utc", "tai", "tt"]


def assert_same_instants(ours, theirs):
    """Same scale, jd1 whole and equal, jd1 + jd2 within JD_TOLERANCE_DAYS."""
    assert ours.scale == theirs.scale
    assert ours.size == theirs.size
    jd1 = ours.jd1
    np.testing.assert_array_equal(jd1, np.round(jd1))
    assert np.all(np.abs(ours.jd2) <= 0.5)
    difference = (jd1 - theirs.jd1) + (ours.jd2 - theirs.jd2)
    assert np.all(np.abs(difference) <= JD_TOLERANCE_DAYS), difference


def test_instance_record_has_the_size_the_propagator_expects():
    assert Time.__basicsize__ == 280
    assert Time.__itemsize__ == 0


@pytest.mark.parametrize("scale", SCALES)
def test_utc_text_in_every_scale_matches_astropy(scale):
    ours = getattr(Time(INSTANTS), scale)
    theirs = getattr(AstropyTime(INSTANTS, scale="utc"), scale)
    assert_same_instants(ours, theirs)
    np.testing.assert_array_equal(ours.isot, theirs.isot)


@pytest.mark.parametrize("scale", ["tai", "tt"])
def test_text_read_in_its_own_scale_matches_astropy(scale):
    ours = Time(INSTANTS_WITHOUT_LEAP, scale=scale)
    theirs = AstropyTime(INSTANTS_WITHOUT_LEAP, scale=scale)
    assert_same_instants(ours, theirs)
    assert_same_instants(ours.utc, theirs.utc)
    np.testing.assert_array_equal(ours.utc.isot, theirs.utc.isot)


@pytest.mark.parametrize("scale", ["tai", "tt"])
def test_round_trip_through_a_scale_gives_back_the_utc_text(scale):
    utc = Time(INSTANTS)
    back = getattr(utc, scale).utc
    difference = (back.jd1 - utc.jd1) + (back.jd2 - utc.jd2)
    assert np.all(np.abs(difference) <= JD_TOLERANCE_DAYS)
    np.testing.assert_array_equal(back.isot, INSTANTS)


def test_leap_second_table_matches_astropy_month_by_month():
    # Just before and after each month boundary from 1960 to 2030, and in
    # the middle of the month: every change of TAI-UTC, and the drift of the
    # 1960s, must agree.
    months = np.arange("1960-01", "2030-01", dtype="datetime64[M]").astype("datetime64[ns]")
    offsets = np.array([-1_500_000_000, 0, 250_000_000, 15 * 86400 * 10**9], "timedelta64[ns]")
    instants = (months[:, None] + offsets[None, :]).ravel()
    ours = Time(instants)
    theirs = AstropyTime(instants)
    assert_same_instants(ours, theirs)
    for scale in ("tai", "tt"):
        assert_same_instants(getattr(ours, scale), getattr(theirs, scale))
    np.testing.assert_array_equal(ours.tai.isot, theirs.tai.isot)


@pytest.mark.parametrize(
    "text",
    [
        "2016-12-30T23:59:59.9996",  # rounds to the next day
        "2016-12-31T23:59:59.9996",  # rounds to the leap second
        "2016-12-31T23:59:60.9996",  # rounds out of the leap second
        "2016-12-31T23:59:60.9994",
        "1999-12-31T23:59:59.99951",
    ],
)
def test_isot_rounding_to_milliseconds_matches_astropy(text):
    ours = Time(text)
    theirs = AstropyTime(text)
    np.testing.assert_array_equal(ours.isot, theirs.isot)
    np.testing.assert_array_equal(ours.tt.isot, theirs.tt.isot)


@pytest.mark.parametrize("scale", SCALES)
def test_numeric_outputs_match_astropy(scale):
    ours = getattr(Time(INSTANTS), scale)
    theirs = getattr(AstropyTime(INSTANTS), scale)
    for name in ("jd", "mjd", "unix"):
        np.testing.assert_array_max_ulp(getattr(ours, name), getattr(theirs, name), maxulp=1)


def test_datetime64_output_matches_astropy_and_refuses_leap_seconds():
    ours = Time(INSTANTS_WITHOUT_LEAP)
    result = ours.datetime64
    assert result.dtype == np.dtype("datetime64[ns]")
    np.testing.assert_array_equal(result, AstropyTime(INSTANTS_WITHOUT_LEAP).datetime64)
    with pytest.raises(ValueError, match=r"2016-12-31T23:59:60\.5.* index 1 .*leap second"):
        Time(["2016-12-31T23:59:59", "2016-12-31T23:59:60.5"]).datetime64


def test_datetime_output_matches_astropy():
    ours = Time(INSTANTS_WITHOUT_LEAP).datetime
    theirs = AstropyTime(INSTANTS_WITHOUT_LEAP).datetime
    assert list(ours) == list(theirs)
    with pytest.raises(ValueError, match="leap second"):
        Time("1998-12-31T23:59:60.5").datetime


# Inputs in every format, each read the same way by astropy.
INPUT_CASES = [
    pytest.param((2457754.0, [0.4999826390898253, 0.1]), {"format": "jd"}, id="jd-two-parts"),
    pytest.param(([2451545.0, 2457754.49999],), {"format": "jd", "scale": "tt"}, id="jd-tt"),
    pytest.param(([51544.5, 57753.99999999],), {"format": "mjd"}, id="mjd"),
    pytest.param(([0.0, 946684800.0, 1483228799.5, 1483228800.25],), {"format": "unix"}, id="unix"),
    pytest.param(([1483228799.5],), {"format": "unix", "scale": "tai"}, id="unix-into-tai"),
    pytest.param(
        (np.array(["2016-12-31T23:59:59.123456789", "1972-06-30T12"], "datetime64[ns]"),),
        {},
        id="datetime64-ns",
    ),
    pytest.param(
        (np.array(["2017-01-01", "1999-01-01"], "datetime64[D]"),),
        {"scale": "tai"},
        id="datetime64-days-tai",
    ),
    pytest.param((np.datetime64("2016-12"),), {}, id="datetime64-month"),
    pytest.param(
        (np.array(["2016-12-31T23:59:59.000000003"], "datetime64[3ns]"),),
        {},
        id="datetime64-unit-multiple",
    ),
    pytest.param(([datetime.datetime(2016, 12, 31, 23, 59, 59, 250000)],), {}, id="datetime-naive"),
    pytest.param(
        (
            datetime.datetime(
                2017, 1, 1, 1, 0, 0, 500000, tzinfo=datetime.timezone(datetime.timedelta(hours=1))
            ),
        ),
        {},
        id="datetime-aware",
    ),
    pytest.param(
        (["2016-12-31 23:59:60.5", "2000-01-01T12:00Z", "1999-01-01"],), {}, id="iso-variants"
    ),
    pytest.param((np.array([b"2012-06-30T23:59:60.75"]),), {}, id="iso-bytes"),
]


def astropy_equivalent(args, kwargs):
    """The same input for astropy, which knows no "Z" or blank-separated isot."""
    if args and isinstance(args[0], list) and args[0] and isinstance(args[0][0], str):
        texts = [text.rstrip("Z").replace(" ", "T") for text in args[0]]
        return (texts,) + args[1:], kwargs
    return args, kwargs


@pytest.mark.parametrize(("args", "kwargs"), INPUT_CASES)
def test_inputs_in_every_format_match_astropy(args, kwargs):
    ours = Time(*args, **kwargs)
    their_args, their_kwargs = astropy_equivalent(args, kwargs)
    theirs = AstropyTime(*their_args, **their_kwargs)
    assert ours.format == theirs.format
    assert_same_instants(ours, theirs)


def test_a_nanosecond_survives_in_the_two_parts():
    one_ns_days = 1e-9 / 86400.0
    assert 2451545.0 + one_ns_days == 2451545.0  # one double loses it
    time = Time(2451545.0, one_ns_days, format="jd")
    offset_s = ((time.jd1[0] - 2451545.0) + time.jd2[0]) * 86400.0
    assert offset_s == pytest.approx(1e-9, rel=1e-9)
    later = Time("2000-01-01T12:00:00") + np.timedelta64(1, "ns")
    assert later.datetime64[0] == np.datetime64("2000-01-01T12:00:00.000000001")
    # Inside a leap second, in TAI: one nanosecond to a few ps (the spacing of jd2).
    start = Time("2016-12-31T23:59:60.5")
    step_tai = (start + np.timedelta64(1, "ns")).tai
    step_s = ((step_tai.jd1 - start.tai.jd1) + (step_tai.jd2 - start.tai.jd2)) * 86400.0
    assert step_s[0] == pytest.approx(1e-9, abs=2e-11)


def test_jd_is_a_new_writable_float64_array_at_each_access():
    time = Time(["2000-01-01T12:00:00", "2017-01-01T00:00:00"])
    first = time.utc.jd
    view = memoryview(first)
    assert (view.ndim, view.format, view.itemsize, view.readonly) == (1, "d", 8, False)
    first[0] = 0.0
    second = time.jd
    assert second is not first
    assert second[0] == 2451545.0


def test_instances_are_immutable():
    time = Time("2000-01-01T12:00:00")
    for name in ("jd", "jd1", "scale", "format", "size"):
        with pytest.raises(AttributeError):
            setattr(time, name, 0)
    with pytest.raises(AttributeError):
        time.extra = 1
    with pytest.raises(TypeError):
        time[0] = time
    with pytest.raises(TypeError):
        hash(time)


@pytest.mark.parametrize(
    ("text", "reason"),
    [
        ("2017-02-29T00:00:00", "day out of range"),
        ("2016-12-30T23:59:60", "second out of range"),
        ("2016-12-31T23:58:60", "second out of range"),
        ("2017-01-01T24:00:00", "hour out of range"),
        ("2017-01-01T12:60:00", "minute out of range"),
        ("2017-13-01", "month out of range"),
        ("2017-01-01X00:00", "not ISO 8601"),
        ("17-01-01", "not ISO 8601"),
        ("2017-01-01T00:00:00.", "not ISO 8601"),
        ("2017-01-01T00:00:00+01:00", "not ISO 8601"),
        ("", "not ISO 8601"),
    ],
)
def test_bad_strings_name_the_value_and_its_index(text, reason):
    with pytest.raises(ValueError) as caught:
        Time(["2000-01-01", text])
    message = str(caught.value)
    assert repr(text) in message
    assert "index 1" in message
    assert reason in message


def test_leap_second_text_exists_only_in_utc():
    with pytest.raises(ValueError, match="no leap seconds outside UTC"):
        Time("2016-12-31T23:59:60.5", scale="tai")


@pytest.mark.parametrize(
    ("args", "kwargs", "pattern"),
    [
        (([[2451545.0, 2451546.0]],), {"format": "jd"}, "one-dimensional.*2 dimensions"),
        (([["2000-01-01"]],), {}, "one-dimensional"),
        ((2451545.0,), {}, "'jd', 'mjd', 'unix'"),
        ((2451545.0,), {"format": "julian"}, "format must be one of 'jd', 'mjd', 'isot'"),
        ((2451545.0,), {"format": "jd", "scale": "tdb"}, "scale must be one of 'utc', 'tai', 'tt'"),
        (("2000-01-01",), {"format": "jd"}, "needs numbers"),
        (("2000-01-01", 0.5), {}, "val2 is accepted only"),
        (([1.0, 2.0, 3.0], [0.1, 0.2]), {"format": "jd"}, "val2 has 2 values"),
        ((np.array(["2000-01-01", "NaT"], "datetime64[s]"),), {}, "NaT at index 1"),
    ],
)
def test_bad_inputs_are_refused(args, kwargs, pattern):
    with pytest.raises(ValueError, match=pattern):
        Time(*args, **kwargs)


def test_scalars_give_size_one_and_size_zero_is_allowed():
    time = Time(2451545.0, format="jd")
    assert (time.size, time.shape, len(time)) == (1, (1,), 1)
    empty = Time(np.array([]), format="jd")
    assert (empty.size, empty.jd.shape, empty.isot.shape) == (0, (0,), (0,))


def test_subclasses_construct_and_convert():
    class Epochs(Time):
        pass

    epochs = Epochs(INSTANTS_WITHOUT_LEAP[:3], scale="tai")
    assert isinstance(epochs, Epochs) and epochs.size == 3
    np.testing.assert_array_equal(
        epochs.utc.jd, Time(INSTANTS_WITHOUT_LEAP[:3], scale="tai").utc.jd
    )


def test_indexing_and_slicing():
    time = Time(INSTANTS)
    element = time[1]
    assert isinstance(element, Time) and element.size == 1
    assert element.isot[0] == INSTANTS[1]
    assert time[-1].isot[0] == INSTANTS[-1]
    assert time[np.int64(2)].isot[0] == INSTANTS[2]
    np.testing.assert_array_equal(time[1:8:3].isot, INSTANTS[1:8:3])
    np.testing.assert_array_equal(time[::-1].isot, INSTANTS[::-1])
    np.testing.assert_array_equal(time[[0, 3]].isot, [INSTANTS[0], INSTANTS[3]])
    mask = np.zeros(len(INSTANTS), bool)
    mask[[2, 5]] = True
    np.testing.assert_array_equal(time[mask].isot, [INSTANTS[2], INSTANTS[5]])
    assert [t.isot[0] for t in time] == INSTANTS
    for index in (len(INSTANTS), -len(INSTANTS) - 1):
        with pytest.raises(IndexError):
            time[index]


# Durations, each with its length in seconds for the astropy reference.
# (astropy reads a bare numpy.timedelta64 as a number of days, whatever its
# unit, so the reference is built from the duration in seconds instead.)
DURATION_CASES = [
    pytest.param(datetime.timedelta(seconds=1), 1.0, id="timedelta-1s"),
    pytest.param(datetime.timedelta(days=1, microseconds=250), 86400.00025, id="timedelta-day"),
    pytest.param(np.timedelta64(1500, "ms"), 1.5, id="timedelta64-ms"),
    pytest.param(np.timedelta64(7, "10ms"), 0.07, id="timedelta64-unit-multiple"),
    pytest.param(np.timedelta64(-2, "D"), -172800.0, id="timedelta64-negative-days"),
    pytest.param(
        np.array([0, 1, 2, 86400], "timedelta64[s]"),
        np.array([0.0, 1.0, 2.0, 86400.0]),
        id="timedelta64-array",
    ),
]


@pytest.mark.parametrize("scale", SCALES)
@pytest.mark.parametrize(("duration", "seconds"), DURATION_CASES)
def test_adding_durations_matches_astropy(duration, seconds, scale):
    start = ["2016-12-31T23:59:59.500"]
    ours = Time(start, scale=scale) + duration
    theirs = AstropyTime(start, scale=scale) + AstropyTimeDelta(seconds, format="sec")
    assert_same_instants(ours, theirs)
    np.testing.assert_array_equal(ours.isot, theirs.isot)
    assert_same_instants(duration + Time(start, scale=scale), theirs)
    back = ours - duration
    assert np.all(
        np.abs(
            (back.jd1 - Time(start, scale=scale).jd1) + (back.jd2 - Time(start, scale=scale).jd2)
        )
        <= JD_TOLERANCE_DAYS
    )


def test_durations_broadcast_one_to_one_and_refuse_other_sizes():
    times = Time(["2016-12-31T23:59:59", "2016-12-31T23:59:60"])
    shifted = times + np.array([1, 2], "timedelta64[s]")
    np.testing.assert_array_equal(
        shifted.isot, ["2016-12-31T23:59:60.000", "2017-01-01T00:00:01.000"]
    )
    with pytest.raises(ValueError, match="cannot add 3 durations to a Time of size 2"):
        times + np.array([1, 2, 3], "timedelta64[s]")
    with pytest.raises(TypeError):
        times + 1.0
    with pytest.raises(ValueError, match="no fixed length"):
        times + np.timedelta64(1, "M")


def test_pickling_keeps_the_exact_parts_scale_and_format():
    time = Time(2457754.0, [0.4999826390898253, 1e-15], format="jd", scale="tai")
    copy = pickle.loads(pickle.dumps(time))
    assert isinstance(copy, Time)
    assert (copy.scale, copy.format) == ("tai", "jd")
    np.testing.assert_array_equal(copy.jd1, time.jd1)
    np.testing.assert_array_equal(copy.jd2, time.jd2)


def test_converting_to_the_same_scale_or_from_a_time():
    time = Time("2000-01-01T12:00:00")
    assert time.utc is time
    converted = Time(time, scale="tt")
    assert_same_instants(converted, AstropyTime("2000-01-01T12:00:00").tt)
    assert converted.format == "isot"


def test_comparison_is_elementwise_across_scales():
    times = Time(["2016-12-31T23:59:60.5", "2017-01-01T00:00:00"])
    np.testing.assert_array_equal(times == times.tt, [True, True])
    np.testing.assert_array_equal(times < times[1], [True, False])
    np.testing.assert_array_equal(times != times[0], [False, True])


def test_repr_reads_like_astropy():
    texts = ["2000-01-01T12:00:00.000", "2016-12-31T23:59:60.500"]
    assert repr(Time(texts)) == repr(AstropyTime(texts))


def test_now_agrees_with_the_system_clock():
    before = datetime.datetime.now(datetime.UTC)
    now = Time.now()
    assert (now.scale, now.format, now.size) == ("utc", "datetime", 1)
    assert abs(Time(before).unix[0] - now.unix[0]) < 5.0


def test_utc_before_1960_warns_and_takes_no_offset():
    with pytest.warns(RuntimeWarning, match="before 1960"):
        tai = Time("1958-01-01T00:00:00").tai
    assert tai.isot[0] == "1958-01-01T00:00:00.000"
    assert_same_instants(tai, AstropyTime("1958-01-01T00:00:00").tai)
