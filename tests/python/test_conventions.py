"""The conventions the public entry points share: the old spellings of renamed
parameters (and the old order of look_angles) still work for one release, with
a DeprecationWarning that names the new spelling and points at the caller's
line, giving the very results of the new spelling; and the same mistake made
on different entry points gets the same message."""

from __future__ import annotations

import inspect
import re
import warnings
from pathlib import Path

import numpy as np
import pytest

from vantorel.conjunctions import screen
from vantorel.frames import (
    EarthOrientation,
    Station,
    eme2000_to_teme,
    gcrs_to_teme,
    illumination,
    itrs_to_teme,
    look_angles,
    passes,
    sun_elevation_deg,
    sunlit,
    teme_to_eme2000,
    teme_to_gcrs,
    teme_to_itrs,
)
from vantorel.io import read_oem_text
from vantorel.propagators.analytical.sgp4 import (
    OMM,
    TLE,
    fit_element_sets,
    propagate,
    propagate_catalog,
)
from vantorel.propagators.analytical.sgp4.omm_writers import omm_text
from vantorel.time.time import Time

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
SETS = TLE.from_file(EXAMPLES)
ISS = SETS[0]
OMMS = [OMM.from_tle(tle) for tle in SETS[:3]]
TIMES = ISS.epoch + np.arange(4) * np.timedelta64(600, "s")
R, V = (array[0] for array in propagate_catalog(TIMES, [ISS], threads=1)[:2])
PARIS = Station(48.85, 2.35, 35.0)
# A table of Earth orientation over the examples' epochs (late December 2026):
# no download, no warning, the same rotation for every call.
EOP = EarthOrientation(
    np.arange(61385.0, 61405.0), np.full(20, 0.1), np.full(20, 0.3), np.full(20, -0.05)
)
START = Time(["2026-12-22T00:00:00"])
STOP = Time(["2026-12-22T01:00:00"])


def _without_creation_date(text):
    return re.sub(r".*CREATION_DATE.*\n", "", text)


def _dask():
    return pytest.importorskip("vantorel.propagators.analytical.sgp4.dask", exc_type=ImportError)


def _computed(arrays):
    import dask

    return dask.compute(*arrays, scheduler="synchronous")


# name: (call with the old spelling, the same call with the new one, a text
# the warning must hold: the new spelling)
OLD_AND_NEW = {
    "propagate set=": (
        lambda: propagate(TIMES, set=ISS),
        lambda: propagate(TIMES, element_set=ISS),
        "'element_set'",
    ),
    "propagate_catalog sets=": (
        lambda: propagate_catalog(TIMES, sets=SETS, threads=2),
        lambda: propagate_catalog(TIMES, element_sets=SETS, threads=2),
        "'element_sets'",
    ),
    "look_angles station third, v fourth": (
        lambda: look_angles(TIMES, R, PARIS, V, eop=EOP),
        lambda: look_angles(TIMES, R, V, station=PARIS, eop=EOP),
        "station=",
    ),
    "look_angles station third as a triple, no v": (
        lambda: look_angles(TIMES, R, (48.85, 2.35, 35.0), eop=EOP),
        lambda: look_angles(TIMES, R, station=PARIS, eop=EOP),
        "station=",
    ),
    "look_angles station third, v_teme=": (
        lambda: look_angles(TIMES, R, PARIS, v_teme=V, eop=EOP),
        lambda: look_angles(TIMES, R, V, station=PARIS, eop=EOP),
        "station=",
    ),
    "look_angles r_teme= v_teme=": (
        lambda: look_angles(TIMES, r_teme=R, v_teme=V, station=PARIS, eop=EOP),
        lambda: look_angles(TIMES, r=R, v=V, station=PARIS, eop=EOP),
        "'r'",
    ),
    "illumination r_teme=": (
        lambda: illumination(TIMES, r_teme=R, shadow="cylindrical"),
        lambda: illumination(TIMES, R, shadow="cylindrical"),
        "'r'",
    ),
    "sunlit r_teme=": (
        lambda: sunlit(TIMES, r_teme=R),
        lambda: sunlit(TIMES, r=R),
        "'r'",
    ),
    "omm_text format positional": (
        lambda: _without_creation_date(omm_text(OMMS, "kvn")),
        lambda: _without_creation_date(omm_text(OMMS, format="kvn")),
        "format=",
    ),
    "omm_text sets=": (
        lambda: _without_creation_date(omm_text(sets=OMMS, format="xml")),
        lambda: _without_creation_date(omm_text(element_sets=OMMS, format="xml")),
        "'element_sets'",
    ),
    "dask propagate_catalog sets= threads_per_task=": (
        lambda: _computed(_dask().propagate_catalog(TIMES, sets=SETS, threads_per_task=1)),
        lambda: _computed(_dask().propagate_catalog(TIMES, element_sets=SETS, threads=1)),
        "'threads'",
    ),
}


def _same(a, b):
    if isinstance(a, tuple | list):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()
    return a == b


@pytest.mark.parametrize("old, new, names", OLD_AND_NEW.values(), ids=OLD_AND_NEW.keys())
def test_old_spelling_warns_naming_the_new_one_and_gives_the_same_result(old, new, names):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        expected = new()
    assert not [w for w in caught if issubclass(w.category, DeprecationWarning)]
    with pytest.warns(DeprecationWarning) as caught:
        got = old()
    deprecations = [w for w in caught if issubclass(w.category, DeprecationWarning)]
    assert any(names in str(w.message) for w in deprecations), [str(w.message) for w in caught]
    # The warning points at the caller's line, here, not inside the package.
    assert all(w.filename == __file__ for w in deprecations), [w.filename for w in deprecations]
    assert _same(got, expected)


# name: (call mixing spellings, the error's text)
CONFLICTS = {
    "propagate_catalog sets= and element_sets=": (
        lambda: propagate_catalog(TIMES, sets=SETS, element_sets=SETS),
        "propagate_catalog() got both 'element_sets' and its old name 'sets'",
    ),
    "look_angles station twice": (
        lambda: look_angles(TIMES, R, PARIS, station=PARIS),
        "look_angles() got multiple values for argument 'station'",
    ),
    "look_angles v twice": (
        lambda: look_angles(TIMES, R, PARIS, V, v=V),
        "look_angles() got multiple values for argument 'v'",
    ),
    "look_angles without a station": (
        lambda: look_angles(TIMES, R, V),
        "look_angles() needs a station: look_angles(time, r, v, station=...)",
    ),
    "omm_text format twice": (
        lambda: omm_text(OMMS, "kvn", format="xml"),
        "omm_text() got multiple values for argument 'format'",
    ),
}


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
@pytest.mark.parametrize("call, message", CONFLICTS.values(), ids=CONFLICTS.keys())
def test_mixed_spellings_are_refused(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def _screen(**change):
    arguments = dict(element_sets=OMMS, start=START, stop=STOP)
    arguments.update(change)
    return screen(
        arguments.pop("element_sets"), arguments.pop("start"), arguments.pop("stop"), **arguments
    )


def _fit(**options):
    times = ISS.epoch + np.arange(12) * np.timedelta64(600, "s")
    r, v, _ = propagate_catalog(times, OMMS[:2], threads=1)
    return fit_element_sets(times, r, v, **options)


def _dask_call(name, *args, **kwargs):
    return getattr(_dask(), name)(*args, **kwargs)


OEM_TEXT = "CCSDS_OEM_VERS = 2.0\n"
DATES = np.array(["2026-12-22T00:00:00", "2026-12-22T00:10:00"], dtype="datetime64[s]")
FRAME_TIME = "time must be a vantorel.time.Time or an astropy Time"
CATALOGUE_TIME = "time must be a Time or a float array of minutes since the epoch"
FIX = "wrap them in a Time: vantorel.Time(values) reads them as UTC instants"
BAD_R = np.zeros((4, 2))
TWO = TIMES[:2]

# mistake: (its message, the entry points making it)
SAME_MISTAKE = {
    "threads 0": (
        (ValueError, "threads must be at least 1, got 0"),
        [
            lambda: propagate_catalog(TIMES, SETS, threads=0),
            lambda: _screen(threads=0),
            lambda: _fit(threads=0),
            lambda: _dask_call("propagate_catalog", TIMES, SETS, threads=0),
        ],
    ),
    "threads not a whole number": (
        (TypeError, "threads must be an int or None, got float"),
        [
            lambda: propagate_catalog(TIMES, SETS, threads=2.5),
            lambda: _screen(threads=2.5),
            lambda: _fit(threads=2.5),
            lambda: _dask_call("propagate_catalog", TIMES, SETS, threads=2.5),
        ],
    ),
    "progress not callable": (
        (TypeError, "progress must be callable or None, got int"),
        [
            lambda: propagate_catalog(TIMES, SETS, progress=5),
            lambda: _screen(progress=5),
            lambda: _fit(progress=5),
        ],
    ),
    "one element set where many are taken": (
        (TypeError, "element_sets must be a sequence of element sets, got TLE"),
        [
            lambda: propagate_catalog(TIMES, ISS),
            lambda: _screen(element_sets=ISS),
            lambda: _dask_call("propagate_catalog", TIMES, ISS),
            lambda: _dask_call("write_catalog", TIMES, ISS, "unwritten"),
        ],
    ),
    "an item that is not an element set": (
        (TypeError, "element_sets[1] is not an element set (TLE or OMM): got int"),
        [
            lambda: propagate_catalog(TIMES, [ISS, 7]),
            lambda: _screen(element_sets=[OMMS[0], 7]),
            lambda: _dask_call("propagate_catalog", TIMES, [ISS, 7]),
        ],
    ),
    "dates instead of a Time (frames)": (
        (TypeError, f"{FRAME_TIME}, got a datetime64 array: {FIX}"),
        [
            lambda: teme_to_itrs(DATES, R[:2]),
            lambda: teme_to_gcrs(DATES, R[:2]),
            lambda: itrs_to_teme(DATES, R[:2]),
            lambda: gcrs_to_teme(DATES, R[:2]),
            lambda: look_angles(DATES, R[:2], station=PARIS),
            lambda: illumination(DATES, R[:2]),
            lambda: sun_elevation_deg(DATES, PARIS),
        ],
    ),
    "dates instead of a Time (propagation)": (
        (TypeError, f"{CATALOGUE_TIME}, got a datetime64 array: {FIX}"),
        [
            lambda: propagate(DATES, ISS),
            lambda: propagate_catalog(DATES, SETS),
            lambda: _dask_call("propagate_catalog", DATES, SETS),
        ],
    ),
    "a list instead of a Time": (
        (TypeError, f"{FRAME_TIME}, got list"),
        [
            lambda: teme_to_itrs([1.0, 2.0], R[:2]),
            lambda: eme2000_to_teme([1.0, 2.0], R[:2]),
            lambda: look_angles([1.0, 2.0], R[:2], station=PARIS),
            lambda: sunlit([1.0, 2.0], R[:2]),
        ],
    ),
    "positions of the wrong shape": (
        (ValueError, "r must have shape (N, 3) or (S, N, 3) with N = 2 instants, not (4, 2)"),
        [
            lambda: teme_to_itrs(TWO, BAD_R),
            lambda: teme_to_gcrs(TWO, BAD_R),
            lambda: itrs_to_teme(TWO, BAD_R),
            lambda: gcrs_to_teme(TWO, BAD_R),
            lambda: eme2000_to_teme(TWO, BAD_R),
            lambda: teme_to_eme2000(TWO, BAD_R),
            lambda: look_angles(TWO, BAD_R, station=PARIS),
            lambda: illumination(TWO, BAD_R),
        ],
    ),
    "velocities not the shape of the positions": (
        (ValueError, "v has shape (2, 2) where r has (2, 3)"),
        [
            lambda: teme_to_itrs(TWO, R[:2], np.zeros((2, 2))),
            lambda: itrs_to_teme(TWO, R[:2], np.zeros((2, 2))),
            lambda: gcrs_to_teme(TWO, R[:2], np.zeros((2, 2))),
            lambda: look_angles(TWO, R[:2], np.zeros((2, 2)), station=PARIS),
        ],
    ),
    "an unknown eop": (
        (ValueError, "eop must be None, 'astropy' or an EarthOrientation table, not 'iers'"),
        [
            lambda: teme_to_itrs(TIMES, R, eop="iers"),
            lambda: teme_to_gcrs(TIMES, R, eop="iers"),
            lambda: look_angles(TIMES, R, station=PARIS, eop="iers"),
            lambda: sun_elevation_deg(TIMES, PARIS, eop="iers"),
            lambda: passes(ISS, PARIS, START, STOP, eop="iers"),
            lambda: read_oem_text(OEM_TEXT, eop="iers"),
            lambda: _dask_call("write_catalog", TIMES, SETS, "unwritten", eop="iers"),
        ],
    ),
    "a station that is no place": (
        (
            TypeError,
            "station must be a Station or a (latitude_deg, longitude_deg, height_m) "
            "triple, not 'Paris'",
        ),
        [
            lambda: look_angles(TIMES, R, station="Paris"),
            lambda: sun_elevation_deg(TIMES, "Paris"),
            lambda: passes(ISS, "Paris", START, STOP),
        ],
    ),
}

SAME_MISTAKE_CASES = [
    pytest.param(error, message, call, id=f"{name} #{k}")
    for name, ((error, message), calls) in SAME_MISTAKE.items()
    for k, call in enumerate(calls)
]


@pytest.mark.filterwarnings("ignore::vantorel.frames.EarthOrientationWarning")
@pytest.mark.parametrize("error, message, call", SAME_MISTAKE_CASES)
def test_the_same_mistake_gets_the_same_message(error, message, call):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == message


# What is not an element set, where one is taken: one form, naming the
# argument (or the item) as the caller wrote it.
NOT_AN_ELEMENT_SET = {
    "propagate": (lambda: propagate(TIMES, "ISS"), "element_set"),
    "propagate_catalog item": (
        lambda: propagate_catalog(TIMES, [ISS, ISS, "ISS"]),
        "element_sets[2]",
    ),
    "screen item": (lambda: _screen(element_sets=[OMMS[0], "ISS"]), "element_sets[1]"),
    "fit initial": (lambda: _fit(initial="ISS"), "initial"),
    "fit initial item": (lambda: _fit(initial=[OMMS[0], "ISS"]), "initial[1]"),
}


@pytest.mark.parametrize("call, name", NOT_AN_ELEMENT_SET.values(), ids=NOT_AN_ELEMENT_SET.keys())
def test_what_is_not_an_element_set_is_named_in_one_form(call, name):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == f"{name} is not an element set (TLE or OMM): got str"


def test_three_velocities_as_nested_lists_are_velocities_not_a_station():
    # Third in the new order, three rows of three numbers (three instants) are
    # v: only a Station or a triple of numbers is the old order's station.
    three = TIMES[:3]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        got = look_angles(three, R[:3].tolist(), V[:3].tolist(), station=PARIS, eop=EOP)
    assert _same(got, look_angles(three, R[:3], V[:3], station=PARIS, eop=EOP))
    assert got[3] is not None


def test_signatures_show_the_new_spellings():
    # What help(), the API pages and editors show: the wrappers that take the
    # old spellings stay out of sight.
    parameters = inspect.signature(look_angles).parameters.values()
    assert [(p.name, p.kind.name, p.default is p.empty) for p in parameters] == [
        ("time", "POSITIONAL_OR_KEYWORD", True),
        ("r", "POSITIONAL_OR_KEYWORD", True),
        ("v", "POSITIONAL_OR_KEYWORD", False),
        ("station", "KEYWORD_ONLY", True),
        ("eop", "KEYWORD_ONLY", False),
    ]
    assert list(inspect.signature(propagate_catalog).parameters)[:3] == [
        "time",
        "element_sets",
        "threads",
    ]
    assert list(inspect.signature(propagate).parameters)[:2] == ["time", "element_set"]
    assert look_angles.__name__ == "look_angles" and "station" in look_angles.__doc__


def test_quantities_are_converted_by_the_ways_back_to_teme_too():
    # The ways back to TEME read the states as the ways out do: an astropy
    # Quantity in km is kilometres, never bare numbers taken for metres.
    u = pytest.importorskip("astropy.units")
    r_km, v_km_s = R / 1000.0 * u.km, V / 1000.0 * u.km / u.s
    for function in (itrs_to_teme, gcrs_to_teme, eme2000_to_teme):
        in_metres = function(TIMES, R, V, eop=EOP)
        in_km = function(TIMES, r_km, v_km_s, eop=EOP)
        for a, b in zip(in_km, in_metres):
            np.testing.assert_allclose(a, b, rtol=1e-14, atol=1e-9)
    # Read as metres, a satellite 6.8 km from the Earth's centre would be in
    # its shadow: the lit instants tell kilometres from metres.
    assert illumination(TIMES, R).max() == 1.0
    np.testing.assert_allclose(illumination(TIMES, r_km), illumination(TIMES, R), atol=1e-12)
    with pytest.raises(TypeError, match="r is in s, which is not a length"):
        itrs_to_teme(TIMES, R * u.s)
