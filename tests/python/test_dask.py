"""Catalogue runs on Dask: the lazy arrays give the in-process results bit
for bit whatever the chunking, on the threaded scheduler and on a
LocalCluster of two worker processes (localhost only), also when a worker is
killed mid-run; a task that fails raises the in-process exception; the
writer for the command-line tool's --scheduler streams Parquet and Zarr that
read back equal."""

import os
import signal
import time as clock

import numpy as np
import pytest

dask = pytest.importorskip("dask", reason="the optional extra vantorel[dask] is not installed")
distributed = pytest.importorskip(
    "distributed", reason="the optional extra vantorel[dask] is not installed"
)

from vantorel.propagators.analytical.sgp4 import OMM, TLE, propagate_catalog  # noqa: E402
from vantorel.propagators.analytical.sgp4 import dask as vdask  # noqa: E402
from vantorel.time.time import Time  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")
OMM_JSON = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "satellites_omm.json")
GEO = (
    "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
    "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559",
)


@pytest.fixture(scope="module")
def sets():
    # Every regime of the example catalogue, near-Earth and deep space mixed.
    everything = TLE.from_file(EXAMPLES)
    return everything[::10]


@pytest.fixture(scope="module")
def time():
    return Time(2461396.0 + np.linspace(-2.0, 2.0, 97), format="jd", scale="utc")


@pytest.fixture(scope="module")
def cluster():
    from distributed import Client, LocalCluster

    with (
        LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address="127.0.0.1:0",
            death_timeout=30,
        ) as local,
        Client(local, timeout=30) as client,
    ):
        yield local, client


def assert_same_bits(got, expected):
    for g, e in zip(got, expected):
        assert g.dtype == e.dtype and g.shape == e.shape
        assert g.tobytes() == e.tobytes()


@pytest.mark.parametrize(
    "chunks",
    [("auto", "auto"), "auto", 50, (1, 97), (7, 13), (300, 1), (41, (50, 47))],
    ids=["auto", "auto_alone", "fifty", "one_set", "primes", "one_instant", "uneven"],
)
def test_threaded_scheduler_matches_the_in_process_call(sets, time, chunks):
    lazy = vdask.propagate_catalog(time, sets, chunks=chunks)
    assert [a.shape for a in lazy] == [(300, 97, 3), (300, 97, 3), (300, 97)]
    assert_same_bits(dask.compute(*lazy, scheduler="threads"), propagate_catalog(time, sets))


def deep_space(element_set):
    return 1440.0 / element_set.mean_motion >= 225.0


@pytest.fixture
def local_threads(monkeypatch):
    """Plans by Dask's local threads (dask.config num_workers) even once
    the module's cluster fixture has made its Client the active one."""
    monkeypatch.setattr(vdask, "_active_client", lambda: None)


@pytest.mark.parametrize(
    "threads, chunks, set_blocks, instant_blocks",
    [
        (1, ("auto", "auto"), 1, 1),  # Dask's one block, kept
        (3, ("auto", "auto"), 3, 1),
        (7, "auto", 7, 1),
        (6, ("auto", 30), 3, 4),  # 3 x 4 = 12 tasks: two per thread
        (4, ("auto", (50, 47)), 2, 2),
        (500, ("auto", 97), 300, 1),  # never more blocks than sets
    ],
)
def test_auto_chunks_give_every_thread_as_many_tasks(
    sets, time, threads, chunks, set_blocks, instant_blocks, local_threads
):
    with dask.config.set(num_workers=threads):
        lazy = vdask.propagate_catalog(time, sets, chunks=chunks)
    set_chunks, instant_chunks = lazy[2].chunks
    assert (len(set_chunks), len(instant_chunks)) == (set_blocks, instant_blocks)
    assert sum(set_chunks) == len(sets) and min(set_chunks) >= 1
    with dask.config.set(num_workers=2):
        got = dask.compute(*lazy, scheduler="threads")
    assert_same_bits(got, propagate_catalog(time, sets))


@pytest.mark.parametrize("threads", [1, 2, 7])
def test_auto_chunks_of_a_large_run_give_each_thread_several_tasks(sets, threads, local_threads):
    # 300 sets x 40,000 instants = 1.2e7 states (planned, not computed):
    # one thread keeps Dask's blocks (each task's fixed cost paid fewest
    # times); several take at least eight tasks each where tasks keep 10^6
    # states (here 12), so that the quick ones take more at the end.
    minutes = np.arange(40000.0)
    shape = (len(sets), len(minutes), 3)
    dask_blocks = [
        len(c)
        for c in dask.array.core.normalize_chunks(("auto", "auto", 3), shape, dtype=np.float64)
    ]
    with dask.config.set(num_workers=threads):
        set_chunks, instant_chunks = vdask.propagate_catalog(minutes, sets)[2].chunks
    tasks = len(set_chunks) * len(instant_chunks)
    assert len(instant_chunks) == dask_blocks[1]
    if threads == 1:
        assert len(set_chunks) == dask_blocks[0]
    else:
        assert tasks % threads == 0 and tasks >= min(8 * threads, 12)
        assert tasks < min(8 * threads, 12) + threads * len(instant_chunks)


def test_auto_set_blocks_share_the_deep_space_sets(local_threads):
    # All the near-Earth sets first, then as many deep-space ones, each
    # about twice the work: the blocks over the deep-space half hold fewer
    # sets, and every block about the same work (within one set's).
    everything = TLE.from_file(EXAMPLES)
    near = [s for s in everything if not deep_space(s)][:120]
    deep = [s for s in everything if deep_space(s)][:120]
    assert len(near) == len(deep) == 120
    with dask.config.set(num_workers=4):
        lazy = vdask.propagate_catalog(np.arange(10.0), near + deep)
    set_chunks = lazy[2].chunks[0]
    assert set_chunks == (90, 60, 45, 45)
    edges = np.concatenate([[0], np.cumsum(set_chunks)])
    work = [
        sum(2 if deep_space(s) else 1 for s in (near + deep)[a:b]) for a, b in zip(edges, edges[1:])
    ]
    assert max(work) - min(work) <= 2


def test_auto_instant_blocks_are_even(sets, local_threads):
    # Small automatic blocks, whose last one Dask leaves as a remainder.
    minutes = np.arange(1000.0)
    with dask.config.set({"array.chunk-size": "200KiB", "num_workers": 1}):
        expected = dask.array.core.normalize_chunks(
            ("auto", "auto", 3), shape=(len(sets), 1000, 3), dtype=np.float64
        )[1]
        lazy = vdask.propagate_catalog(minutes, sets)
    instant_chunks = lazy[2].chunks[1]
    assert len(set(expected)) > 1, "the case needs Dask's blocks to be uneven"
    assert len(instant_chunks) == len(expected) and sum(instant_chunks) == 1000
    assert max(instant_chunks) - min(instant_chunks) <= 1
    assert_same_bits(dask.compute(*lazy, scheduler="threads"), propagate_catalog(minutes, sets))


def test_minutes_per_set_and_shared(sets):
    minutes = np.linspace(-100.0, 3000.0, 31)
    per_set = minutes[None, :] + np.arange(len(sets))[:, None]
    for instants in (minutes, per_set):
        lazy = vdask.propagate_catalog(instants, sets, chunks=(11, 7))
        assert_same_bits(dask.compute(*lazy), propagate_catalog(instants, sets))


@pytest.mark.parametrize("scale", ["utc", "tt"])
def test_times_travel_as_two_part_julian_dates(sets, cluster, scale):
    _, client = cluster
    t = Time(2461396.0, np.linspace(-0.5, 0.5, 31), format="jd", scale=scale)
    lazy = vdask.propagate_catalog(t, sets, chunks=(29, 5))
    got = (
        client.compute(list(lazy)).result() if False else client.gather(client.compute(list(lazy)))
    )
    assert_same_bits(got, propagate_catalog(t, sets))


def test_local_cluster_matches_the_in_process_call(sets, time, cluster):
    _, client = cluster
    lazy = vdask.propagate_catalog(time, sets, chunks=(17, 31))
    futures = client.compute(list(lazy))
    got = [future.result(timeout=60) for future in futures]
    assert_same_bits(got, propagate_catalog(time, sets))


def test_auto_chunks_follow_the_active_clients_threads(sets, time, cluster):
    # Two workers of one thread each: the one automatic block becomes two,
    # whatever the local threads.
    _, client = cluster
    with dask.config.set(num_workers=5):
        lazy = vdask.propagate_catalog(time, sets)
    assert len(lazy[2].chunks[0]) == 2
    got = [future.result(timeout=60) for future in client.compute(list(lazy))]
    assert_same_bits(got, propagate_catalog(time, sets))


def test_each_worker_unpickles_the_sets_once_for_all_its_tasks(sets, time, cluster):
    # Run on the workers, so defined here (sent by value).
    def _count_unpickling():
        """On a worker: counts from now on the catalogues it unpickles, starting
        with none kept."""
        import pickle

        from vantorel.propagators.analytical.sgp4 import dask as worker_dask

        class Counting:
            calls = 0

            @classmethod
            def loads(cls, payload):
                cls.calls += 1
                return pickle.loads(payload)

        worker_dask._CATALOGUES.clear()
        worker_dask.pickle = Counting

    def _unpickled_and_restore():
        import pickle

        from vantorel.propagators.analytical.sgp4 import dask as worker_dask

        calls = worker_dask.pickle.calls
        worker_dask.pickle = pickle
        return calls

    _, client = cluster
    lazy = vdask.propagate_catalog(time, sets, chunks=(7, 13))  # 43 x 8 tasks
    client.run(_count_unpickling)
    try:
        got = [future.result(timeout=60) for future in client.compute(list(lazy))]
    finally:
        calls = client.run(_unpickled_and_restore)
    assert_same_bits(got, propagate_catalog(time, sets))
    assert sorted(calls.values()) in ([0, 1], [1, 1]), calls


@pytest.mark.parametrize(
    "order",
    [(0, 1, 2), (2, 1, 0), (0, 0, 2)],
    ids=["planned_order", "reversed", "one_twice"],
)
@pytest.mark.parametrize("forget", [False, True], ids=["kept", "as_on_a_new_worker"])
def test_catalogues_planned_together_each_give_their_own_sets(sets, time, order, forget):
    # Three catalogues of one shape (more than a process keeps): a block must
    # never read another run's sets, nor fail once its own are forgotten.
    parts = [sets[k * 40 : (k + 1) * 40] for k in range(3)]
    lazy = [vdask.propagate_catalog(time, part, chunks=(15, 50)) for part in parts]
    for k in order:
        if forget:
            vdask._CATALOGUES.clear()
        got = dask.compute(*lazy[k], scheduler="threads")
        assert_same_bits(got, propagate_catalog(time, parts[k]))


def test_a_killed_worker_is_retried_and_the_result_is_complete(cluster):
    local, client = cluster
    # Tasks of about a twentieth of a second each: a resonant orbit
    # integrated anew from its epoch at every instant.
    slow = [TLE(*GEO)] * 16
    minutes = np.tile([1.0e7, -1.0e7], 150)
    expected = propagate_catalog(minutes, slow)
    lazy = vdask.propagate_catalog(minutes, slow, chunks=(1, 100))
    futures = client.compute(list(lazy))
    pids = client.run(os.getpid)
    clock.sleep(0.5)
    victim = sorted(pids.values())[0]
    assert not all(future.done() for future in futures)  # still running
    os.kill(victim, signal.SIGKILL)
    got = [future.result(timeout=120) for future in futures]
    assert_same_bits(got, expected)
    client.wait_for_workers(2, timeout=60)
    assert victim not in client.run(os.getpid).values()


def test_a_worker_killed_while_writing_a_part_leaves_no_temporary_file(
    sets, time, cluster, tmp_path
):
    pq = pytest.importorskip("pyarrow.parquet", reason="vantorel[parquet] is not installed")
    local, client = cluster
    client.wait_for_workers(2, timeout=60)
    marker = str(tmp_path / "killed")

    def die_in_the_first_write(marker: str) -> None:
        # On a worker: the first Parquet part written anywhere gets the start
        # of its temporary file, then the worker is killed in the middle.
        import pyarrow.parquet

        write_table = pyarrow.parquet.write_table

        def write_or_die(table, where, *args, **kwargs):
            try:
                descriptor = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
            except FileExistsError:
                return write_table(table, where, *args, **kwargs)
            os.close(descriptor)
            with open(where, "wb") as file:
                file.write(b"PAR1")
            os.kill(os.getpid(), signal.SIGKILL)

        pyarrow.parquet.write_table = write_or_die

    client.run(die_in_the_first_write, marker)
    target = tmp_path / "parts"
    rows = vdask.write_catalog(
        time, sets[:20], str(target), scheduler=local.scheduler_address, chunks=(10, 50)
    )
    assert os.path.exists(marker)  # a worker did die mid-write
    assert rows == 20 * time.size
    assert sorted(os.listdir(target)) == [
        f"part.{i:05d}.{j:05d}.parquet" for i in range(2) for j in range(2)
    ]
    assert pq.read_table(target).num_rows == rows
    # The surviving worker keeps the wrapper, which now only writes.
    client.wait_for_workers(2, timeout=60)


class TurnsIntoText(TLE):
    """A set that arrives on a worker as a string: its task fails there."""

    def __reduce__(self):
        return (str, ("not an element set",))


def test_a_failing_task_raises_the_in_process_exception(sets, time, cluster):
    _, client = cluster
    bad = list(sets[:20]) + [TurnsIntoText(*GEO)] + list(sets[20:40])
    lazy = vdask.propagate_catalog(time, bad, chunks=(8, 50))
    with pytest.raises(TypeError) as raised:
        client.compute(lazy[0]).result(timeout=60)
    # What the in-process call says of the catalogue the workers received.
    with pytest.raises(TypeError) as in_process:
        propagate_catalog(time, list(sets[:20]) + ["not an element set"] + list(sets[20:40]))
    assert str(raised.value) == str(in_process.value)
    assert str(raised.value).startswith("element_sets[20] ")


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda s, t: vdask.propagate_catalog(t, [s[0], 3]), TypeError, r"sets\[1\] .*got int"),
        (lambda s, t: vdask.propagate_catalog([1.0], s), TypeError, "must be a Time or a float"),
        (lambda s, t: vdask.propagate_catalog(t, s, precision="x"), ValueError, "precision"),
        (lambda s, t: vdask.propagate_catalog(t, s, threads_per_task=0), ValueError, "threads"),
        (
            lambda s, t: vdask.write_catalog(t, s, "x", format="csv"),
            ValueError,
            "'parquet' or 'zarr'",
        ),
        (lambda s, t: vdask.write_catalog(np.zeros(3), s, "x"), TypeError, "must be a Time"),
        (
            lambda s, t: vdask.write_catalog(t, s, "x", format="zarr", chunks=(100, (40, 50, 7))),
            ValueError,
            r"chunks of one size over the instants .*\(40, 50, 7\)",
        ),
    ],
)
def test_bad_arguments_are_refused_before_any_task(sets, time, call, error, message):
    with pytest.raises(error, match=message):
        call(sets, time)


def test_write_parquet_on_a_cluster_reads_back_equal(sets, time, cluster, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet", reason="vantorel[parquet] is not installed")
    local, _ = cluster
    target = tmp_path / "ephemeris"
    calls = []
    rows = vdask.write_catalog(
        time,
        sets[:50],
        str(target),
        scheduler=local.scheduler_address,
        chunks=(13, 40),
        progress=lambda done, total: calls.append((done, total)),
    )
    assert rows == 50 * time.size
    files = sorted(os.listdir(target))
    assert len(files) == 4 * 3 and files[0] == "part.00000.00000.parquet"
    assert calls[-1] == (12, 12)
    table = pq.read_table(target)
    assert (
        table.column_names
        == "name catalog_number object_id time_utc x_m y_m z_m vx_m_s vy_m_s vz_m_s".split()
    )
    r, v, _ = propagate_catalog(time, sets[:50])
    # Rows of each file: its sets in order, each over its instants.
    got = {}
    for name in files:
        part = pq.read_table(target / name)
        i, j = (int(x) for x in name.split(".")[1:3])
        values = np.column_stack([part[c].to_numpy() for c in table.column_names[4:]])
        set_rows = range(13 * i, min(13 * i + 13, 50))
        got[(i, j)] = values.reshape(len(set_rows), -1, 6)
        assert part["catalog_number"].to_pylist()[0] == sets[13 * i].catalog_number
    joined = np.concatenate(
        [np.concatenate([got[(i, j)] for j in range(3)], axis=1) for i in range(4)]
    )
    assert joined[..., :3].tobytes() == r.tobytes()
    assert joined[..., 3:].tobytes() == v.tobytes()
    stamps = pq.read_table(target / files[0])["time_utc"].to_numpy()[:40]
    expected = (
        np.asarray(time.utc.datetime64[:40]).astype("datetime64[ns]").astype(np.int64) + 500
    ) // 1000
    assert (stamps.astype("datetime64[us]").astype(np.int64) == expected).all()


@pytest.mark.parametrize("format", ["parquet", "zarr"])
def test_written_sets_are_named_as_the_tool_names_them(time, tmp_path, format):
    # An alpha-5 TLE by its digits and an OMM by all nine, with the OBJECT_ID
    # in Parquet: the key columns of the tool's own CSV and Parquet.
    alpha5 = TLE(
        "1 A0004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   776",
        "2 A0004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5550",
        name="GEO",
    )
    nine_digits = OMM.from_file(OMM_JSON)[-1]
    target = tmp_path / "ephemeris"
    if format == "parquet":
        pq = pytest.importorskip("pyarrow.parquet", reason="vantorel[parquet] is not installed")
        vdask.write_catalog(time, [alpha5, nine_digits], str(target))
        table = pq.read_table(target).to_pydict()
        keys = set(zip(table["name"], table["catalog_number"], table["object_id"]))
        assert keys == {("GEO", "100004", "2026-004A"), ("LEO DEMO 9", "271234567", "2026-199B")}
    else:
        zarr = pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
        vdask.write_catalog(time, [alpha5, nine_digits], str(target), format="zarr")
        group = zarr.open_group(str(target), mode="r")
        assert list(group["catalog_number"][:]) == ["100004", "271234567"]


@pytest.mark.parametrize("format, parts", [("parquet", 3), ("zarr", 1)])
def test_write_catalog_auto_chunks(sets, time, tmp_path, local_threads, format, parts):
    # Shared by three threads for Parquet (a file per block, uneven blocks
    # of even work); Dask's own blocks for Zarr, whose chunks are of one size.
    target = tmp_path / "out"
    with dask.config.set(num_workers=3):
        rows = vdask.write_catalog(time, sets[:40], str(target), format=format)
    assert rows == 40 * 97
    if format == "parquet":
        assert len(list(target.glob("part.*.parquet"))) == parts
    else:
        import zarr

        assert zarr.open_group(str(target), mode="r")["status"].chunks == (40, 97)


def test_write_zarr_reads_back_equal(sets, time, tmp_path):
    zarr = pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
    target = tmp_path / "ephemeris.zarr"
    vdask.write_catalog(time, sets[:30], str(target), format="zarr", chunks=(7, 20))
    group = zarr.open_group(str(target), mode="r")
    r, v, status = propagate_catalog(time, sets[:30])
    got_r = np.stack([group[c][:] for c in ("x_m", "y_m", "z_m")], axis=2)
    got_v = np.stack([group[c][:] for c in ("vx_m_s", "vy_m_s", "vz_m_s")], axis=2)
    assert got_r.tobytes() == r.tobytes() and got_v.tobytes() == v.tobytes()
    assert group["status"][:].tobytes() == status.tobytes()
    assert list(group["catalog_number"][:]) == [s.catalog_number for s in sets[:30]]


def test_a_failed_write_leaves_no_folder_and_keeps_the_old_one(sets, time, tmp_path):
    pytest.importorskip("pyarrow", reason="vantorel[parquet] is not installed")
    target = tmp_path / "ephemeris"
    part = target / "part.00000.00000.parquet"
    vdask.write_catalog(time, sets[:5], str(target), chunks=(5, 97))
    previous = part.read_bytes()
    with pytest.raises(ValueError, match="frame must be one of"):
        vdask.write_catalog(time, sets, str(target), frame="ecliptic")
    # A failure inside the tasks: Earth orientation the conversion refuses.
    with pytest.raises(ValueError, match="eop must be"):
        vdask.write_catalog(time, sets, str(target), frame="itrs", eop="no such table")
    assert sorted(os.listdir(tmp_path)) == ["ephemeris"]
    assert os.listdir(target) == [part.name] and part.read_bytes() == previous
    # A run that succeeds replaces the previous output.
    vdask.write_catalog(time, sets[5:10], str(target), chunks=(5, 97))
    assert os.listdir(target) == [part.name] and part.read_bytes() != previous
    assert sorted(os.listdir(tmp_path)) == ["ephemeris"]


@pytest.mark.filterwarnings("ignore:no Earth orientation data")
def test_a_previous_zarr_output_is_replaced(sets, time, tmp_path):
    zarr = pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
    target = tmp_path / "ephemeris.zarr"
    vdask.write_catalog(time, sets[:3], str(target), format="zarr", frame="geodetic")
    vdask.write_catalog(time, sets[3:7], str(target), format="zarr")
    group = zarr.open_group(str(target), mode="r")
    assert group["x_m"].shape == (4, time.size) and "lat_deg" not in group
    assert sorted(os.listdir(tmp_path)) == ["ephemeris.zarr"]


def _folder_with_other_files(path):
    path.mkdir()
    (path / "notes.txt").write_text("someone's work")
    (path / "part.00000.00000.parquet").write_text("not ours either")


def _plain_file(path):
    path.write_text("someone's work")


def _foreign_zarr_group(path):
    zarr = pytest.importorskip("zarr", reason="vantorel[zarr] is not installed")
    zarr.open_group(str(path), mode="w").create_array("x_m", shape=(2,), dtype="f8")


def _link_to_a_previous_output(path):
    real = path.parent / "real"
    real.mkdir()
    path.symlink_to(real, target_is_directory=True)


@pytest.mark.parametrize(
    "make",
    [_folder_with_other_files, _plain_file, _foreign_zarr_group, _link_to_a_previous_output],
    ids=["folder_with_other_files", "plain_file", "foreign_zarr_group", "symbolic_link"],
)
@pytest.mark.parametrize("format", ["parquet", "zarr"])
def test_a_path_that_is_not_a_previous_output_is_never_replaced(sets, time, tmp_path, make, format):
    pytest.importorskip("pyarrow" if format == "parquet" else "zarr")
    target = tmp_path / "out"
    make(target)

    def snapshot():
        return sorted(
            (str(p.relative_to(tmp_path)), p.read_bytes() if p.is_file() else None)
            for p in tmp_path.rglob("*")
        )

    before = snapshot()
    with pytest.raises(FileExistsError, match="not an output of write_catalog"):
        vdask.write_catalog(time, sets[:5], str(target), format=format)
    assert snapshot() == before


def test_a_local_scheduler_is_started_for_the_run_and_stopped_after_it(sets, time, tmp_path):
    pytest.importorskip("pyarrow", reason="vantorel[parquet] is not installed")
    psutil = pytest.importorskip("psutil")

    def workers():
        # Child processes but multiprocessing's resource tracker, which
        # stays for the life of this process once started.
        found = set()
        for child in psutil.Process().children(recursive=True):
            try:
                if "resource_tracker" not in " ".join(child.cmdline()):
                    found.add(child.pid)
            except psutil.NoSuchProcess:
                pass
        return found

    before = workers()
    rows = vdask.write_catalog(time, sets[:20], str(tmp_path / "out"), scheduler="local:1")
    assert rows == 20 * time.size
    assert os.listdir(tmp_path / "out") == ["part.00000.00000.parquet"]
    deadline = clock.monotonic() + 30
    while workers() - before:
        assert clock.monotonic() < deadline, "worker processes left running"
        clock.sleep(0.1)
    with pytest.raises(ValueError, match="at least one worker"):
        vdask.write_catalog(time, sets[:20], str(tmp_path / "out"), scheduler="local:0")
    assert sorted(os.listdir(tmp_path)) == ["out"]


def test_write_catalog_runs_on_a_client_given_or_active(sets, time, cluster, tmp_path):
    """A Client object is taken as the scheduler, and None takes the active
    Client: either way the chunks are written on its workers, each reported
    as it is done (the threads of this process report once, at the end)."""
    pytest.importorskip("pyarrow", reason="vantorel[parquet] is not installed")
    _, client = cluster
    for name, scheduler in (("given", client), ("active", None)):
        calls = []
        target = tmp_path / name
        with client.as_current():
            rows = vdask.write_catalog(
                time,
                sets[:6],
                str(target),
                chunks=(2, 97),
                scheduler=scheduler,
                progress=lambda done, total, calls=calls: calls.append((done, total)),
            )
        assert rows == 6 * 97
        assert calls == [(1, 3), (2, 3), (3, 3)]
        assert len(os.listdir(target)) == 3
    # The Client given is left open for its owner.
    assert client.status == "running"
    with pytest.raises(TypeError, match="scheduler must be"):
        vdask.write_catalog(time, sets[:2], str(tmp_path / "x"), scheduler=8786)
