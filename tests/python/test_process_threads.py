"""The process's threads: one pool of workers that the runs of every extension
module share (catalogue, screening, passes, Earth frames; a forked child makes
it anew), and one core count, the process's CPU affinity, behind every default
thread count."""

import importlib.util
import json
import os
import shutil
import subprocess
import sys

import pytest

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "catalogue.tle")
# The frames and passes packages need pyerfa; without it their runs are left out.
FRAMES = importlib.util.find_spec("erfa") is not None

# The workers of the pool by their thread ids, found by the name the system
# lists them under.
POOL_WORKERS = """
import os
import warnings
import numpy as np
warnings.simplefilter("ignore")  # the frames' notice that no Earth orientation is given

def frames_run():
    from vantorel.frames import teme_to_itrs
    from vantorel.time import Time
    count = 16384 * (len(os.sched_getaffinity(0)) + 1)  # enough for every core
    time = Time(2461400.5 + np.linspace(0.0, 1.0, count), format="jd")
    teme_to_itrs(time, np.tile([7.0e6, 0.0, 0.0], (count, 1)))

def pool_workers():
    found = set()
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as comm:
                if comm.read().strip() == "vantorel-pool":
                    found.add(int(tid))
        except FileNotFoundError:  # the thread ended meanwhile
            pass
    return sorted(found)
"""


# Every extension module that adopts the pool, each imported first in a fresh
# interpreter: the pool's module comes with it, whatever imported it.
ADOPTING_MODULES = [
    "vantorel.propagators.analytical.sgp4.catalog_engine",
    "vantorel.conjunctions._screening",
    "vantorel.passes._passes",
    "vantorel.frames._earth",
]


@pytest.mark.parametrize("module", ADOPTING_MODULES)
def test_a_module_imported_first_takes_the_pool_with_it(run_python, module):
    if not FRAMES and module in ("vantorel.passes._passes", "vantorel.frames._earth"):
        pytest.skip("the frames and passes packages need pyerfa")
    result = run_python(
        f"""
        import importlib, sys
        importlib.import_module({module!r})
        print("vantorel._threads" in sys.modules)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "True"


def test_the_modules_runs_share_one_pool_made_anew_after_fork(run_python):
    # Each module linked a pool of its own before: a screening run after a
    # catalogue run of as many threads started workers of its own beside the
    # catalogue's. Now the second run reuses the first one's workers, and
    # a larger run of either grows the one pool; the Earth frames' loops (on
    # every core) and a search of passes take workers from it too.
    result = run_python(
        POOL_WORKERS
        + f"""
import json
import numpy as np
from vantorel.conjunctions import screen
from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog

sets = TLE.from_file({EXAMPLES!r})
minutes = np.linspace(0.0, 1440.0, 400)
def screening(threads):
    screen(sets[:600], "2026-12-25T00:00:00", "2026-12-25T03:00:00", on_refused="skip",
           threads=threads)

seen = dict(start=pool_workers())
propagate_catalog(minutes, sets, threads=4)
seen["catalogue"] = pool_workers()
screening(4)
seen["screening"] = pool_workers()
screening(6)
seen["screening_6"] = pool_workers()
propagate_catalog(minutes, sets, threads=6)
seen["catalogue_6"] = pool_workers()
if {FRAMES}:
    from vantorel.passes import passes
    from vantorel.time import Time
    frames_run()
    seen["frames"] = pool_workers()
    passes(sets[:200], (48.85, 2.35, 35.0), Time("2026-12-25T00:00:00"),
           Time("2026-12-25T06:00:00"), threads=4)
    seen["passes"] = pool_workers()
read, write = os.pipe()
child = os.fork()
if child == 0:
    inherited = pool_workers()
    screening(4)
    made = pool_workers()
    propagate_catalog(minutes, sets, threads=4)
    os.write(write, json.dumps(dict(inherited=inherited, made=made, after=pool_workers())).encode())
    os._exit(0)
os.close(write)
with os.fdopen(read) as pipe:
    seen["child"] = json.loads(pipe.read())
os.waitpid(child, 0)
print(json.dumps(seen))
"""
    )
    seen = result.json()
    assert seen["start"] == []
    assert len(seen["catalogue"]) == 3
    assert seen["screening"] == seen["catalogue"]
    assert len(seen["screening_6"]) == 5
    assert set(seen["catalogue"]) <= set(seen["screening_6"])
    assert seen["catalogue_6"] == seen["screening_6"]
    if FRAMES:
        assert len(seen["frames"]) == len(os.sched_getaffinity(0)) - 1
        assert set(seen["catalogue_6"]) <= set(seen["frames"])
        assert seen["passes"] == seen["frames"]
    # A child of fork has none of the parent's threads: its first run makes
    # the pool it shares from then on.
    child = seen["child"]
    assert child["inherited"] == []
    assert len(child["made"]) == 3
    assert child["after"] == child["made"]


TASKSET_CORES = """
import json, os
import numpy as np
from vantorel._threads import core_count
from vantorel.propagators.analytical.sgp4 import TLE, propagate_catalog

if {frames}:
    # The frames' loops alone, on a pool of their own: a child of fork.
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        frames_run()
        os.write(write, str(len(pool_workers())).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as pipe:
        frames_workers = int(pipe.read())
    os.waitpid(child, 0)
propagate_catalog(np.linspace(0.0, 1440.0, 400), TLE.from_file({examples!r}))
seen = dict(affinity=len(os.sched_getaffinity(0)), cores=core_count(),
            workers=len(pool_workers()))
if {frames}:
    seen["frames_workers"] = frames_workers
print(json.dumps(seen))
"""


@pytest.mark.parametrize("cpus", ["0", "0,1", "0-2"])
def test_the_core_count_is_the_affinity_under_taskset(cpus):
    # A default run (the catalogue's, the frames') uses every core the
    # process may run on, and no more: the calling thread and one worker
    # less than the cores.
    if shutil.which("taskset") is None:
        pytest.skip("taskset (util-linux) is not installed")
    if not set(range(int(cpus[-1]) + 1)) <= os.sched_getaffinity(0):
        pytest.skip(f"this process may not run on cores {cpus}")
    completed = subprocess.run(
        [
            "taskset",
            "-c",
            cpus,
            sys.executable,
            "-P",
            "-c",
            POOL_WORKERS + TASKSET_CORES.format(examples=EXAMPLES, frames=FRAMES),
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert completed.returncode == 0, completed.stderr
    seen = json.loads(completed.stdout)
    cores = {"0": 1, "0,1": 2, "0-2": 3}[cpus]
    expected = dict(affinity=cores, cores=cores, workers=cores - 1)
    if FRAMES:
        expected["frames_workers"] = cores - 1
    assert seen == expected
