"""precision="fast" through propagate_catalog and propagate: within 1 um and
1 nm/s of the exact rows over +-30 days wherever both have a state, the same
status everywhere, the same bytes for any thread count, and the vector path
it takes named by the engine."""

import os

import numpy as np
import pytest

from vantorel.propagators.analytical.sgp4 import (
    TLE,
    catalog_engine,
    propagate,
    propagate_catalog,
)

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

# Minutes from each epoch: +-30 days, unevenly and out of order (so that the
# resonance integrators both continue and restart), the epoch itself, and
# instants with no place in time.
MINUTES = np.concatenate(
    [
        (np.modf(0.6180339887 * np.arange(1, 48))[0] * 2.0 - 1.0) * 43200.0,
        [0.0, np.nan, 2.0e9],
    ]
)


@pytest.fixture(scope="module")
def catalogue():
    """Every tenth set of the synthetic catalogue (near-Earth with both drag
    models, deep space with both resonances) and one set that decays."""
    sets = TLE.from_file(os.path.join(EXAMPLES, "catalogue.tle"))[::10]
    decaying = TLE(
        "1 90011U 26011A   26355.50000000  .00500000  00000-0  50000-2 0  9999",
        "2 90011  51.6000 100.0000 0010000  90.0000  10.0000 15.90000000 10003",
    )
    return list(sets) + [decaying]


def test_fast_stays_within_its_bounds_of_exact(catalogue):
    r, v, status = propagate_catalog(MINUTES, catalogue, precision="exact", threads=2)
    rf, vf, status_fast = propagate_catalog(MINUTES, catalogue, precision="fast", threads=2)
    np.testing.assert_array_equal(status_fast, status)
    # Rows without a state are NaN in both.
    np.testing.assert_array_equal(np.isnan(rf), np.isnan(r))
    state = ~np.isnan(r)
    assert np.max(np.abs(rf[state] - r[state])) <= 1.0e-6  # m
    assert np.max(np.abs(vf[state] - v[state])) <= 1.0e-9  # m/s
    # The table reaches a state, a decay, a refused time and an eccentricity
    # out of bounds, so the statuses compared above mean something.
    assert {0, 1, 6, 7} <= set(np.unique(status).tolist())


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_fast_gives_the_same_bytes_for_any_thread_count(catalogue, threads):
    reference = propagate_catalog(MINUTES, catalogue, precision="fast", threads=4)
    rows = propagate_catalog(MINUTES, catalogue, precision="fast", threads=threads)
    for got, expected in zip(rows, reference):
        assert got.tobytes() == expected.tobytes()


def test_fast_for_one_set_matches_its_row_of_the_catalogue(catalogue):
    r, v, status = propagate_catalog(MINUTES, catalogue, precision="fast")
    r1, v1, status1 = propagate(MINUTES, catalogue[3], precision="fast")
    assert r1.tobytes() == r[3].tobytes()
    assert v1.tobytes() == v[3].tobytes()
    assert status1.tobytes() == status[3].tobytes()


@pytest.mark.parametrize("precision", ["exact", "fast"])
def test_a_set_alone_gives_each_instant_the_bits_it_gets_by_itself(catalogue, precision):
    """A set alone is spread over a pack's lanes, whole rows written straight
    into its results; instants with no place, refused eccentricities and a
    decay fall inside those rows here (MINUTES rolled), not only after them."""
    near = next(s for s in catalogue if s.mean_motion_rev_per_day > 11.0)
    deep = next(s for s in catalogue if 2.5 < s.mean_motion_rev_per_day < 6.4)
    minutes = np.roll(MINUTES, 20)
    for chosen in (near, deep, catalogue[-1]):
        r, v, status = propagate_catalog(minutes, [chosen], precision=precision)
        for j in range(minutes.size):
            rj, vj, status_j = propagate_catalog(minutes[j : j + 1], [chosen], precision=precision)
            assert status_j.tobytes() == status[:, j].tobytes(), (chosen.name, j)
            assert rj.tobytes() == r[:, j].tobytes(), (chosen.name, j)
            assert vj.tobytes() == v[:, j].tobytes(), (chosen.name, j)
    # The decaying set's rows reach a decay and a refused eccentricity.
    assert {1, 6, 7} <= set(np.unique(status).tolist())


def test_the_engine_names_the_fast_path():
    assert catalog_engine.fast_path in ("avx512", "avx2", "exact")
    assert "fast" in catalog_engine.precisions


@pytest.mark.parametrize("asked", ["avx2", "exact"])
def test_the_environment_forces_a_slower_path(run_python, monkeypatch, asked):
    """VANTOREL_FAST_PATH picks a path the processor runs (AVX2 figures on an
    AVX-512 machine); with "exact" the fast packs are the exact packs side by
    side, which give the exact rows byte for byte: 300 sets of every kind
    over 50 instants."""
    monkeypatch.setenv("VANTOREL_FAST_PATH", asked)
    report = run_python(
        f"""
        import json
        import numpy as np
        from vantorel.propagators.analytical.sgp4 import TLE, catalog_engine, propagate_catalog
        sets = TLE.from_file({os.path.join(EXAMPLES, "catalogue.tle")!r})[::10]
        minutes = np.linspace(-43200.0, 43200.0, 50)
        fast = propagate_catalog(minutes, sets, precision="fast")
        exact = propagate_catalog(minutes, sets, precision="exact")
        state = ~np.isnan(exact[0])
        print(json.dumps(dict(
            path=catalog_engine.fast_path,
            rows=int(exact[2].size),
            same=all(f.tobytes() == e.tobytes() for f, e in zip(fast, exact)),
            worst=float(np.max(np.abs(fast[0][state] - exact[0][state]))))))
        """
    ).json()
    if asked == "avx2" and report["path"] != "avx2":
        pytest.skip("this build or processor has no AVX2 path")
    assert report["path"] == asked
    assert report["rows"] == 15000
    assert report["worst"] <= 1.0e-6
    assert report["same"] == (asked == "exact")


def test_a_lane_short_of_rows_leaves_the_next_sets_rows_alone(catalogue):
    """A resonant set spread over a pack whose last lanes have fewer
    instants than the others (50 over 16 lanes: 4 rows, then 2, then none),
    between two near-Earth sets whose rows are written first: every set's
    rows are those it gets alone."""
    near = [s for s in catalogue if s.mean_motion_rev_per_day > 11.0][:2]
    deep = next(s for s in catalogue if 0.9 < s.mean_motion_rev_per_day < 1.1)
    minutes = np.linspace(-2000.0, 2000.0, 50)
    sets = [near[0], deep, near[1]]
    r, v, status = propagate_catalog(minutes, sets, precision="fast", threads=1)
    for k, chosen in enumerate(sets):
        rk, vk, status_k = propagate_catalog(minutes, [chosen], precision="fast", threads=1)
        assert status_k[0].tobytes() == status[k].tobytes(), k
        assert rk[0].tobytes() == r[k].tobytes(), k
        assert vk[0].tobytes() == v[k].tobytes(), k
