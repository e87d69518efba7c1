"""propagate_catalog and propagate: rows of a Time at the exact minutes since
each epoch of its two-part dates, propagate_tle's rows at the minutes of its
one-double reading, a status per instant that agrees with the independent model transcription,
minutes since the epoch, out= arrays and the refusals of bad input."""

import ctypes
import os
import re
from fractions import Fraction

import model_oracle as oracle
import numpy as np
import pytest

import vantorel
from vantorel.propagators.analytical.sgp4 import (
    OMM,
    TLE,
    Status,
    propagate,
    propagate_catalog,
    propagate_tle,
)
from vantorel.time.time import Time

# One set of each regime and one reaching each status, with checksums. The
# mean motion cannot be made non-positive (code 2) from the text of a set.
FIXTURE = [
    # near-Earth, full drag (perigee about 350 km)
    (
        "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991",
        "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534",
    ),
    # near-Earth, simplified drag (perigee about 180 km)
    (
        "1 90002U 26002B   26355.25000000  .00012345  00000-0  50000-4 0   129",
        "2 90002  63.0000  45.0000 0600000  90.0000  10.0000 14.90000000 12341",
    ),
    # deep space, half-day period but e < 0.5: no resonance
    (
        "1 90003U 26003A   26354.75000000 -.00000020  00000-0  00000-0 0  3217",
        "2 90003  55.0000  40.1234 0048000  40.0000 320.0000  2.00563120 43218",
    ),
    # geostationary: one-day resonance
    (
        "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
        "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559",
    ),
    # Molniya: half-day resonance
    (
        "1 90005U 26005C   26354.12345678  .00000050  00000-0  00000-0 0  4027",
        "2 90005  63.4000 300.0000 7200000 270.0000  10.0000  2.00637000  8883",
    ),
    # perigee below the surface: decayed (6) within hours
    (
        "1 99101U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9995",
        "2 99101  51.6000 100.0000 0900000  90.0000   0.0000 15.00000000    10",
    ),
    # B* of 0.1: the mean eccentricity leaves its range (1) months away
    (
        "1 99102U 26001A   26355.50000000  .00000000  00000-0  99999-1 0  9992",
        "2 99102  51.6000 100.0000 0010000  90.0000   0.0000 15.20000000    15",
    ),
    # e = 0.9999999: semi-latus rectum negative (4)
    (
        "1 99103U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9997",
        "2 99103  51.6000 100.0000 9999999  90.0000   0.0000 10.00000000    11",
    ),
    # deep space with B* of 1: codes 1, 3, 4 and 6 within weeks
    (
        "1 99104U 26001A   26355.50000000  .00000000  00000-0  99999+0 0  9992",
        "2 99104  27.0000 100.0000 7300000  90.0000   0.0000  2.28000000    17",
    ),
    # not initialised (8): ephemeris type 2, epoch day beyond any int, a short line 2
    (
        "1 99105U 26001A   26355.50000000  .00000000  00000-0  00000-0 2  9991",
        "2 99105  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    11",
    ),
    (
        "1 99106U 26001A   26999999999999  .00000000  00000-0  00000-0 0  9990",
        "2 99106  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    12",
    ),
    (
        "1 99107U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9991",
        "2 99107  51.6000 100.0000 0001000  90.00",
    ),
]
NOT_INITIALISED = {9, 10, 11}

EPOCH_JD = 2461396.0  # 2026 day 355.5, the epoch of most fixture sets
# Days from EPOCH_JD that reach every status: months both ways, the first
# hours, the weeks where the deep-space set runs through its codes, and
# instants with no place in time, followed by one that has a place again.
DAYS = np.concatenate(
    [
        np.arange(-60, 61) * 5.0 + 0.37,
        np.linspace(0.0, 0.1, 21),
        np.linspace(38.60, 38.75, 16),
        [-16.0, -12.0, 34.2, 34.4, 36.0],
        [np.nan, np.inf, -np.inf, 1.5e9 / 1440.0, 1.0],
    ]
)


# Offsets of the two 70-byte line buffers in a TLE instance.
LINE1_OFFSET, LINE2_OFFSET = 24, 94


def _tle(line1, line2):
    """A TLE holding these lines. TLE refuses the last two sets of the
    fixture, which a record in memory can still hold: they are written over
    the buffers of a valid set."""
    try:
        return TLE(line1, line2)
    except ValueError:
        tle = TLE(*FIXTURE[0])
        for offset, line in ((LINE1_OFFSET, line1), (LINE2_OFFSET, line2)):
            ctypes.memmove(id(tle) + offset, line.encode().ljust(70, b"\0"), 70)
        assert (tle.line1, tle.line2) == (line1, line2)
        return tle


@pytest.fixture(scope="module")
def sets():
    return [_tle(line1, line2) for line1, line2 in FIXTURE]


@pytest.fixture(scope="module")
def time():
    return Time(EPOCH_JD + DAYS, format="jd", scale="utc")


@pytest.fixture(scope="module")
def oracle_statuses(time):
    """Status per set and instant from the independent transcription."""
    jd = time.utc.jd
    statuses = []
    for s, (line1, line2) in enumerate(FIXTURE):
        if s in NOT_INITIALISED:
            statuses.append([Status.NOT_INITIALISED] * len(jd))
            continue
        codes = []
        oracle.propagate_like_driver(line1, line2, jd, codes)
        statuses.append([Status.NO_PLACE_IN_TIME if c is None else c for c in codes])
    return np.array(statuses, dtype=np.uint8)


def assert_same_bits(a, b):
    assert a.dtype == b.dtype and a.shape == b.shape
    assert a.tobytes() == b.tobytes()


def record_epoch(line1, line2):
    """The two parts of the epoch of a set's record (whole day ending in .5,
    fraction), from the independent transcription; None when it does not
    initialise."""
    record = oracle.SatelliteRecord()
    oracle.parse_tle_lines(line1.ljust(69), line2.ljust(69), record)
    return record.jd_epoch, record.jd_epoch_frac


def exact_minutes(time, epoch):
    """Minutes from the two-part epoch to each instant of `time`, from the
    two parts of its UTC dates in exact rational arithmetic, rounded once."""
    utc = time.utc
    minutes = []
    for jd1, jd2 in zip(utc.jd1, utc.jd2):
        if not (np.isfinite(jd1) and np.isfinite(jd2)):
            minutes.append(jd1 + jd2)
            continue
        days = Fraction(jd1) + Fraction(jd2) - Fraction(epoch[0]) - Fraction(epoch[1])
        minutes.append(float(days * 1440))
    return np.array(minutes)


def one_double_minutes(time, epoch):
    """propagate_tle's reading: one UTC Julian date against the epoch summed."""
    return ((time.utc.jd - (epoch[1] + epoch[0])) * 24.0) * 60.0


@pytest.mark.parametrize("threads", [1, 2, 7, None])
def test_a_time_gives_the_rows_of_its_exact_minutes(sets, time, oracle_statuses, threads):
    # The minutes since each set's epoch come from both parts of the
    # instants' dates, exactly: the same bits as the call given those minutes.
    r, v, status = propagate_catalog(time, sets, threads=threads)
    assert r.shape == v.shape == (len(sets), time.size, 3)
    assert status.shape == (len(sets), time.size) and status.dtype == np.uint8
    initialised = [s for s in range(len(sets)) if s not in NOT_INITIALISED]
    minutes = np.array([exact_minutes(time, record_epoch(*FIXTURE[s])) for s in initialised])
    expected = propagate_catalog(minutes, [sets[s] for s in initialised], threads=threads)
    assert_same_bits(r[initialised], expected[0])
    assert_same_bits(v[initialised], expected[1])
    assert_same_bits(status[initialised], expected[2])
    for s in NOT_INITIALISED:
        assert np.isnan(r[s]).all() and np.isnan(v[s]).all()
    assert_same_bits(status, oracle_statuses)
    # Every status a set can reach is in the fixture; NaN exactly where
    # there is no state.
    assert set(np.unique(status)) == {0, 1, 3, 4, 6, 7, 8}
    has_state = np.isin(status, [Status.OK, Status.DECAYED])
    assert (np.isnan(r).all(axis=2) == ~has_state).all()


def test_propagate_tle_is_the_catalogue_at_its_one_double_minutes(sets, time):
    # propagate_tle reads an instant as one UTC Julian date (about 40 us
    # apart in this era): its rows are the catalogue's at those minutes, and
    # they differ from the exact reading's by at most the distance covered in
    # 50 us.
    r_exact, _, status = propagate_catalog(time, sets)
    for s, tle in enumerate(sets):
        if s in NOT_INITIALISED:
            with pytest.raises(ValueError):
                propagate_tle(time, tle)
            continue
        r, v = propagate_tle(time, tle)
        minutes = one_double_minutes(time, record_epoch(*FIXTURE[s]))
        r_catalog, v_catalog, _ = propagate(minutes, tle)
        assert_same_bits(r, r_catalog)
        assert_same_bits(v, v_catalog)
        rows = status[s] == Status.OK
        gap = np.linalg.norm(r[rows] - r_exact[s][rows], axis=1)
        assert (gap <= np.linalg.norm(v[rows], axis=1) * 50e-6).all()


def test_instants_a_microsecond_apart_give_states_a_microsecond_apart(sets):
    # One-double dates would put these instants on a few steps of ~40 us.
    epoch = record_epoch(*FIXTURE[0])
    time = Time(epoch[0], epoch[1] + 0.25 + np.arange(100) * 1e-6 / 86400.0, format="jd")
    r, v, _ = propagate(time, sets[0])
    steps = np.linalg.norm(np.diff(r, axis=0), axis=1)
    speed = np.linalg.norm(v[0])
    # (The dates themselves are held to a few nanoseconds.)
    np.testing.assert_allclose(steps, speed * 1e-6, rtol=2e-2)


def test_decayed_rows_keep_a_state_below_the_surface(sets, time):
    r, _, status = propagate_catalog(time, sets)
    radius_km = np.linalg.norm(r, axis=2) / 1000.0
    assert (radius_km[status == Status.DECAYED] < 6378.135).all()
    assert (radius_km[status == Status.OK] > 6378.135 * 0.9).all()
    assert (status == Status.DECAYED).sum() > 0


def oracle_rows_at_minutes(line1, line2, minutes):
    """The transcription's own time argument: one record, minutes in order."""
    record = oracle.SatelliteRecord()
    oracle.parse_tle_lines(line1.ljust(69), line2.ljust(69), record)
    rows = []
    for t in minutes:
        if not np.isfinite(t) or abs(t) > oracle.LARGEST_PROPAGATION_MINUTES:
            rows.append([np.nan] * 3)
            continue
        _, position, _ = oracle.propagate_orbit(record, float(t))
        rows.append([np.nan] * 3 if position is None else [x * 1000.0 for x in position])
    return np.array(rows)


@pytest.mark.parametrize("per_set", [False, True], ids=["shared", "per_set"])
def test_minutes_are_the_models_time_argument(sets, per_set):
    chosen = [0, 3, 4, 8]  # near-Earth, both resonances, every code
    minutes = np.concatenate([np.linspace(-3000.0, 3000.0, 41), DAYS[-5:] * 1440.0])
    time = np.tile(minutes, (len(chosen), 1)) if per_set else minutes
    r, _, _ = propagate_catalog(time, [sets[s] for s in chosen], threads=2)
    for k, s in enumerate(chosen):
        assert_same_bits(r[k], oracle_rows_at_minutes(*FIXTURE[s], minutes))


def test_minutes_of_each_set_are_its_own(sets):
    chosen = [sets[0], sets[3]]
    minutes = np.array([[0.0, 10.0, 20.0], [5.0, 15.0, 25.0]])
    r, _, _ = propagate_catalog(minutes, chosen)
    for k in range(2):
        r_alone, _, _ = propagate(minutes[k], chosen[k])
        assert_same_bits(r[k], r_alone)
    assert not np.array_equal(r[0], propagate(minutes[1], chosen[0])[0])


def test_float32_minutes_are_taken_exactly(sets):
    minutes = np.array([0.1, 17.3, -2000.7], dtype=np.float32)
    r32, _, _ = propagate(minutes, sets[0])
    r64, _, _ = propagate(minutes.astype(np.float64), sets[0])
    assert_same_bits(r32, r64)


def _unaligned(a):
    """A copy of `a` at an odd address (as arrays received in pieces of a
    network frame are): its buffer says "=d", not "d"."""
    memory = np.zeros(a.nbytes + 1, dtype=np.uint8)[1:]
    copy = memory.view(a.dtype).reshape(a.shape)
    copy[...] = a
    assert not copy.flags.aligned
    return copy


def test_unaligned_minutes_are_read(sets):
    minutes = np.linspace(-300.0, 300.0, 9)
    expected = propagate_catalog(minutes, sets[:4])
    assert_same_bits(propagate_catalog(_unaligned(minutes), sets[:4])[0], expected[0])
    per_set = np.tile(minutes, (4, 1))
    assert_same_bits(propagate_catalog(_unaligned(per_set), sets[:4])[0], expected[0])


def test_propagate_gives_the_rows_of_one_set(sets, time):
    r_all, v_all, status_all = propagate_catalog(time, sets)
    for s in (0, 4, 9):
        r, v, status = propagate(time, sets[s])
        assert r.shape == v.shape == (time.size, 3) and status.shape == (time.size,)
        assert_same_bits(r, r_all[s])
        assert_same_bits(v, v_all[s])
        assert_same_bits(status, status_all[s])


def test_exported_from_the_package():
    assert vantorel.propagate_catalog is propagate_catalog
    assert vantorel.propagate is propagate
    assert vantorel.Status is Status
    assert [int(s) for s in Status] == [0, 1, 2, 3, 4, 6, 7, 8]


def test_code_7_keeps_its_earlier_name():
    # Code 7 is named as in the model; the earlier name is the same member.
    assert Status.NO_PLACE_IN_TIME is Status.TIME_OUT_OF_RANGE
    assert Status(7).name == "TIME_OUT_OF_RANGE"
    assert Status["NO_PLACE_IN_TIME"] == 7


def test_an_astropy_time_is_read_as_our_time(sets):
    astropy_time = pytest.importorskip("astropy.time")
    t = astropy_time.Time(EPOCH_JD, np.linspace(-1.0, 1.0, 7), format="jd", scale="utc")
    try:
        ours = Time(t)
    except (TypeError, ValueError) as error:
        pytest.skip(f"Time does not read astropy times in this build: {error}")
    for got, expected in zip(propagate_catalog(t, sets[:5]), propagate_catalog(ours, sets[:5])):
        assert_same_bits(got, expected)
    with pytest.raises(ValueError, match="one-dimensional"):
        propagate_catalog(t.reshape(7, 1), sets)


@pytest.mark.parametrize(
    "offsets, minutes",
    [
        ([0.0, 1.0, -2.5], "h"),
        ([0.0, 90.0, 86400.0], "s"),
        ([0.5, -3.0], "d"),
        ([15.0, 30.0], "min"),
    ],
)
def test_quantity_offsets_are_converted_by_their_unit(sets, offsets, minutes):
    units = pytest.importorskip("astropy.units")
    quantity = np.array(offsets) * units.Unit(minutes)
    expected = propagate_catalog(quantity.to_value(units.min), sets[:5])
    for got, want in zip(propagate_catalog(quantity, sets[:5]), expected):
        assert_same_bits(got, want)
    for got, want in zip(propagate(quantity, sets[3]), propagate_catalog(quantity, sets[3:4])):
        assert_same_bits(got, want[0])


@pytest.mark.parametrize("unit", ["km", "", "deg"])
def test_quantity_offsets_not_of_time_are_refused(sets, unit):
    units = pytest.importorskip("astropy.units")
    with pytest.raises(TypeError, match="Quantity of a time unit"):
        propagate_catalog(np.array([0.0, 1.0]) * units.Unit(unit), sets[:2])


def test_masked_minutes_and_masked_instants_have_no_place_in_time(sets):
    astropy_time = pytest.importorskip("astropy.time")
    minutes = np.ma.masked_array([0.0, 60.0, 120.0], mask=[False, True, False])
    t = astropy_time.Time(EPOCH_JD, minutes.data / 1440.0, format="jd", scale="utc")
    if not hasattr(t, "mask"):
        pytest.skip("this astropy has no masked Time")
    t[1] = np.ma.masked
    for time in (minutes, t):
        r, v, status = propagate_catalog(time, sets[:5])
        assert (status[:, 1] == Status.NO_PLACE_IN_TIME).all()
        assert np.isnan(r[:, 1]).all() and np.isnan(v[:, 1]).all()
        assert (status[:, [0, 2]] == Status.OK).all() and np.isfinite(r[:, [0, 2]]).all()
    # Every entry point that takes the Time: no state at the masked instant.
    r, _ = propagate_tle(Time(t), sets[0])
    assert np.isnan(r[1]).all() and np.isfinite(r[[0, 2]]).all()


# ---------------------------------------------------------------------------
# out=


def _out(set_count, n, fill=True):
    r = np.full((set_count, n, 3), -7.0)
    v = np.full((set_count, n, 3), -7.0)
    status = np.full((set_count, n), 99, dtype=np.uint8)
    return r, v, status


def test_out_arrays_are_written_and_returned(sets, time):
    expected = propagate_catalog(time, sets)
    out = _out(len(sets), time.size)
    got = propagate_catalog(time, sets, out=out)
    assert all(g is o for g, o in zip(got, out))
    for g, e in zip(got, expected):
        assert_same_bits(g, e)


def test_out_rows_of_a_larger_array_leave_the_rest_alone(sets, time):
    expected = propagate_catalog(time, sets[2:6])
    big = _out(10, time.size)
    propagate_catalog(time, sets[2:6], out=tuple(a[3:7] for a in big))
    for b, e in zip(big, expected):
        assert_same_bits(b[3:7], e)
        assert (b[:3] == b.flat[0]).all() and (b[7:] == b.flat[0]).all()


def test_out_memmap(sets, time, tmp_path):
    shapes = [(len(sets), time.size, 3), (len(sets), time.size, 3), (len(sets), time.size)]
    dtypes = [np.float64, np.float64, np.uint8]
    out = tuple(
        np.memmap(tmp_path / f"{name}.bin", dtype=dtype, mode="w+", shape=shape)
        for name, dtype, shape in zip("rvs", dtypes, shapes)
    )
    propagate_catalog(time, sets, out=out, threads=3)
    for array in out:
        array.flush()
    expected = propagate_catalog(time, sets)
    for name, dtype, shape, e in zip("rvs", dtypes, shapes, expected):
        on_disk = np.fromfile(tmp_path / f"{name}.bin", dtype=dtype).reshape(shape)
        assert_same_bits(on_disk, e)


def _bad_out(which, change):
    def make(set_count, n):
        out = list(_out(set_count, n))
        out[which] = change(out[which])
        return tuple(out)

    return make


def _read_only(a):
    a.flags.writeable = False
    return a


@pytest.mark.parametrize(
    "make_out, message",
    [
        (_bad_out(0, lambda a: a.astype(np.float32)), "out r must have dtype float64"),
        (_bad_out(1, lambda a: a.astype(">f8")), "out v must have dtype float64"),
        (_bad_out(2, lambda a: a.astype(np.int8)), "out status must have dtype uint8"),
        (_bad_out(0, lambda a: a[:-1]), r"out r must have shape \(12, 168, 3\)"),
        (
            _bad_out(2, lambda a: np.zeros(a.shape[::-1], np.uint8).T),
            "out status must be C-contiguous",
        ),
        (
            _bad_out(1, lambda a: np.asfortranarray(np.zeros((12, 168, 3)))),
            "out v must be C-contiguous",
        ),
        (_bad_out(0, _read_only), "out r must be writable"),
        (_bad_out(1, _unaligned), "out v must be aligned"),
        (_bad_out(1, lambda a: a.tolist()), "out v must be a numpy array"),
        (lambda s, n: (lambda r: (r, r, _out(s, n)[2]))(_out(s, n)[0]), "out r and v overlap"),
        (lambda s, n: _out(s, n)[:2], "out must be a tuple of three arrays"),
    ],
)
def test_out_that_does_not_fit_is_refused_before_anything_is_written(sets, time, make_out, message):
    out = make_out(len(sets), time.size)
    assert time.size == 168 and len(sets) == 12  # the shapes in the messages
    before = [np.array(a, copy=True) for a in out if isinstance(a, np.ndarray)]
    with pytest.raises((ValueError, TypeError), match=message):
        propagate_catalog(time, sets, out=out)
    after = [a for a in out if isinstance(a, np.ndarray)]
    for b, a in zip(before, after):
        assert_same_bits(a, b)


def test_out_overlapping_the_minutes_is_refused(sets):
    r, v, status = _out(1, 4)
    minutes = r.reshape(-1)[:4]
    with pytest.raises(ValueError, match="out r overlaps the instants"):
        propagate_catalog(minutes, sets[:1], out=(r, v, status))


# ---------------------------------------------------------------------------
# Bad input


class NotASet:
    pass


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s, t: propagate_catalog([0.0, 1.0], s), TypeError, "got list"),
        # Whole minutes as integers are minutes; booleans are not.
        (lambda s, t: propagate_catalog(np.ones(3, bool), s), TypeError, "got an array of bool"),
        (
            lambda s, t: propagate_catalog("2026-01-01", s),
            TypeError,
            "must be a Time or a float array",
        ),
        (
            lambda s, t: propagate_catalog(np.zeros((2, 3)), s),
            ValueError,
            r"shape \(N,\) or \(S, N\) with S = 12",
        ),
        (
            lambda s, t: propagate_catalog(np.zeros((12, 3, 1)), s),
            ValueError,
            r"got shape \(12, 3, 1\)",
        ),
        (
            lambda s, t: propagate_catalog(np.array(1.0), s),
            ValueError,
            r"got shape \(\)",
        ),
        (
            lambda s, t: propagate(np.zeros((1, 3)), s[0]),
            ValueError,
            r"must have shape \(N,\), got",
        ),
        (
            lambda s, t: propagate_catalog(t, [s[0], NotASet(), s[1]]),
            TypeError,
            r"sets\[1\] is not an element set \(TLE or OMM\): got NotASet",
        ),
        (lambda s, t: propagate_catalog(t, [s[0], None]), TypeError, r"sets\[1\] .* got NoneType"),
        (
            lambda s, t: propagate(t, "1 25544U"),
            TypeError,
            r"set is not an element set \(TLE or OMM\): got str",
        ),
        (
            lambda s, t: propagate_catalog(t, s[0]),
            TypeError,
            "sets must be a sequence of element sets, got TLE",
        ),
        (lambda s, t: propagate_catalog(t, "abc"), TypeError, "got str"),
        (
            lambda s, t: propagate_catalog(t, s, threads=0),
            ValueError,
            "threads must be at least 1, got 0",
        ),
        (lambda s, t: propagate_catalog(t, s, threads=-3), ValueError, "at least 1, got -3"),
        (
            lambda s, t: propagate_catalog(t, s, threads=2.0),
            TypeError,
            "threads must be an int or None, got float",
        ),
        (lambda s, t: propagate_catalog(t, s, threads=True), TypeError, "got bool"),
        (lambda s, t: propagate_catalog(t, s, progress=3), TypeError, "progress must be callable"),
        (
            lambda s, t: propagate_catalog(t, s, precision="fastest"),
            ValueError,
            "precision must be 'exact'",
        ),
        (lambda s, t: propagate(t, s[0], precision=None), ValueError, "got None"),
    ],
)
def test_bad_input_gets_a_clear_error(sets, time, call, error, message):
    with pytest.raises(error, match=message):
        call(sets, time)


def test_numpy_integers_count_as_threads(sets, time):
    r, _, _ = propagate_catalog(time, sets, threads=np.int64(3))
    assert_same_bits(r, propagate_catalog(time, sets, threads=1)[0])


@pytest.mark.parametrize("set_count, n", [(0, 5), (3, 0), (0, 0)])
def test_no_sets_or_no_instants_give_empty_arrays(sets, set_count, n):
    progress = []
    r, v, status = propagate_catalog(
        np.zeros(n), sets[:set_count], progress=lambda *a: progress.append(a)
    )
    assert r.shape == v.shape == (set_count, n, 3) and status.shape == (set_count, n)
    assert r.dtype == np.float64 and status.dtype == np.uint8
    assert progress == [(set_count, set_count)]


def test_sets_from_any_iterable(sets, time):
    expected = propagate_catalog(time, sets[:4])[0]
    assert_same_bits(propagate_catalog(time, tuple(sets[:4]))[0], expected)
    assert_same_bits(propagate_catalog(time, iter(sets[:4]))[0], expected)
    assert_same_bits(propagate_catalog(time, np.array(sets[:4], dtype=object))[0], expected)


def test_a_list_emptied_while_its_sets_are_read_gives_the_sets_given(time):
    # An OMM's elements are read through Python code, which may change the
    # list being read: the run takes the sets the list held when called.
    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "satellites_omm.json")
    first, second = OMM.from_file(path)[:2]
    sets = []

    class EmptiesTheList(OMM):
        @property
        def _mean_element_set(self):
            sets.clear()
            return super()._mean_element_set

    emptying = EmptiesTheList._from_checked(first._values, first._epoch_text)
    sets.extend([emptying] + [second] * 500)
    got = propagate_catalog(time, sets)
    assert sets == []
    for rows, element_set in ((slice(0, 1), first), (slice(1, 501), second)):
        for part, expected in zip(got, propagate(time, element_set)):
            assert_same_bits(
                part[rows], np.broadcast_to(expected, (rows.stop - rows.start,) + expected.shape)
            )


def engine_arguments(**changed):
    """The engine's arguments for one set at one instant, some changed."""
    arguments = {
        "instants": np.array([10.0]),
        "julian_dates": False,
        "sets": [TLE(*FIXTURE[0])],
        "r": np.empty((1, 1, 3)),
        "v": np.empty((1, 1, 3)),
        "status": np.empty((1, 1), np.uint8),
        "threads": 1,
        "progress": None,
        "single": False,
        "precision": "exact",
    }
    arguments.update(changed)
    return list(arguments.values())


ENGINE_ARGUMENT_ERRORS = {
    "too few": (engine_arguments()[:9], TypeError, "from 10 to 12 positional arguments"),
    "too many": (engine_arguments() + [None, 0, 0], TypeError, "(13 given)"),
    "threads not an int": (engine_arguments(threads=1.0), TypeError, "threads must be an int"),
    "precision not a str": (engine_arguments(precision=b"exact"), TypeError, "must be a str"),
    "precision with a null": (engine_arguments(precision="ex\0act"), ValueError, "null"),
    "precision unknown": (engine_arguments(precision="quick"), ValueError, "quick"),
    "truth value failing": (engine_arguments(single=np.array([1, 2])), ValueError, "ambiguous"),
    "first index not an int": (engine_arguments() + [None, "0"], TypeError, "str"),
}


@pytest.mark.parametrize(
    "arguments, error, text", ENGINE_ARGUMENT_ERRORS.values(), ids=ENGINE_ARGUMENT_ERRORS.keys()
)
def test_the_engine_refuses_arguments_it_cannot_read(arguments, error, text):
    from vantorel.propagators.analytical.sgp4 import catalog_engine

    r = arguments[3]
    r.fill(-1.0)
    with pytest.raises(error, match=re.escape(text)):
        catalog_engine.propagate_into(*arguments)
    assert (r == -1.0).all()  # nothing written


def test_the_engine_reads_its_optional_arguments():
    from vantorel.propagators.analytical.sgp4 import catalog_engine

    arguments = engine_arguments(sets=[TLE(*FIXTURE[0]), 42])
    arguments[3:6] = [np.empty((2, 1, 3)), np.empty((2, 1, 3)), np.empty((2, 1), np.uint8)]
    # The first index names the item in the message; a jacobian of None is none.
    message = "element_sets[1001] is not an element set (TLE or OMM): got int"
    with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
        catalog_engine.propagate_into(*arguments, None, 1000)
    arguments = engine_arguments()
    assert catalog_engine.propagate_into(*arguments, None, 0) == []
    r, status = arguments[3], arguments[5]
    assert status[0, 0] == 0 and np.isfinite(r).all()
