"""What users of the scientific-Python stack reach for first: the names at
the top of the package, integer minutes, messages that name the fix for
instants that are not yet a Time, and the tool's --sat, --duration and
--step as people write them."""

from __future__ import annotations

import argparse
import datetime
from pathlib import Path

import numpy as np
import pytest

import vantorel
from vantorel.propagators.analytical.sgp4 import TLE, propagate, propagate_catalog
from vantorel.propagators.analytical.sgp4.cli import inputs, time_grid
from vantorel.propagators.analytical.sgp4.cli.errors import DataError

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SETS = TLE.from_file(EXAMPLES / "satellites.tle")


def test_the_first_names_come_from_the_top():
    from vantorel import OMM, Time
    from vantorel import TLE as TopTLE
    from vantorel import propagate as top_propagate
    from vantorel import propagate_catalog as top_propagate_catalog
    from vantorel.propagators.analytical.sgp4 import OMM as SgpOMM
    from vantorel.time import Time as TimeType

    assert (TopTLE, OMM, Time) == (TLE, SgpOMM, TimeType)
    assert (top_propagate, top_propagate_catalog) == (propagate, propagate_catalog)
    assert {"TLE", "OMM", "Time", "propagate", "propagate_catalog"} <= set(dir(vantorel))


@pytest.mark.parametrize(
    "minutes",
    [np.arange(0, 300, 60), np.arange(0, 300, 60, dtype=np.int32), np.arange(0, 300, 60, dtype=np.uint16)],
    ids=["int64 array", "int32 array", "uint16 array"],
)
def test_whole_minutes_are_float_minutes(minutes):
    expected = propagate(np.arange(0.0, 300.0, 60.0), SETS[0])
    got = propagate(minutes, SETS[0])
    assert all(a.tobytes() == b.tobytes() for a, b in zip(got, expected))
    catalog = propagate_catalog(minutes, SETS)
    assert catalog[0][0].tobytes() == expected[0].tobytes()


NEAR_TIMES = {
    "datetime64 array": (np.array(["2026-12-22T00:00"], dtype="datetime64[s]"), "a datetime64 array"),
    "one datetime64": (np.datetime64("2026-12-22T00:00"), "a datetime64"),
    "datetime": (datetime.datetime(2026, 12, 22, tzinfo=datetime.UTC), "a datetime"),
    "text": ("2026-12-22T00:00:00Z", "text"),
    "list of texts": (["2026-12-22T00:00:00Z"], "a list of texts"),
    "list of datetimes": ([datetime.datetime(2026, 12, 22)], "a list of datetime"),
}


@pytest.mark.parametrize("function", [propagate, propagate_catalog], ids=lambda f: f.__name__)
@pytest.mark.parametrize("value, what", NEAR_TIMES.values(), ids=NEAR_TIMES.keys())
def test_instants_that_are_not_a_time_get_the_fix_named(function, value, what):
    target = SETS[0] if function is propagate else SETS
    with pytest.raises(TypeError) as raised:
        function(value, target)
    message = str(raised.value)
    assert f"got {what}:" in message
    assert "vantorel.Time(values)" in message
    # And the fix works.
    r, _, status = function(vantorel.Time(value), target)
    assert np.all(status == 0)


@pytest.mark.parametrize(
    "value", [[0, 60], np.array([True, False]), np.array([1, 2], dtype=object), [[0, 1]]]
)
def test_what_is_neither_is_still_refused(value):
    with pytest.raises(TypeError, match="time must be a Time or a float array"):
        propagate(value, SETS[0])


SAT_KEYS = {
    "lower-case part of a name": ("zarya", ["25544"]),
    "part of a name, in another case": ("Noaa", ["43013"]),
    "full name still exact": ("GOES 16", ["41866"]),
    "catalogue number": ("25485", ["25485"]),
}


@pytest.mark.parametrize("key, numbers", SAT_KEYS.values(), ids=SAT_KEYS.keys())
def test_sat_takes_a_part_of_a_name(key, numbers):
    chosen = inputs.select_sets(SETS, [key])
    assert [s.catalog_number for s in chosen] == numbers


def test_sat_refuses_a_part_of_several_names_and_names_them():
    with pytest.raises(DataError) as raised:
        inputs.select_sets(SETS, ["b"])
    message = str(raised.value)
    assert "part of the names of" in message and "catalogue number" in message
    assert "GPS BIIF-12 (PRN 32)" in message and "CZ-3B R/B" in message
    with pytest.raises(DataError, match="no element set matches --sat 'hubble'"):
        inputs.select_sets(SETS, ["hubble"])


def test_sat_of_one_object_in_several_sets_is_not_ambiguous():
    twice = [SETS[0], SETS[1], SETS[0]]
    assert inputs.select_sets(twice, ["zar"]) == [SETS[0], SETS[0]]


@pytest.mark.parametrize(
    "text, minutes",
    [("90", 90.0), ("90min", 90.0), ("90 min", 90.0), ("1.5h", 90.0), ("5400s", 90.0),
     ("1d", 1440.0), ("0", 0.0), ("2.5e1MIN", 25.0)],
)
def test_durations_take_units(text, minutes):
    assert time_grid.duration_minutes(text) == minutes


@pytest.mark.parametrize(
    "text, seconds", [("30", 30.0), ("30s", 30.0), ("2min", 120.0), ("0.5h", 1800.0), ("1d", 86400.0)]
)
def test_steps_take_units(text, seconds):
    assert time_grid.step_seconds(text) == seconds


@pytest.mark.parametrize(
    "parse, text",
    [(time_grid.duration_minutes, "90m"), (time_grid.duration_minutes, "-1min"),
     (time_grid.duration_minutes, "min"), (time_grid.duration_minutes, "infh"),
     (time_grid.step_seconds, "0s"), (time_grid.step_seconds, "30 sec"), (time_grid.step_seconds, "")],
)
def test_bad_amounts_are_refused(parse, text):
    with pytest.raises(argparse.ArgumentTypeError, match="not a .*number of"):
        parse(text)


def test_the_tool_runs_with_units_and_a_part_of_a_name(capsys):
    from vantorel.propagators.analytical.sgp4 import cli

    status = cli.main([str(EXAMPLES / "satellites.tle"), "--sat", "zarya", "--duration", "1h",
                       "--step", "10min"])
    out = capsys.readouterr().out
    assert status == 0
    assert len(out.splitlines()) == 1 + 7


OMMS = vantorel.OMM.from_file(EXAMPLES / "satellites_omm.kvn")


def test_an_omm_epoch_may_be_a_time():
    text = "2026-12-22T01:02:03.123456"
    by_text = OMMS[0].replace(epoch=text)
    by_time = OMMS[0].replace(epoch=vantorel.Time(text, format="isot", scale="utc"))
    assert by_time == by_text
    astropy_time = pytest.importorskip("astropy.time")
    # Another scale is read as its UTC instant.
    tt = astropy_time.Time(text, scale="tt", precision=6)
    assert tt.utc.isot == "2026-12-22T01:00:53.939456"
    assert OMMS[0].replace(epoch=tt) == OMMS[0].replace(epoch=tt.utc.isot)
    with pytest.raises(ValueError, match="one instant"):
        OMMS[0].replace(epoch=vantorel.Time([text, text], format="isot", scale="utc"))


def test_replace_changes_the_fields_named_and_keeps_the_others():
    omm = OMMS[0]
    changed = omm.replace(bstar=1.0e-4, object_name="RENAMED")
    assert (changed.bstar, changed.name) == (1.0e-4, "RENAMED")
    for field in ("mean_motion", "eccentricity", "inclination", "norad_cat_id", "object_id"):
        assert getattr(changed, field) == getattr(omm, field)
    assert changed.epoch.isot == omm.epoch.isot
    # Changed back, the same set: the same bits.
    back = changed.replace(bstar=omm.bstar, object_name=omm.object_name)
    assert back == omm
    minutes = np.linspace(0.0, 1440.0, 25)
    assert propagate(minutes, back)[0].tobytes() == propagate(minutes, omm)[0].tobytes()
    # The OMM of a TLE keeps the TLE's very epoch.
    of_tle = vantorel.OMM.from_tle(SETS[0]).replace(bstar=0.0)
    assert (of_tle.epoch.jd1, of_tle.epoch.jd2) == (SETS[0].epoch.jd1, SETS[0].epoch.jd2)


@pytest.mark.parametrize(
    "changes, error, message",
    [
        (dict(bstarr=1.0), TypeError, "does not have: bstarr"),
        (dict(eccentricity=1.5), ValueError, "eccentricity"),
        (dict(norad_cat_id=-1), ValueError, "norad_cat_id"),
    ],
)
def test_replace_checks_what_it_is_given(changes, error, message):
    with pytest.raises(error, match=message):
        OMMS[0].replace(**changes)
