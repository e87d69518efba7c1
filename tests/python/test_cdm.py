"""Conjunction Data Messages: read back by the PyPI ccsds-ndm package and
checked against its CDM model, states at TCA as astropy puts them in each
frame, the stated covariance and the absent collision probability, and
files written all or none."""

from __future__ import annotations

import dataclasses
import datetime
import enum
import os
from pathlib import Path

import numpy as np
import pytest

from vantorel.io import cdm
from vantorel.propagators.analytical.sgp4 import TLE, propagate
from vantorel.time import Time

ndm_io = pytest.importorskip(
    "ccsds_ndm.ndm_io", reason="ccsds-ndm (the test extra) is not installed"
)
coordinates = pytest.importorskip("astropy.coordinates", reason="astropy is not installed")
astropy_time = pytest.importorskip("astropy.time")
units = pytest.importorskip("astropy.units")

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "satellites.tle"
CREATED = datetime.datetime(2026, 12, 22, 6, 0, 0, tzinfo=datetime.UTC)

pytestmark = pytest.mark.usefixtures("offline_earth_orientation")


@dataclasses.dataclass
class Table:
    """The columns of a Conjunctions table, built here."""

    first: np.ndarray
    second: np.ndarray
    tca: Time
    miss_distance_m: np.ndarray
    relative_speed_m_s: np.ndarray
    relative_position_rtn_m: np.ndarray
    relative_velocity_rtn_m_s: np.ndarray
    element_sets: list
    start: Time
    stop: Time
    threshold_m: float


def rtn(r1, v1, r2, v2):
    radial = r1 / np.linalg.norm(r1)
    normal = np.cross(r1, v1)
    normal /= np.linalg.norm(normal)
    transverse = np.cross(normal, radial)
    basis = np.array([radial, transverse, normal])
    return basis @ (r2 - r1), basis @ (v2 - v1)


def closest_approach(sets, first, second, start):
    """TCA of the pair's closest approach in the 6 hours from start: a
    one-second scan, then a golden-section search around its least sample
    (the distance has one minimum within a second of it)."""
    grid = start + np.arange(6 * 3600) * np.timedelta64(1, "s")
    r1, _, _ = propagate(grid, sets[first])
    r2, _, _ = propagate(grid, sets[second])
    best = int(np.argmin(np.linalg.norm(r2 - r1, axis=1)))

    def distance(seconds):
        when = start + np.timedelta64(int(round(seconds * 1e9)), "ns")
        a, _, _ = propagate(when, sets[first])
        b, _, _ = propagate(when, sets[second])
        return float(np.linalg.norm(b - a))

    low, high = best - 1.0, best + 1.0
    ratio = (np.sqrt(5.0) - 1.0) / 2.0
    while high - low > 1e-6:
        a, b = high - ratio * (high - low), low + ratio * (high - low)
        if distance(a) < distance(b):
            high = b
        else:
            low = a
    return start + np.timedelta64(int(round((low + high) / 2 * 1e9)), "ns")


@pytest.fixture(scope="module")
def table():
    sets = TLE.from_file(EXAMPLES)
    start = Time("2026-12-22T00:00:00")
    pairs = [(0, 1), (1, 2)]
    tcas = Time.concatenate([closest_approach(sets, a, b, start) for a, b in pairs])
    columns = {"miss": [], "speed": [], "position": [], "velocity": []}
    for (a, b), k in zip(pairs, range(len(pairs))):
        r1, v1, _ = propagate(tcas[k], sets[a])
        r2, v2, _ = propagate(tcas[k], sets[b])
        position, velocity = rtn(r1[0], v1[0], r2[0], v2[0])
        columns["miss"].append(np.linalg.norm(r2 - r1))
        columns["speed"].append(np.linalg.norm(v2 - v1))
        columns["position"].append(position)
        columns["velocity"].append(velocity)
    return Table(
        np.array([a for a, _ in pairs]),
        np.array([b for _, b in pairs]),
        tcas,
        np.array(columns["miss"]),
        np.array(columns["speed"]),
        np.array(columns["position"]),
        np.array(columns["velocity"]),
        sets,
        start,
        start + np.timedelta64(6, "h"),
        5000.0,
    )


def missing_required(node, path="cdm"):
    """The required fields of the ccsds-ndm model left empty, anywhere in a
    parsed message."""
    missing = []
    if isinstance(node, list):
        for index, item in enumerate(node):
            missing += missing_required(item, f"{path}[{index}]")
        return missing
    if not dataclasses.is_dataclass(node):
        return missing
    for field in dataclasses.fields(node):
        value = getattr(node, field.name)
        if field.metadata.get("required") and (value is None or value == []):
            missing.append(f"{path}.{field.name}")
        missing += missing_required(value, f"{path}.{field.name}")
    return missing


def value(quantity):
    return quantity.value if dataclasses.is_dataclass(quantity) else quantity


def enum_text(item):
    return item.value if isinstance(item, enum.Enum) else item


def astropy_states(frame, tca, r, v):
    obstime = astropy_time.Time(tca.jd1, tca.jd2, format="jd", scale="utc")
    teme = coordinates.TEME(
        coordinates.CartesianRepresentation(
            r.T * units.m, differentials=coordinates.CartesianDifferential(v.T * units.m / units.s)
        ),
        obstime=obstime,
    )
    target = {
        "EME2000": coordinates.PrecessedGeocentric(equinox="J2000", obstime=obstime),
        "GCRF": coordinates.GCRS(obstime=obstime),
        "ITRF": coordinates.ITRS(obstime=obstime),
    }[frame]
    moved = teme.transform_to(target).cartesian
    return moved.xyz.to_value(units.km).T, moved.differentials["s"].d_xyz.to_value(
        units.km / units.s
    ).T


@pytest.mark.parametrize("file_format", ["kvn", "xml"])
@pytest.mark.parametrize("frame", ["EME2000", "GCRF", "ITRF"])
def test_messages_are_read_by_ccsds_ndm_and_hold_the_events(table, file_format, frame):
    messages = cdm.cdm_messages(
        table, format=file_format, ref_frame=frame, eop="astropy", creation_date=CREATED
    )
    assert len(messages) == len(table.first)
    for k, text in enumerate(messages):
        message = ndm_io.NdmIo().from_string(text)
        assert type(message).__name__ == "Cdm"
        assert missing_required(message) == []
        header = message.header
        assert str(header.creation_date).startswith("2026-12-22T06:00:00")
        assert header.originator == "VANTOREL"
        relative = message.body.relative_metadata_data
        assert str(relative.tca) == cdm.iso_times(table.tca[k], 6)[0]
        assert value(relative.miss_distance) == table.miss_distance_m[k]
        assert value(relative.relative_speed) == table.relative_speed_m_s[k]
        state = relative.relative_state_vector
        np.testing.assert_array_equal(
            [value(getattr(state, f"relative_position_{a}")) for a in "rtn"],
            table.relative_position_rtn_m[k],
        )
        assert relative.collision_probability is None
        assert any("No collision probability is computed" in c for c in relative.comment)
        assert value(relative.screen_volume_x) == 5000.0
        segments = message.body.segment
        assert [enum_text(s.metadata.object_value) for s in segments] == ["OBJECT1", "OBJECT2"]
        states_km = []
        for segment, index in zip(segments, (table.first[k], table.second[k])):
            element_set = table.element_sets[index]
            metadata = segment.metadata
            assert metadata.object_designator == cdm.full_catalog_number(element_set)
            assert metadata.object_name == element_set.name
            assert enum_text(metadata.ref_frame) == frame
            assert enum_text(metadata.covariance_method) == "DEFAULT"
            assert any("Earth orientation: astropy IERS" in c for c in metadata.comment)
            assert any(
                "Covariance not estimated" in c for c in segment.data.covariance_matrix.comment
            )
            vector = segment.data.state_vector
            got = np.array(
                [value(getattr(vector, n)) for n in ("x", "y", "z", "x_dot", "y_dot", "z_dot")]
            )
            r, v, _ = propagate(table.tca[k], element_set)
            want_r, want_v = astropy_states(frame, table.tca[k], r, v)
            np.testing.assert_allclose(got[:3], want_r[0], atol=2e-9, rtol=0)  # 2 micrometres
            np.testing.assert_allclose(got[3:], want_v[0], atol=1e-6, rtol=0)  # 1 mm/s
            covariance = segment.data.covariance_matrix
            assert (
                value(covariance.cr_r),
                value(covariance.ct_t),
                value(covariance.cndot_ndot),
            ) == (
                1e6,
                25e6,
                1.0,
            )
            assert value(covariance.ct_r) == 0.0
            states_km.append(got)
        # The two states are those of the event: their distance is its miss.
        miss_m = np.linalg.norm(states_km[1][:3] - states_km[0][:3]) * 1000.0
        assert abs(miss_m - table.miss_distance_m[k]) < 1e-3


def test_kvn_and_xml_say_the_same(table):
    options = {"creation_date": CREATED}
    kvn = ndm_io.NdmIo().from_string(cdm.cdm_messages(table, format="kvn", **options)[0])
    xml = ndm_io.NdmIo().from_string(cdm.cdm_messages(table, format="xml", **options)[0])
    assert kvn == xml


def test_names_that_are_not_plain_text_come_back_as_given(table):
    sets = list(table.element_sets)
    sets[0] = TLE(sets[0].line1, sets[0].line2, name='A&B <x> "q"')
    odd = dataclasses.replace(table, element_sets=sets)
    for file_format in cdm.FORMATS:
        text = cdm.cdm_messages(odd, format=file_format, creation_date=CREATED)[0]
        message = ndm_io.NdmIo().from_string(text)
        assert message.body.segment[0].metadata.object_name == 'A&B <x> "q"'


def test_a_given_covariance_is_written_and_said(table):
    stated = cdm.DefaultCovariance((10.0, 20.0, 30.0), (0.1, 0.2, 0.3))
    text = cdm.cdm_messages(table, format="xml", covariance=stated, creation_date=CREATED)[0]
    segment = ndm_io.NdmIo().from_string(text).body.segment[1]
    covariance = segment.data.covariance_matrix
    assert value(covariance.ct_t) == 400.0 and value(covariance.cndot_ndot) == pytest.approx(0.09)
    assert any("T 20 m" in c and "NDOT 0.3 m/s" in c for c in covariance.comment)


def test_write_cdms_writes_one_file_per_event(tmp_path, table):
    paths = cdm.write_cdms(table, tmp_path, format="xml", creation_date=CREATED)
    assert [Path(p).name for p in paths] == [
        "cdm-000000-25544-43013.xml",
        "cdm-000001-43013-41328.xml",
    ]
    assert [Path(p).read_text() for p in paths] == cdm.cdm_messages(
        table, format="xml", creation_date=CREATED
    )
    assert sorted(os.listdir(tmp_path)) == sorted(Path(p).name for p in paths)


def test_write_cdms_writes_nothing_when_an_event_fails(tmp_path, table):
    # The first file is there from an earlier run; the second event's TCA is
    # a century away, where the space station has long decayed.
    earlier = tmp_path / "cdm-000000-25544-43013.kvn"
    earlier.write_text("earlier\n")
    late = dataclasses.replace(
        table, tca=Time([table.tca[0], Time("2126-01-01T00:00:00")]), first=np.array([0, 0])
    )
    with pytest.raises(ValueError, match="event 1: element set 0 has no state at TCA 2126-01-01"):
        cdm.write_cdms(late, tmp_path, creation_date=CREATED)
    assert os.listdir(tmp_path) == [earlier.name]
    assert earlier.read_text() == "earlier\n"


def test_write_cdms_leaves_no_partial_files_on_a_write_error(tmp_path, table, monkeypatch):
    from vantorel.propagators.analytical.sgp4.cli import output

    calls = []
    finish = output.OutputFiles.finish_last

    def full_disk(self):
        calls.append(1)
        if len(calls) == 2:
            raise output.write_error("x", OSError(28, "No space left on device"))
        finish(self)

    monkeypatch.setattr(output.OutputFiles, "finish_last", full_disk)
    with pytest.raises(OSError, match="No space left on device"):
        cdm.write_cdms(table, tmp_path, creation_date=CREATED)
    assert os.listdir(tmp_path) == []


def test_no_events_no_messages(tmp_path, table):
    empty = dataclasses.replace(
        table,
        first=table.first[:0],
        second=table.second[:0],
        tca=table.tca[:0],
        miss_distance_m=table.miss_distance_m[:0],
        relative_speed_m_s=table.relative_speed_m_s[:0],
        relative_position_rtn_m=table.relative_position_rtn_m[:0],
        relative_velocity_rtn_m_s=table.relative_velocity_rtn_m_s[:0],
    )
    assert cdm.cdm_messages(empty) == []
    assert cdm.write_cdms(empty, tmp_path) == [] and os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "change, options, pattern",
    [
        ({}, {"format": "json"}, "format must be one of kvn, xml"),
        ({}, {"ref_frame": "TEME"}, "ref_frame must be one of EME2000, GCRF, ITRF"),
        ({"second": np.array([1, 6])}, {}, "conjunctions.second holds an index outside the 6"),
        ({"first": np.array([-1, 1])}, {}, "conjunctions.first holds an index outside"),
        ({"miss_distance_m": np.array([1.0])}, {}, "do not have one row per event"),
        ({"start": None}, {}, "give both screen_start and screen_stop"),
        ({"miss_distance_m": np.array([np.nan, 1.0])}, {}, "must be finite, not nan"),
    ],
    ids=["format", "frame", "index", "negative", "rows", "period", "nan"],
)
def test_bad_arguments_are_refused(table, change, options, pattern):
    with pytest.raises(ValueError, match=pattern):
        cdm.cdm_messages(dataclasses.replace(table, **change), **options)


@pytest.mark.parametrize("sigma", [0.0, -1.0, float("inf"), float("nan")])
def test_a_default_covariance_needs_positive_sigmas(sigma):
    with pytest.raises(ValueError, match="positive and finite"):
        cdm.DefaultCovariance((1.0, sigma, 1.0))


def test_messages_of_a_screening(tmp_path):
    """The table the screener gives, with its element sets and window."""
    from test_conjunctions import START, STOP, catalogue

    from vantorel.conjunctions import screen

    sets = catalogue()[:2]  # head-on at the nodes, 15 km/s
    table = screen(sets, START, STOP, threshold_m=5000.0)
    assert len(table) > 0
    paths = cdm.write_cdms(
        table, tmp_path, sets, format="xml", screen_start=START, screen_stop=STOP
    )
    assert len(paths) == len(table)
    for path, event in zip(paths, table):
        message = ndm_io.NdmIo().from_path(path)
        assert missing_required(message) == []
        relative = message.body.relative_metadata_data
        assert value(relative.miss_distance) == event.miss_distance_m
        assert value(relative.screen_volume_x) == 5000.0
        assert str(relative.start_screen_period) == "2027-01-01T00:00:00.000000"
        one, two = (
            np.array([value(getattr(s.data.state_vector, n)) for n in ("x", "y", "z")])
            for s in message.body.segment
        )
        assert abs(np.linalg.norm(two - one) * 1000.0 - event.miss_distance_m) < 1e-3
