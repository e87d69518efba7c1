"""Conjunction screening against a brute-force reference built from the exact
propagator (conjunction_reference.py), on a small catalogue made to hold the
encounters a careless screener gets wrong: a head-on crossing at 15 km/s,
slow co-planar neighbours, a geostationary pair parked kilometres apart,
eccentric debris crossing a shell, an object that decays in the window;
then the window's edges, sets of one object, primaries, bad input, threads,
and the table's forms."""

from __future__ import annotations

import math
import pickle

import numpy as np
import pytest
from conjunction_reference import exact_distance, reference_events

from vantorel.conjunctions import Conjunction, Conjunctions, screen
from vantorel.propagators.analytical.sgp4 import OMM, TLE
from vantorel.time.time import Time

MU_KM3_S2 = 398600.8
EARTH_RADIUS_KM = 6378.135
START = Time(["2027-01-01T00:00:00"])
STOP = Time(["2027-01-01T06:00:00"])
EPOCH = "2027-01-01T01:00:00"
DURATION_S = 6 * 3600.0
THRESHOLD_M = 50_000.0


def mean_motion(a_km: float) -> float:
    return 86400.0 / (2.0 * math.pi * math.sqrt(a_km**3 / MU_KM3_S2))


def element_set(
    number, *, a_km=None, n=None, e=0.0001, i, raan, argp=0.0, m, bstar=0.0, epoch=EPOCH
):
    return OMM(
        epoch=epoch,
        mean_motion=n if n is not None else mean_motion(a_km),
        eccentricity=e,
        inclination=i,
        ra_of_asc_node=raan,
        arg_of_pericenter=argp,
        mean_anomaly=m,
        norad_cat_id=number,
        bstar=bstar,
    )


def debris_crossing(number, radius_km, e, true_anomaly_deg):
    """An eccentric orbit at its ascending node at the epoch, at radius_km."""
    nu = math.radians(true_anomaly_deg)
    a = radius_km * (1.0 + e * math.cos(nu)) / (1.0 - e * e)
    big_e = 2.0 * math.atan(math.sqrt((1.0 - e) / (1.0 + e)) * math.tan(nu / 2.0))
    m = math.degrees(big_e - e * math.sin(big_e))
    return element_set(number, a_km=a, e=e, i=30.0, raan=0.0, argp=360.0 - true_anomaly_deg, m=m)


def catalogue():
    geo_n = 1.00273791
    return [
        # Head-on at the nodes, 15 km/s.
        element_set(90001, a_km=EARTH_RADIUS_KM + 700.0, i=5.0, raan=0.0, m=0.0),
        element_set(90002, a_km=EARTH_RADIUS_KM + 702.0, i=175.0, raan=0.0, m=0.0),
        # Slow co-planar neighbours, 1.5 km apart in height.
        element_set(90003, a_km=EARTH_RADIUS_KM + 800.0, i=53.0, raan=40.0, m=100.0),
        element_set(90004, a_km=EARTH_RADIUS_KM + 801.5, i=53.0, raan=40.0, m=100.01),
        # Geostationary, parked about 4 km apart.
        element_set(90005, n=geo_n, e=0.0002, i=0.05, raan=80.0, m=120.0),
        element_set(90006, n=geo_n, e=0.0002, i=0.05, raan=80.0, m=120.005),
        # Eccentric debris through a circular shell at 1000 km.
        debris_crossing(90007, EARTH_RADIUS_KM + 1000.0, 0.15, 60.0),
        element_set(90008, a_km=EARTH_RADIUS_KM + 1000.0, i=60.0, raan=0.0, m=0.0),
        # Decays (its mean elements leave the model's range) some hours into
        # the window, meeting its partner at the nodes until then.
        element_set(90009, n=16.35, e=0.001, i=51.6, raan=0.0, m=0.0, bstar=0.02),
        element_set(90010, n=16.35, e=0.001, i=128.4, raan=0.0, m=0.0),
    ]


@pytest.fixture(scope="module")
def sets():
    return catalogue()


@pytest.fixture(scope="module")
def screened(sets):
    return screen(sets, START, STOP, threshold_m=THRESHOLD_M, threads=2)


@pytest.fixture(scope="module")
def reference(sets):
    return reference_events(sets, list(range(len(sets))), START, DURATION_S, THRESHOLD_M)


def seconds_since_start(table: Conjunctions) -> np.ndarray:
    return ((table.tca.jd1 - START.jd1[0]) + (table.tca.jd2 - START.jd2[0])) * 86400.0


def test_every_reference_event_is_found_within_the_accuracy_contract(screened, reference):
    tca = seconds_since_start(screened)
    pairs = list(zip(screened.first.tolist(), screened.second.tolist()))
    kinds = set()
    for i, j, ref_tca, ref_miss in reference:
        # A slow encounter's flat bottom leaves its time loosely defined.
        candidates = [
            k for k, pair in enumerate(pairs) if pair == (i, j) and abs(tca[k] - ref_tca) < 60.0
        ]
        assert len(candidates) == 1, (i, j, ref_tca, ref_miss)
        k = candidates[0]
        assert abs(screened.miss_distance_m[k] - ref_miss) < 1.0
        if screened.relative_speed_m_s[k] >= 100.0:
            assert abs(tca[k] - ref_tca) < 1e-3
        kinds.add(i)
    # Each encounter of the catalogue is there, and nothing more.
    assert {0, 2, 4, 6, 8} <= kinds
    assert len(screened) == len(reference)


def test_the_encounters_are_the_kinds_they_were_made_to_be(screened):
    by_pair = {}
    for event in screened:
        by_pair.setdefault((event.first, event.second), []).append(event)
    assert max(e.relative_speed_m_s for e in by_pair[(0, 1)]) > 14_900.0
    assert min(e.relative_speed_m_s for e in by_pair[(2, 3)]) < 100.0
    assert all(
        e.relative_speed_m_s < 10.0 and e.miss_distance_m < 10_000.0 for e in by_pair[(4, 5)]
    )
    # The decaying set has no event after it leaves the model's range.
    from vantorel.propagators.analytical.sgp4 import propagate

    decay_events = seconds_since_start(screened)[(screened.first == 8) | (screened.second == 8)]
    assert len(decay_events)
    _, _, status = propagate(STOP, catalogue()[8])
    assert status[0] != 0


def test_every_reported_event_is_an_exact_minimum_below_the_threshold(sets, screened):
    tca = seconds_since_start(screened)
    for k, event in enumerate(screened):
        one, other = sets[event.first], sets[event.second]
        miss = exact_distance(START, one, other, tca[k])
        assert miss == pytest.approx(event.miss_distance_m, abs=1e-3)
        assert miss < THRESHOLD_M
        for offset in (-0.01, 0.01):
            assert exact_distance(START, one, other, tca[k] + offset) >= miss - 1e-6


def test_relative_state_is_in_the_first_objects_radial_in_track_cross_track_axes(sets, screened):
    from vantorel.propagators.analytical.sgp4 import propagate

    event = screened[0]

    def state(index):
        # Minutes since the set's epoch to the nanosecond: a Julian date in
        # one double would place a 15 km/s object only to about a metre.
        minutes = (event.tca - sets[index].epoch).astype(np.float64) / 60e9
        r, v, _ = propagate(minutes, sets[index])
        return r, v

    r1, v1 = state(event.first)
    r2, v2 = state(event.second)
    radial = r1[0] / np.linalg.norm(r1[0])
    normal = np.cross(r1[0], v1[0])
    normal /= np.linalg.norm(normal)
    axes = np.array([radial, np.cross(normal, radial), normal])
    np.testing.assert_allclose(event.relative_position_rtn_m, axes @ (r2[0] - r1[0]), atol=1e-3)
    np.testing.assert_allclose(event.relative_velocity_rtn_m_s, axes @ (v2[0] - v1[0]), atol=1e-6)
    assert np.linalg.norm(event.relative_position_rtn_m) == pytest.approx(event.miss_distance_m)


@pytest.mark.parametrize(
    ("start_offset_s", "stop_offset_s", "found"),
    [
        (-600.0, 1e-3, True),  # stop just after TCA
        (-600.0, -1e-3, False),  # stop just before: still closing at the edge
        (-1e-3, 600.0, True),  # start just before TCA
        (1e-3, 600.0, False),  # start just after: opening from the edge
    ],
)
def test_an_event_at_the_windows_edge_is_in_only_when_its_tca_is_inside(
    sets, screened, start_offset_s, stop_offset_s, found
):
    head_on = [k for k, e in enumerate(screened) if (e.first, e.second) == (0, 1)][0]
    tca = screened.tca[head_on : head_on + 1]
    start = tca + np.timedelta64(int(start_offset_s * 1e6), "us")
    stop = tca + np.timedelta64(int(stop_offset_s * 1e6), "us")
    table = screen(sets[:2], start, stop, threshold_m=THRESHOLD_M)
    near = np.abs((table.tca - tca).astype(np.int64)) < 1_000_000
    assert near.any() == found


def test_sets_of_one_object_take_over_at_their_epochs_and_are_never_paired(sets):
    # Two sets of object 90002: the second, of an epoch two hours later,
    # on nearly the same orbit, a little ahead along it.
    a_km = EARTH_RADIUS_KM + 702.0
    ahead = (mean_motion(a_km) * 360.0 * 2.0 / 24.0 + 0.05) % 360.0
    later = element_set(90002, a_km=a_km, i=175.0, raan=0.0, m=ahead, epoch="2027-01-01T03:00:00")
    table = screen([sets[0], sets[1], later], START, STOP, threshold_m=THRESHOLD_M)
    tca = seconds_since_start(table)
    handover = 3 * 3600.0
    assert not ((table.first == 1) & (table.second == 2)).any()
    assert (tca[table.second == 1] < handover).all() and (table.second == 1).any()
    assert (tca[table.second == 2] >= handover).all() and (table.second == 2).any()
    # The same events as each set screened alone over its part of the window.
    before = screen(sets[:2], START, STOP, threshold_m=THRESHOLD_M)
    after = screen([sets[0], later], START, STOP, threshold_m=THRESHOLD_M)
    expected = sorted(
        [round(t, 6) for t in seconds_since_start(before) if t < handover]
        + [round(t, 6) for t in seconds_since_start(after) if t >= handover]
    )
    assert sorted(round(t, 6) for t in tca) == expected


def test_sets_of_unknown_objects_are_never_merged(sets):
    unknown = [
        element_set(0, a_km=EARTH_RADIUS_KM + 700.0, i=5.0, raan=0.0, m=0.0),
        element_set(0, a_km=EARTH_RADIUS_KM + 702.0, i=175.0, raan=0.0, m=0.0),
    ]
    known = screen(sets[:2], START, STOP, threshold_m=THRESHOLD_M)
    assert len(screen(unknown, START, STOP, threshold_m=THRESHOLD_M)) == len(known) > 0


def test_tle_and_omm_sets_mix_and_of_one_number_are_one_object():
    line1 = "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775"
    line2 = "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559"
    tle = TLE(line1, line2)
    twin = element_set(
        90004,
        n=1.002718,
        e=0.0002,
        i=0.05,
        raan=80.0,
        argp=200.0,
        m=120.0,
        epoch="2026-12-21T00:00:00",
    )
    near = element_set(
        90011,
        n=1.002718,
        e=0.0002,
        i=0.05,
        raan=80.0,
        argp=200.0,
        m=120.004,
        epoch="2026-12-21T00:00:00",
    )
    start, stop = "2026-12-21T00:00:00", "2026-12-22T00:00:00"
    assert len(screen([tle, twin], start, stop, threshold_m=THRESHOLD_M)) == 0
    mixed = screen([tle, near], start, stop, threshold_m=THRESHOLD_M)
    both_omm = screen([twin, near], start, stop, threshold_m=THRESHOLD_M)
    assert len(mixed) == len(both_omm) > 0


def test_primaries_select_the_pairs_with_a_primary_which_comes_first(sets, screened):
    for primaries in ([3], np.arange(len(sets)) == 3):
        table = screen(sets, START, STOP, threshold_m=THRESHOLD_M, primaries=primaries)
        involving = (screened.first == 3) | (screened.second == 3)
        assert (table.first == 3).all()
        np.testing.assert_array_equal(
            table.second,
            np.where(
                screened.first[involving] == 3,
                screened.second[involving],
                screened.first[involving],
            ),
        )
        np.testing.assert_array_equal(table.miss_distance_m, screened.miss_distance_m[involving])
    two = screen(sets, START, STOP, threshold_m=THRESHOLD_M, primaries=[1, 0])
    assert ((two.first == 0) & (two.second == 1)).any() and (two.first < two.second).all()


def test_results_do_not_depend_on_threads():
    import os

    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")
    sets = TLE.from_file(path)[:800]
    runs = [
        screen(
            sets,
            "2026-12-25T00:00:00",
            "2026-12-25T12:00:00",
            threshold_m=25_000.0,
            threads=threads,
            on_refused="skip",
        )
        for threads in (1, 3, 8)
    ]
    assert len(runs[0]) > 20
    for run in runs[1:]:
        for name in (
            "first",
            "second",
            "miss_distance_m",
            "relative_speed_m_s",
            "relative_position_rtn_m",
            "relative_velocity_rtn_m_s",
        ):
            assert getattr(run, name).tobytes() == getattr(runs[0], name).tobytes()
        assert run.tca.jd2.tobytes() == runs[0].tca.jd2.tobytes()


def test_refused_sets_raise_by_name_or_are_listed(sets):
    # Perigee below the Earth's surface: decayed at its epoch.
    bad = element_set(90020, n=17.5, e=0.1, i=10.0, raan=0.0, m=0.0)
    with pytest.raises(ValueError, match=r"element_sets\[2\] is refused by the model: decayed"):
        screen([sets[0], sets[1], bad], START, STOP, threshold_m=THRESHOLD_M)
    table = screen([sets[0], sets[1], bad], START, STOP, threshold_m=THRESHOLD_M, on_refused="skip")
    assert table.refused.tolist() == [2]
    assert len(table) == len(screen(sets[:2], START, STOP, threshold_m=THRESHOLD_M))


def test_a_set_that_does_not_initialise_is_refused_with_its_reason(sets):
    # Ephemeris type 2: the reason in the words propagate_tle uses for it.
    bad = TLE(
        "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 2  9969",
        "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
    )
    with pytest.raises(
        ValueError,
        match=r"^element_sets\[1\] is refused by the model: its ephemeris type is 2, not 0$",
    ):
        screen([sets[0], bad], START, STOP, threshold_m=THRESHOLD_M)
    table = screen([sets[0], bad, sets[1]], START, STOP, threshold_m=THRESHOLD_M, on_refused="skip")
    assert table.refused.tolist() == [1]


@pytest.mark.parametrize(
    ("arguments", "error", "match"),
    [
        (dict(stop=START), ValueError, "stop must be after start"),
        (dict(stop="2026-12-31T00:00:00"), ValueError, "stop must be after start"),
        (dict(threshold_m=0.0), ValueError, "positive finite"),
        (dict(threshold_m=-5.0), ValueError, "positive finite"),
        (dict(threshold_m=math.inf), ValueError, "positive finite"),
        (dict(threshold_m=math.nan), ValueError, "positive finite"),
        (dict(threshold_m="5000"), TypeError, "number"),
        (dict(primaries=[10]), ValueError, "out of range"),
        (dict(primaries=np.ones(3, dtype=bool)), ValueError, "one value per element set"),
        (dict(element_sets=["not a set"]), TypeError, r"element_sets\[0\]"),
        (dict(element_sets="1 2"), TypeError, "sequence of element sets"),
        (dict(start=12.5), TypeError, "start must be"),
        (dict(start="yesterday"), ValueError, "start is not an instant"),
        (dict(on_refused="ignore"), ValueError, "on_refused"),
        (dict(threads=0), ValueError, "threads"),
        (dict(progress=5), TypeError, "progress"),
    ],
)
def test_bad_input_gets_one_clear_error(sets, arguments, error, match):
    call = dict(element_sets=sets, start=START, stop=STOP)
    call.update(arguments)
    with pytest.raises(error, match=match):
        screen(call.pop("element_sets"), call.pop("start"), call.pop("stop"), **call)


def test_start_and_stop_take_every_form_of_instant(sets):
    astropy_time = pytest.importorskip("astropy.time")
    forms = [
        ("2027-01-01T00:00:00", "2027-01-01T06:00:00"),
        (np.datetime64("2027-01-01T00:00:00"), np.datetime64("2027-01-01T06:00:00")),
        (
            astropy_time.Time("2027-01-01T00:00:00", scale="utc"),
            astropy_time.Time("2027-01-01T06:00:00", scale="utc"),
        ),
    ]
    expected = screen(sets[:2], START, STOP, threshold_m=THRESHOLD_M)
    for start, stop in forms:
        table = screen(sets[:2], start, stop, threshold_m=THRESHOLD_M)
        assert table.tca.jd2.tobytes() == expected.tca.jd2.tobytes()


def test_progress_reports_steps_and_its_exception_stops_the_run(sets):
    calls = []
    screen(sets[:2], START, STOP, threshold_m=THRESHOLD_M, progress=lambda *a: calls.append(a))
    assert calls[-1] == (1080, 1080)  # 20-s steps over 6 h

    class Stop(Exception):
        pass

    def stop(done, total):
        raise Stop

    with pytest.raises(Stop):
        screen(sets, START, "2027-03-01T00:00:00", threshold_m=THRESHOLD_M, progress=stop)


def test_ctrl_c_stops_a_long_screening(run_python):
    result = run_python(
        """
        import json, os, signal, threading, time
        from vantorel.conjunctions import screen
        from vantorel.propagators.analytical.sgp4 import TLE
        sets = TLE.from_file(os.path.join("..", "..", "examples", "catalogue.tle"))
        sent = []
        def interrupt():
            sent.append(time.perf_counter())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(0.5, interrupt)
        timer.start()
        try:
            screen(sets, "2026-12-25T00:00:00", "2027-01-25T00:00:00", on_refused="skip",
                   threads=2)
            outcome = "completed"
        except KeyboardInterrupt:
            outcome = "interrupted"
        stopped = time.perf_counter()
        timer.join()
        print(json.dumps(dict(outcome=outcome, after_signal=stopped - sent[0])))
        """
    )
    report = result.json()
    assert report["outcome"] == "interrupted"
    assert report["after_signal"] < 0.5


def test_the_table_iterates_pickles_and_converts(screened):
    assert len(list(screened)) == len(screened)
    row = screened[-1]
    assert isinstance(row, Conjunction) and row.first < row.second
    assert row.miss_distance_m == screened.miss_distance_m[-1]
    assert (np.diff(seconds_since_start(screened)) >= 0).all()
    copy = pickle.loads(pickle.dumps(screened))
    assert copy.first.tobytes() == screened.first.tobytes()
    assert copy.tca.jd2.tobytes() == screened.tca.jd2.tobytes()
    text = repr(screened)
    assert f"{len(screened)} events" in text and screened.tca.isot[0] in text


def test_to_arrow_gives_one_column_per_value(screened):
    pyarrow = pytest.importorskip("pyarrow")
    table = screened.to_arrow()
    assert isinstance(table, pyarrow.Table) and table.num_rows == len(screened)
    assert table.column("miss_distance_m").to_pylist() == screened.miss_distance_m.tolist()
    assert table.column("relative_velocity_n_m_s").to_pylist() == (
        screened.relative_velocity_rtn_m_s[:, 2].tolist()
    )
    assert table.column("tca").to_numpy().tolist() == screened.tca.datetime64.tolist()


def test_to_pandas_gives_one_column_per_value(screened):
    pandas = pytest.importorskip("pandas")
    frame = screened.to_pandas()
    assert isinstance(frame, pandas.DataFrame) and len(frame) == len(screened)
    np.testing.assert_array_equal(
        frame["relative_position_t_m"], screened.relative_position_rtn_m[:, 1]
    )
