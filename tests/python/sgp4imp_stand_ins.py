"""Stand-in companion modules for the tests of sgp4imp.

The module keeps its state per process and checks the companion types once,
at import. Tests that need other companion types than the package's (other
instance sizes, no method-table capsule, a Time whose ``utc.jd`` is strided,
read-only or of another type) therefore run in a fresh interpreter that first
enters stand-in modules into ``sys.modules`` and then imports sgp4imp. This
file is imported there (its folder is put on the path).

Python classes with ``__slots__`` and no ``__dict__`` have an instance size of
16 + 8 * (number of slots) bytes, which is what the import check compares.
``Time`` is used only through attributes, so a stand-in Time works for calls.
A stand-in TLE only serves the import checks: its instances do not hold the
two lines that the propagator reads from memory.
"""

import ctypes
import sys
import types

TIME_MODULE = "vantorel.time.time"
TLE_MODULE = "vantorel.propagators.analytical.sgp4.tle"
SGP4IMP_MODULE = "vantorel.propagators.analytical.sgp4.sgp4imp"

TIME_SIZE = 280
TLE_SIZE = 184

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

# Memory the stand-in capsules point to; kept for the life of the process.
_kept_alive = []


def capsule(name=None, pointer=None):
    """A capsule holding `pointer` (some live memory when None) under `name`."""
    if pointer is None:
        block = ctypes.create_string_buffer(16)
        _kept_alive.append(block)
        pointer = ctypes.addressof(block)
    return _capsule_new(pointer, name, None)


def _slot_names(instance_size):
    count, remainder = divmod(instance_size - 16, 8)
    assert remainder == 0 and count >= 0
    return tuple(f"_slot{i}" for i in range(count))


class Utc:
    """The `utc` of a stand-in Time: holds whatever `jd` it is given."""

    def __init__(self, jd):
        self.jd = jd


def make_time_type(instance_size=TIME_SIZE):
    """A stand-in Time class: Time(jd, size=None) with `size` and `utc.jd`.

    `jd` is handed to the propagator as given (any object, or None); `size`
    defaults to len(jd), 0 for None.
    """

    def __init__(self, jd, size=None):
        self._slot0 = jd
        self._slot1 = size if size is not None else (0 if jd is None else len(jd))

    namespace = {
        "__slots__": _slot_names(instance_size),
        "__init__": __init__,
        "size": property(lambda self: self._slot1),
        "utc": property(lambda self: Utc(self._slot0)),
    }
    return type("Time", (), namespace)


def make_tle_type(instance_size=TLE_SIZE, method_table="capsule"):
    """A stand-in TLE class of the given instance size.

    method_table: "capsule" (an unnamed capsule), "missing", "named" (a
    capsule with a name) or "not a capsule".
    """
    namespace = {"__slots__": _slot_names(instance_size)}
    if method_table == "capsule":
        namespace["__pyx_vtable__"] = capsule()
    elif method_table == "named":
        namespace["__pyx_vtable__"] = capsule(b"tle.method_table")
    elif method_table == "not a capsule":
        namespace["__pyx_vtable__"] = 0
    else:
        assert method_table == "missing"
    return type("TLE", (), namespace)


# --- A stand-in TLE with TLE's memory layout, made with the C API through
# ctypes: instances hold the two lines where the propagator reads them.


class _TypeSlot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("pfunc", ctypes.c_void_p)]


class _TypeSpec(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("basicsize", ctypes.c_int),
        ("itemsize", ctypes.c_int),
        ("flags", ctypes.c_uint),
        ("slots", ctypes.POINTER(_TypeSlot)),
    ]


_PY_TP_NEW = 65
_PY_TPFLAGS_BASETYPE = 1 << 10
LINE_SIZE = 70
LINE1_OFFSET = 16 + ctypes.sizeof(ctypes.c_void_p)  # after the header and the method-table pointer
LINE2_OFFSET = LINE1_OFFSET + LINE_SIZE


def make_layout_tle_type(instance_size=TLE_SIZE):
    """A TLE type of the given instance size (184: TLE's own), subclassable,
    with a method-table capsule and TLE's layout up to its line buffers; fill
    its instances with `set_lines`."""
    from_spec = ctypes.pythonapi.PyType_FromSpec
    from_spec.restype = ctypes.py_object
    from_spec.argtypes = [ctypes.POINTER(_TypeSpec)]
    generic_new = ctypes.cast(ctypes.pythonapi.PyType_GenericNew, ctypes.c_void_p).value
    slots = (_TypeSlot * 2)(_TypeSlot(_PY_TP_NEW, generic_new), _TypeSlot(0, None))
    spec = _TypeSpec(b"stand_ins.TLE", instance_size, 0, _PY_TPFLAGS_BASETYPE, slots)
    _kept_alive.extend([slots, spec])
    tle_type = from_spec(ctypes.byref(spec))
    tle_type.__pyx_vtable__ = capsule()
    return tle_type


def set_lines(tle, line1, line2):
    """Writes the two lines, NUL-terminated, into a layout TLE instance."""
    for offset, line in ((LINE1_OFFSET, line1), (LINE2_OFFSET, line2)):
        text = line.encode("ascii")
        assert len(text) < LINE_SIZE
        ctypes.memmove(id(tle) + offset, text.ljust(LINE_SIZE, b"\0"), LINE_SIZE)
    return tle


def stored_lines(tle):
    """The two 70-character line buffers of a TLE-layout instance."""
    return ctypes.string_at(id(tle) + LINE1_OFFSET, 2 * LINE_SIZE)


def install_module(name, **attributes):
    """Enters a module `name` with `attributes` into sys.modules."""
    module = types.ModuleType(name)
    module.__dict__.update(attributes)
    sys.modules[name] = module
    return module


def install_time(time_type=None):
    """Enters a stand-in vantorel.time.time; returns its Time."""
    time_type = time_type if time_type is not None else make_time_type()
    install_module(TIME_MODULE, Time=time_type)
    return time_type


def install_tle(tle_type=None):
    """Enters a stand-in TLE module; returns its TLE."""
    tle_type = tle_type if tle_type is not None else make_tle_type()
    install_module(TLE_MODULE, TLE=tle_type)
    return tle_type


CATALOG_MODULE = "vantorel.propagators.analytical.sgp4.catalog"
# The names the package reads from the catalogue module when it imports.
CATALOG_ELEMENTS = (
    "mean_motion",
    "eccentricity",
    "inclination",
    "ra_of_asc_node",
    "arg_of_pericenter",
    "mean_anomaly",
    "bstar",
)


def import_sgp4imp():
    """Imports sgp4imp (through its package) and returns it.

    The package also imports the catalogue module, whose extension checks the
    companion types in its own way; a stand-in takes its place unless one is
    loaded already, so that sgp4imp's own checks are the ones that run."""
    if CATALOG_MODULE not in sys.modules:
        install_module(
            CATALOG_MODULE,
            ELEMENTS=CATALOG_ELEMENTS,
            Status=None,
            Refusal=None,
            RefusedSet=None,
            propagate=None,
            propagate_catalog=None,
        )
    __import__(SGP4IMP_MODULE)
    return sys.modules[SGP4IMP_MODULE]


# --- A stand-in NumPy C interface table, for the checks of the NumPy import.

_VERSION_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_uint)
_ENDIANNESS_FUNCTION = ctypes.CFUNCTYPE(ctypes.c_int)

ABI_VERSION_ENTRY = 0
ENDIANNESS_ENTRY = 210
FEATURE_VERSION_ENTRY = 211


def numpy_c_api_capsule(abi_version, feature_version, endianness):
    """A capsule like NumPy's _ARRAY_API whose version and byte-order entries
    report the given values (the other entries are null)."""
    table = (ctypes.c_void_p * 300)()
    functions = [
        _VERSION_FUNCTION(lambda: abi_version),
        _ENDIANNESS_FUNCTION(lambda: endianness),
        _VERSION_FUNCTION(lambda: feature_version),
    ]
    for entry, function in zip(
        (ABI_VERSION_ENTRY, ENDIANNESS_ENTRY, FEATURE_VERSION_ENTRY), functions
    ):
        table[entry] = ctypes.cast(function, ctypes.c_void_p).value
    _kept_alive.extend([table, functions])
    return capsule(pointer=ctypes.addressof(table))


def hide_numpy_core():
    """Makes `numpy._core._multiarray_umath` fail to import with
    ModuleNotFoundError, as on NumPy 1.x; NumPy itself stays loaded.
    Returns the real NumPy C interface capsule."""

    try:
        from numpy._core import _multiarray_umath
    except ModuleNotFoundError:
        from numpy.core import _multiarray_umath
    real_capsule = _multiarray_umath._ARRAY_API
    sys.modules["numpy._core._multiarray_umath"] = None
    return real_capsule


def install_numpy_core(array_api):
    """Enters a `numpy.core._multiarray_umath` whose _ARRAY_API is `array_api`."""
    import numpy.core  # noqa: F401  (the parent package must be loaded)

    install_module("numpy.core._multiarray_umath", _ARRAY_API=array_api)
