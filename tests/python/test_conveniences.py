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


def test_one_version_everywhere():
    # The version is written once (meson.build); the installed metadata and
    # __version__ are made from it by the build. A run against a build folder
    # (the sanitizer's) has no installed metadata; the source tree is then there.
    import importlib.metadata
    import re

    try:
        installed = importlib.metadata.version("vantorel")
    except importlib.metadata.PackageNotFoundError:
        installed = None
    meson_build = EXAMPLES.parent / "meson.build"
    written = None
    if meson_build.exists():
        found = re.search(
            r"project\('vantorel'.*?version: '([^']+)'", meson_build.read_text(), re.S
        )
        assert found is not None, "no version in meson.build's project()"
        written = found.group(1)
    if installed is None and written is None:
        pytest.skip("neither installed metadata nor the source tree to compare with")
    assert {installed, written} - {None} == {vantorel.__version__}


@pytest.mark.parametrize(
    "minutes",
    [
        np.arange(0, 300, 60),
        np.arange(0, 300, 60, dtype=np.int32),
        np.arange(0, 300, 60, dtype=np.uint16),
    ],
    ids=["int64 array", "int32 array", "uint16 array"],
)
def test_whole_minutes_are_float_minutes(minutes):
    expected = propagate(np.arange(0.0, 300.0, 60.0), SETS[0])
    got = propagate(minutes, SETS[0])
    assert all(a.tobytes() == b.tobytes() for a, b in zip(got, expected))
    catalog = propagate_catalog(minutes, SETS)
    assert catalog[0][0].tobytes() == expected[0].tobytes()


NEAR_TIMES = {
    "datetime64 array": (
        np.array(["2026-12-22T00:00"], dtype="datetime64[s]"),
        "a datetime64 array",
    ),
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
    [
        ("90", 90.0),
        ("90min", 90.0),
        ("90 min", 90.0),
        ("1.5h", 90.0),
        ("5400s", 90.0),
        ("1d", 1440.0),
        ("0", 0.0),
        ("2.5e1MIN", 25.0),
    ],
)
def test_durations_take_units(text, minutes):
    assert time_grid.duration_minutes(text) == minutes


@pytest.mark.parametrize(
    "text, seconds",
    [("30", 30.0), ("30s", 30.0), ("2min", 120.0), ("0.5h", 1800.0), ("1d", 86400.0)],
)
def test_steps_take_units(text, seconds):
    assert time_grid.step_seconds(text) == seconds


@pytest.mark.parametrize(
    "parse, text",
    [
        (time_grid.duration_minutes, "90m"),
        (time_grid.duration_minutes, "-1min"),
        (time_grid.duration_minutes, "min"),
        (time_grid.duration_minutes, "infh"),
        (time_grid.step_seconds, "0s"),
        (time_grid.step_seconds, "30 sec"),
        (time_grid.step_seconds, ""),
    ],
)
def test_bad_amounts_are_refused(parse, text):
    with pytest.raises(argparse.ArgumentTypeError, match="not a .*number of"):
        parse(text)


def test_the_tool_runs_with_units_and_a_part_of_a_name(capsys):
    from vantorel.propagators.analytical.sgp4 import cli

    status = cli.main(
        [str(EXAMPLES / "satellites.tle"), "--sat", "zarya", "--duration", "1h", "--step", "10min"]
    )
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


TIMES = ["2026-12-22T00:00:00.5", "2016-12-31T23:59:59.25", "1999-02-03T04:05:06.789"]


@pytest.mark.parametrize("scale", ["utc", "tt"])
def test_time_writes_itself_as_astropy_does(scale):
    astropy_time = pytest.importorskip("astropy.time")
    mine = vantorel.Time(TIMES, format="isot", scale=scale)
    theirs = astropy_time.Time(TIMES, format="isot", scale=scale)
    assert list(mine.iso) == list(theirs.iso)
    for format in ("jd", "mjd", "isot", "iso"):
        got, expected = mine.to_value(format), theirs.to_value(format)
        if format in ("jd", "mjd"):
            np.testing.assert_allclose(got, expected, rtol=0, atol=1e-9)
        else:
            assert list(got) == list(expected)
    assert list(mine.to_datetime()) == list(theirs.utc.to_datetime())
    assert mine.to_value("jd1").tobytes() == mine.jd1.tobytes()


def test_to_value_and_to_datetime_refuse_clearly():
    time = vantorel.Time(["2016-12-31T23:59:60.5"], format="isot", scale="utc")
    with pytest.raises(ValueError, match="leap second"):
        time.to_datetime()
    assert list(time.iso) == ["2016-12-31 23:59:60.500"]
    with pytest.raises(ValueError, match="to_value takes one of .* not 'decimalyear'"):
        time.to_value("decimalyear")
    with pytest.raises(TypeError, match="name of a format"):
        time.to_value(3)


def test_a_time_plus_a_quantity_of_time():
    units = pytest.importorskip("astropy.units")
    time = vantorel.Time(TIMES, format="isot", scale="utc")
    cases = [
        (90 * units.min, np.timedelta64(90, "m")),
        (1.5 * units.h, np.timedelta64(90, "m")),
        ([1, 2, 3] * units.s, np.array([1, 2, 3], dtype="m8[s]")),
        (-1 * units.day, np.timedelta64(-1, "D")),
    ]
    for quantity, duration in cases:
        expected = time + duration
        for got in (time + quantity, quantity + time):
            assert (got.jd1.tobytes(), got.jd2.tobytes()) == (
                expected.jd1.tobytes(),
                expected.jd2.tobytes(),
            )
        back = time - quantity
        assert (back == time - duration).all()
    # Across the leap second of 2016: 2 SI seconds.
    leap = vantorel.Time(["2016-12-31T23:59:59.5"], format="isot", scale="utc")
    assert list((leap + 2 * units.s).isot) == ["2017-01-01T00:00:00.500"]
    with pytest.raises(units.UnitConversionError):
        time + 3 * units.m


def test_the_progress_bar_says_how_long_the_rest_will_take(monkeypatch):
    import io

    from vantorel.propagators.analytical.sgp4.cli import progress

    clock = [100.0]
    monkeypatch.setattr(progress._clock, "monotonic", lambda: clock[0])
    stream = io.StringIO()
    bar = progress.Progress(1000, stream, enabled=True)
    lines = []
    for seconds, done in [(0.5, 100), (2.0, 100), (12.0, 500), (30.0, 300)]:
        clock[0] += seconds
        before = stream.tell()
        bar.advance(done)
        lines.append(stream.getvalue()[before:])
    bar.close()
    # Half a second in: too early to tell. Then the pace of the run so far.
    assert lines[0].endswith(" 10% 100/1000 rows")
    assert lines[1].endswith(" 20% 200/1000 rows, 0:10 left")  # 2.5 s for 200
    assert lines[2].endswith(" 70% 700/1000 rows, 0:06 left")  # 14.5 s for 700
    # Done: no estimate, the longer line before blanked first.
    assert lines[3].endswith("100% 1000/1000 rows") and "left" not in lines[3].split("\r")[-1]
    assert lines[3].split("\r")[1].strip() == ""
    assert stream.getvalue().endswith("rows\n")


@pytest.mark.parametrize(
    "seconds, text",
    [(0.0, "0:00"), (59.4, "0:59"), (61.0, "1:01"), (3600.0, "1:00:00"), (7325.0, "2:02:05")],
)
def test_durations_of_the_bar(seconds, text):
    from vantorel.propagators.analytical.sgp4.cli import progress

    assert progress.duration_text(seconds) == text


def test_the_tools_warnings_speak_of_its_options():
    """In a process of its own: the library warns once per process."""
    import subprocess
    import sys

    pytest.importorskip("erfa", reason="--frame itrs needs pyerfa")
    completed = subprocess.run(
        [
            sys.executable,
            "-P",
            "-m",
            "vantorel.propagators.analytical.sgp4",
            str(EXAMPLES / "satellites.tle"),
            "--sat",
            "25544",
            "--duration",
            "10",
            "--frame",
            "itrs",
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    err = completed.stderr
    assert err.startswith("vantorel-sgp4: warning: no Earth orientation data (--eop none)")
    assert "give --eop astropy" in err
    assert "eop=" not in err and "EarthOrientation" not in err


def test_an_output_folder_is_made_when_missing(tmp_path, capsys):
    from vantorel.propagators.analytical.sgp4 import cli

    folder = tmp_path / "new" / "oem"
    arguments = [str(EXAMPLES / "satellites.tle"), "--duration", "10", "--format", "oem"]
    assert cli.main([*arguments, "-o", f"{folder}/"]) == 0
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        f"{s.catalog_number}.oem" for s in SETS
    )
    # A file in a missing folder is still an error (a slip of the name).
    assert cli.main([str(EXAMPLES / "satellites.tle"), "-o", str(tmp_path / "none" / "x.csv")]) == 1

    # A run that fails leaves no folder of its own behind: a set that has
    # decayed long before the window has no state to write.
    def with_checksum(line):
        total = sum(int(c) if c.isdigit() else c == "-" for c in line[:68])
        return line[:68] + str(total % 10)

    decayed = tmp_path / "decayed.tle"
    decayed.write_text(
        with_checksum("1 99999U 26001A   26355.50000000  .50000000  00000-0  50000-1 0  999")
        + "\n"
        + with_checksum("2 99999  51.6000 172.0000 0005000 100.0000 300.0000 16.40000000    0")
        + "\n"
    )
    failing = tmp_path / "failing"
    status = cli.main(
        [
            str(decayed),
            "--format",
            "oem",
            "-o",
            f"{failing}/",
            "--start",
            "2027-02-01T00:00:00Z",
            "--duration",
            "10",
        ]
    )
    assert status == 1 and "no OEM written" in capsys.readouterr().err
    assert not failing.exists()
