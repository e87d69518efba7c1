"""Importing sgp4imp: the checks of the companion types and of NumPy's C
interface with their errors and warnings, the one module object per process
and the one interpreter. Each case runs in a fresh interpreter (the module
keeps its state per process), with stand-in modules where the case needs
them (sgp4imp_stand_ins)."""

import pytest

INIT_ENTRY = "init vantorel.propagators.analytical.sgp4.sgp4imp"
TLE_NAME = "vantorel.propagators.analytical.sgp4.tle.TLE"
TIME_NAME = "vantorel.time.time.Time"

# Runs the set-up lines, then imports sgp4imp and reports, as JSON, the
# outcome: the error (type, message, its context's message, whether the
# traceback has the module's initialisation entry) or the warnings issued.
IMPORT_SCRIPT = r"""
import json, traceback, warnings
import numpy as np
import sgp4imp_stand_ins as stand_ins
{setup}
outcome = {{}}
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("{warning_filter}")
    try:
        module = stand_ins.import_sgp4imp()
        outcome["imported"] = True
        outcome["names"] = sorted(k for k in vars(module) if not k.startswith("__") or k in ("__test__", "__builtins__"))
    except BaseException as error:
        outcome["error"] = type(error).__name__
        outcome["message"] = str(error)
        context = error.__context__
        outcome["context"] = None if context is None else [type(context).__name__, str(context)]
        entries = traceback.extract_tb(error.__traceback__)
        outcome["init entry"] = any(entry.name == "{init_entry}" for entry in entries)
outcome["warnings"] = [[w.category.__name__, str(w.message)] for w in caught
                       if "sgp4imp" in w.filename or "size changed" in str(w.message)]
print(json.dumps(outcome))
"""


@pytest.fixture(scope="module")
def import_outcome(run_python):
    def run(setup, warning_filter="always", options=()):
        script = IMPORT_SCRIPT.format(
            setup=setup, warning_filter=warning_filter, init_entry=INIT_ENTRY
        )
        return run_python(script, *options).json()

    return run


def size_message(name, expected, got):
    return (
        f"{name} size changed, may indicate binary incompatibility. "
        f"Expected {expected} from C header, got {got} from PyObject"
    )


# ---------------------------------------------------------------------------
# Companion types

STAND_INS = "stand_ins.install_time({time}); stand_ins.install_tle({tle})"
TIME_OF = "stand_ins.make_time_type({})".format
TLE_OF = "stand_ins.make_tle_type({})".format

FAILURES = [
    (
        "TLE smaller",
        STAND_INS.format(time="", tle=TLE_OF(176)),
        "ValueError",
        size_message(TLE_NAME, 184, 176),
    ),
    (
        "Time smaller",
        STAND_INS.format(time=TIME_OF(272), tle=""),
        "ValueError",
        size_message(TIME_NAME, 280, 272),
    ),
    (
        "Time checked before TLE",
        STAND_INS.format(time=TIME_OF(272), tle=TLE_OF(176)),
        "ValueError",
        size_message(TIME_NAME, 280, 272),
    ),
    (
        "TLE without method table",
        STAND_INS.format(time="", tle=TLE_OF("method_table='missing'")),
        "KeyError",
        "'__pyx_vtable__'",
    ),
    (
        "TLE method table in a named capsule",
        STAND_INS.format(time="", tle=TLE_OF("method_table='named'")),
        "ValueError",
        "PyCapsule_GetPointer called with incorrect name",
    ),
    (
        "TLE method table not a capsule",
        STAND_INS.format(time="", tle=TLE_OF("method_table='not a capsule'")),
        "ValueError",
        "PyCapsule_GetPointer called with invalid PyCapsule object",
    ),
    (
        "TLE not a type",
        "stand_ins.install_time(); stand_ins.install_tle('TLE')",
        "TypeError",
        f"{TLE_NAME} is not a type object",
    ),
    (
        "Time not a type",
        "stand_ins.install_time(42); stand_ins.install_tle()",
        "TypeError",
        f"{TIME_NAME} is not a type object",
    ),
    (
        "no Time in its module",
        "stand_ins.install_module(stand_ins.TIME_MODULE); stand_ins.install_tle()",
        "AttributeError",
        "module 'vantorel.time.time' has no attribute 'Time'",
    ),
    (
        "time module missing",
        "import sys; sys.modules[stand_ins.TIME_MODULE] = None; stand_ins.install_tle()",
        "ModuleNotFoundError",
        "import of vantorel.time.time halted; None in sys.modules",
    ),
    (
        "larger TLE under -W error",
        STAND_INS.format(time="", tle=TLE_OF(192)),
        "RuntimeWarning",
        size_message(TLE_NAME, 184, 192),
    ),
]


@pytest.mark.parametrize(
    "setup, error, message", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES]
)
def test_import_fails(import_outcome, setup, error, message):
    warning_filter = "error" if error == "RuntimeWarning" else "always"
    outcome = import_outcome(setup, warning_filter)
    assert (outcome.get("error"), outcome.get("message")) == (error, message)
    assert outcome["init entry"]


def test_larger_warning_is_an_error_under_w_error_option(run_python):
    # The interpreter's own -W error, not a filter set by the test code.
    result = run_python(
        "import sgp4imp_stand_ins as s; s.install_time(); s.install_tle(s.make_tle_type(192)); s.import_sgp4imp()",
        "-W",
        "error",
    )
    assert result.returncode != 0
    assert "RuntimeWarning: " + size_message(TLE_NAME, 184, 192) in result.stderr
    assert INIT_ENTRY in result.stderr


WARNINGS = [
    ("exact sizes", STAND_INS.format(time="", tle=""), []),
    (
        "TLE larger",
        STAND_INS.format(time="", tle=TLE_OF(192)),
        [["RuntimeWarning", size_message(TLE_NAME, 184, 192)]],
    ),
    (
        "Time larger",
        STAND_INS.format(time=TIME_OF(288), tle=""),
        [["RuntimeWarning", size_message(TIME_NAME, 280, 288)]],
    ),
]


@pytest.mark.parametrize("setup, warnings", [w[1:] for w in WARNINGS], ids=[w[0] for w in WARNINGS])
def test_import_succeeds(import_outcome, setup, warnings):
    outcome = import_outcome(setup)
    assert outcome.get("imported"), outcome
    assert outcome["warnings"] == warnings
    assert outcome["names"] == ["__builtins__", "__test__", "numpy", "propagate_tle"]


# ---------------------------------------------------------------------------
# NumPy's C interface

HIDE_CORE = (
    "stand_ins.install_time(); stand_ins.install_tle(); real_api = stand_ins.hide_numpy_core()\n"
)
FAKE_API = (
    HIDE_CORE + "stand_ins.install_numpy_core(stand_ins.numpy_c_api_capsule({}, {}, {}))"
).format


@pytest.mark.parametrize(
    "setup",
    [
        HIDE_CORE + "stand_ins.install_numpy_core(real_api)",
        FAKE_API("0x1000009", "0x11", "1"),  # NumPy 1.26's versions
        FAKE_API("0x2000000", "0xe", "1"),  # the oldest accepted feature version
    ],
    ids=["real table", "NumPy 1 versions", "feature version 14"],
)
def test_numpy_core_fallback_imports(import_outcome, setup):
    outcome = import_outcome(setup)
    assert outcome.get("imported"), outcome


NUMPY_FAILURES = [
    (
        "ABI newer than built for",
        FAKE_API("0x2000001", "0x14", "1"),
        "module compiled against ABI version 0x2000000 but this version of numpy is 0x2000001",
    ),
    (
        "feature version 13",
        FAKE_API("0x1000009", "0xd", "1"),
        "module was compiled against NumPy C-API version 0xe (NumPy 1.20) but the running NumPy has "
        "C-API version 0xd",
    ),
    (
        "big-endian",
        FAKE_API("0x2000000", "0x14", "2"),
        "FATAL: module compiled as little endian, but detected different endianness at runtime",
    ),
    (
        "not a capsule",
        HIDE_CORE + "stand_ins.install_numpy_core(7)",
        "_ARRAY_API is not PyCapsule object",
    ),
    (
        "no fallback either",
        HIDE_CORE + "import sys; sys.modules['numpy.core._multiarray_umath'] = None",
        "import of numpy.core._multiarray_umath halted; None in sys.modules",
    ),
]


@pytest.mark.parametrize(
    "setup, cause", [f[1:] for f in NUMPY_FAILURES], ids=[f[0] for f in NUMPY_FAILURES]
)
def test_numpy_c_interface_refused(import_outcome, setup, cause):
    outcome = import_outcome(setup)
    assert (outcome.get("error"), outcome.get("message")) == (
        "ImportError",
        "numpy.core.multiarray failed to import",
    )
    assert outcome["context"][1] == cause
    assert outcome["init entry"]


# ---------------------------------------------------------------------------
# One module object per process, one interpreter


def test_reimport_gives_the_same_module_and_function(run_python):
    result = run_python("""
        import importlib, json, sys
        name = "vantorel.propagators.analytical.sgp4.sgp4imp"
        first = importlib.import_module(name)
        function = first.propagate_tle
        del sys.modules[name]
        second = importlib.import_module(name)
        reloaded = importlib.reload(second)
        print(json.dumps([second is first, second.propagate_tle is function, reloaded is first,
                          sys.modules[name] is first]))
    """)
    assert result.json() == [True, True, True, True]


# Loads the module without its package (whose __init__ imports it), from a
# spec of the extension file, with stand-in companion modules.
SPEC_SETUP = """
    import glob, importlib.util, json, os, sys
    import sgp4imp_stand_ins as stand_ins
    name = stand_ins.SGP4IMP_MODULE
    path = next(p for entry in sys.path
                for p in glob.glob(os.path.join(entry, *name.split(".")[:-1], "sgp4imp*.so")))
    spec = importlib.util.spec_from_file_location(name, path)
"""


def test_second_module_object_refused(run_python):
    result = run_python(
        SPEC_SETUP
        + """
    stand_ins.install_time(); stand_ins.install_tle()
    first = importlib.util.module_from_spec(spec)
    second = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(first)
    try:
        spec.loader.exec_module(second)
        outcome = None
    except RuntimeError as error:
        outcome = str(error)
    print(json.dumps([first is not second, outcome, hasattr(first, "propagate_tle"),
                      hasattr(second, "propagate_tle"), importlib.util.module_from_spec(spec) is first]))
    """
    )
    assert result.json() == [
        True,
        "Module 'sgp4imp' has already been imported. Re-initialisation is not supported.",
        True,
        False,
        True,
    ]


def test_failed_execution_lets_a_new_module_object_try_again(run_python):
    result = run_python(
        SPEC_SETUP
        + """
    stand_ins.install_time(); stand_ins.install_tle(stand_ins.make_tle_type(176))
    failed = importlib.util.module_from_spec(spec)
    try:
        spec.loader.exec_module(failed)
        first_error = None
    except ValueError as error:
        first_error = type(error).__name__
    stand_ins.install_tle()
    retried = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(retried)
    print(json.dumps([first_error, retried is not failed, hasattr(retried, "propagate_tle")]))
    """
    )
    assert result.json() == ["ValueError", True, True]


def test_second_interpreter_refused(run_python):
    result = run_python("""
        import json
        import _xxsubinterpreters as interpreters
        import vantorel.propagators.analytical.sgp4.sgp4imp
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import vantorel.propagators.analytical.sgp4.sgp4imp")
            outcome = None
        except interpreters.RunFailedError as error:
            outcome = str(error)
        print(json.dumps(outcome))
    """)
    assert result.json() == (
        "<class 'ImportError'>: Interpreter change detected - this module can only "
        "be loaded into one interpreter per process."
    )


# ---------------------------------------------------------------------------
# Companion modules executed again

REIMPORTED = r"""
import importlib, json, sys
import numpy as np
from vantorel.propagators.analytical.sgp4 import propagate_tle
from vantorel.propagators.analytical.sgp4 import tle as first_tle_module
from vantorel.time import time as first_time_module

LINES = ("1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
         "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760")
JD = np.array([2461396.0, 2461396.5])

def rows(time_module, tle_module):
    time = time_module.Time(JD, format="jd")
    r, v = propagate_tle(time, tle_module.TLE(*LINES))
    return [r.tolist(), v.tolist()]

outcome = {"before": rows(first_time_module, first_tle_module)}
# Executed again after their removal from sys.modules: new types of Time
# and TLE, which the propagator takes as it takes the first ones.
for name in ("vantorel.time.time", "vantorel.propagators.analytical.sgp4.tle"):
    del sys.modules[name]
time_module = importlib.import_module("vantorel.time.time")
tle_module = importlib.import_module("vantorel.propagators.analytical.sgp4.tle")
outcome["new types"] = [time_module.Time is not first_time_module.Time,
                        tle_module.TLE is not first_tle_module.TLE]
outcome["after"] = rows(time_module, tle_module)
outcome["mixed"] = rows(first_time_module, tle_module)
try:
    propagate_tle(JD, tle_module.TLE(*LINES))
except TypeError as error:
    outcome["refused"] = str(error)
print(json.dumps(outcome))
"""


def test_companion_types_made_again_by_their_modules_are_taken(run_python):
    outcome = run_python(REIMPORTED).json()
    assert outcome["new types"] == [True, True]
    assert outcome["after"] == outcome["before"]
    assert outcome["mixed"] == outcome["before"]
    assert outcome["refused"] == (
        "Argument 'time' has incorrect type (expected vantorel.time.time.Time, got numpy.ndarray)"
    )


def test_the_package_imports_with_a_larger_tle_and_propagates_it(run_python):
    # The propagator takes a TLE type of larger instances with a warning; the
    # catalogue engine used to refuse it after that, leaving the package
    # half imported (and every retry failing the same way).
    result = run_python(
        r"""
        import json, sys, warnings
        import numpy as np
        import sgp4imp_stand_ins as stand_ins
        LayoutTLE = stand_ins.install_tle(stand_ins.make_layout_tle_type(192))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            from vantorel.propagators.analytical import sgp4
        from vantorel.time.time import Time
        tle = stand_ins.set_lines(
            LayoutTLE(),
            "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991",
            "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534",
        )
        r_tle, _ = sgp4.propagate_tle(Time([2461396.0], format="jd"), tle)
        r, _, status = sgp4.propagate_catalog(np.zeros(1), [tle])
        print(json.dumps({
            "warnings": [str(w.message) for w in caught if w.category is RuntimeWarning],
            "same": r[0].tobytes() == r_tle.tobytes(),
            "status": status.tolist(),
        }))
        """
    )
    outcome = result.json()
    assert outcome["warnings"] == [size_message(TLE_NAME, 184, 192)]
    assert outcome["status"] == [[0]]
    assert outcome["same"]
