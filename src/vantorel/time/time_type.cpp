// The module vantorel.time.time, its state and the Time type with its slots.
//
// Every entry point CPython calls (slots, getters, methods, the module's
// execution and clean-up) is wrapped in py::guarded, so that a C++ exception
// such as std::bad_alloc becomes a Python exception instead of unwinding into
// the interpreter.
#include "time_module.hpp"

#include <structmember.h>

#include <new>

namespace vantorel::time_module {

namespace {

// Runs when the last reference to a Time goes. The class is a heap type, so each instance holds a
// reference to its type. The type pointer is read before the object is freed and released as the
// last step, because that may destroy the type itself.
void time_dealloc(PyObject *self) {
    TimeObject *time = as_time(self);
    PyTypeObject *type = Py_TYPE(self);
    // Weak references are cleared while the object is still whole, since their callbacks run
    // Python code.
    if (time->weak_references != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    // The values lie either in the object's own inline_values or in a separate block, and only the
    // block may go to PyMem_Free. jd2 is not freed here, so it must never own memory of its own.
    if (time->jd1 != nullptr && time->jd1 != time->inline_values) {
        PyMem_Free(time->jd1);
    }
    type->tp_free(self);
    Py_DECREF(type);
}

// METH_CLASS entries receive the class as first argument, so a call on a subclass passes that
// subclass on. The text before "--" in a docstring becomes the signature that inspect shows.
// __array__ takes a third argument for keywords, hence its cast through a plain function pointer.
PyMethodDef time_methods[] = {
    {"now", py::guarded<time_now>, METH_CLASS | METH_NOARGS,
     "now()\n--\n\nThe current instant from the system clock, in UTC."},
    {"to_value", py::guarded<time_to_value>, METH_O,
     "to_value($self, format, /)\n--\n\nThe instants in a format: 'jd', 'jd1', 'jd2', 'mjd', "
     "'unix', "
     "'isot', 'iso', 'datetime64' or 'datetime' (the attribute of that name)."},
    {"to_datetime", py::guarded<time_to_datetime>, METH_NOARGS,
     "to_datetime($self, /)\n--\n\nThe instants in UTC as naive datetime.datetime values "
     "(microseconds), an object array, as astropy's to_datetime; a leap second raises "
     "ValueError."},
    {"concatenate", py::guarded<time_concatenate>, METH_CLASS | METH_O,
     "concatenate(times, /)\n--\n\nOne Time holding the instants of a sequence of Times in order, "
     "in the first one's scale and format."},
    {"_from_parts", py::guarded<time_from_parts>, METH_CLASS | METH_VARARGS,
     "_from_parts(jd1, jd2, scale, format)\n--\n\nRebuild a Time from its exact two-part Julian "
     "dates (used by pickling)."},
    {"__reduce__", py::guarded<time_reduce>, METH_NOARGS,
     "Pickle support: the exact jd1/jd2 parts, scale and format."},
    {"__array__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py::guarded<time_array>)),
     METH_VARARGS | METH_KEYWORDS,
     "Refuses: a Time is no NumPy array; read .jd1 and .jd2, .jd, .mjd, .unix, .datetime64, "
     ".isot or .datetime."},
    {nullptr, nullptr, 0, nullptr},
};

// CPython reads this specially named member when it builds the type and takes the offset as the
// place of the weak reference list. Without it, weakref.ref(time) raises TypeError.
PyMemberDef time_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(TimeObject, weak_references), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The first line and the "--" after it are parsed as the signature and left out of __doc__, so
// their layout must stay as it is.
constexpr const char *time_doc =
    "Time(val, val2=None, format=None, scale=None)\n"
    "--\n\n"
    "An immutable one-dimensional array of instants.\n\n"
    "Each instant is a Julian date kept as two doubles, jd1 (a whole number) and\n"
    "jd2 (|jd2| <= 0.5), so that precision is kept far below a nanosecond. The\n"
    "conventions are those of astropy's Time.\n\n"
    "val, val2\n"
    "    The instants: a scalar (which gives one instant) or a one-dimensional\n"
    "    sequence or array; more dimensions raise ValueError. val2, for numeric\n"
    "    formats only, is added to val (e.g. the day fraction of a JD). val may\n"
    "    also be a Time, an astropy Time (its jd1, jd2 and scale, read exactly;\n"
    "    scales other than utc, tai and tt raise ValueError) or a list or tuple\n"
    "    of Times, which are joined as by Time.concatenate.\n"
    "format\n"
    "    'jd', 'mjd', 'unix' (numbers: required for them), 'isot' (ISO 8601\n"
    "    'YYYY-MM-DD[Thh:mm[:ss[.sss]]][Z]', 'T' or a blank between date and time;\n"
    "    second 60 in a UTC leap second), 'datetime64' (numpy.datetime64),\n"
    "    'datetime' (datetime.datetime: naive ones are in `scale`, aware ones are\n"
    "    converted to UTC). Guessed for strings, datetime64 and datetime values.\n"
    "    'unix' counts seconds since 1970-01-01 00:00 UTC at 86400 s per UTC day.\n"
    "scale\n"
    "    'utc' (default), 'tai' or 'tt'. A Time as val is converted to `scale`.\n\n"
    "UTC Julian dates are quasi-JDs: a day that ends with a leap second has\n"
    "86401 s, and its fraction of the day counts them. The built-in leap-second\n"
    "table runs from 1960-01-01 (with the drifting offsets of 1960-1971) to its\n"
    "last entry, 2017-01-01 (TAI-UTC = 37 s); later instants keep 37 s, since no\n"
    "leap second has been announced after it. Before 1960 UTC is not defined:\n"
    "converting such instants between UTC and TAI takes TAI-UTC = 0 s and issues\n"
    "a RuntimeWarning. TT = TAI + 32.184 s.\n\n"
    "Attributes: size, shape, scale, format, value, jd (a new writable float64\n"
    "array each time), jd1, jd2, mjd, isot, datetime64, datetime, unix, and utc,\n"
    "tai, tt (the same instants in that scale). len(), indexing (an integer gives\n"
    "a Time of size 1), slicing, integer and boolean array selection, elementwise\n"
    "comparison, pickling, Time.now(), Time.concatenate(times). Adding or\n"
    "subtracting a datetime.timedelta or numpy.timedelta64 (scalar or array)\n"
    "gives a new Time; UTC instants are shifted in TAI, so durations count SI\n"
    "seconds across leap seconds. Time - Time gives the elapsed SI time as a\n"
    "numpy.timedelta64[ns] array, rounded to the nearest nanosecond (NaT where an\n"
    "instant is not finite; beyond about 292 years raises ValueError). A Time is\n"
    "no NumPy array: numpy.asarray(time) raises TypeError; read jd1 and jd2 (or\n"
    "jd, mjd, unix, datetime64, isot, datetime) instead.\n";

// Square brackets use the mapping slot. The sequence slot serves PySequence_GetItem and, as there
// is no tp_iter, iteration: for size 3 it is asked for 0, 1, 2 and then 3, whose IndexError ends
// the loop. The hash slot makes hash(time) raise TypeError, since comparison is elementwise and
// gives no single answer for equality.
PyType_Slot time_slots[] = {
    {Py_tp_doc, const_cast<char *>(time_doc)},
    {Py_tp_new, reinterpret_cast<void *>(py::guarded<time_new>)},
    {Py_tp_dealloc, reinterpret_cast<void *>(py::guarded<time_dealloc>)},
    {Py_tp_repr, reinterpret_cast<void *>(py::guarded<time_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void *>(py::guarded<time_richcompare>)},
    {Py_tp_hash, reinterpret_cast<void *>(PyObject_HashNotImplemented)},
    {Py_tp_getset, time_getset},
    {Py_tp_methods, time_methods},
    {Py_tp_members, time_members},
    {Py_sq_length, reinterpret_cast<void *>(py::guarded<time_length>)},
    {Py_sq_item, reinterpret_cast<void *>(py::guarded<time_item>)},
    {Py_mp_length, reinterpret_cast<void *>(py::guarded<time_length>)},
    {Py_mp_subscript, reinterpret_cast<void *>(py::guarded<time_subscript>)},
    {Py_nb_add, reinterpret_cast<void *>(py::guarded<time_add>)},
    {Py_nb_subtract, reinterpret_cast<void *>(py::guarded<time_subtract>)},
    {0, nullptr},
};

// The item size of 0 gives every instance the same size, whatever its number of instants. BASETYPE
// allows Python subclasses, which is why state_of_type searches the base classes. IMMUTABLETYPE
// refuses attribute assignment on the class.
PyType_Spec time_spec = {
    "vantorel.time.time.Time",
    static_cast<int>(sizeof(TimeObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
    time_slots,
};

// Null until CPython has allocated the state block, which it does just before the exec slot runs.
// Traverse and clear therefore test the result.
ModuleState *state_of_module(PyObject *module) {
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

int time_module_exec(PyObject *module) {
    py::prepare_exception_state();
    // The state block comes zeroed; give it its C++ form.
    ModuleState *state = new (state_of_module(module)) ModuleState();
    if (!import_datetime_in_readers() || !import_datetime_in_outputs() ||
        !import_datetime_in_arithmetic()) {
        return -1;
    }
    // Passing the module records it in the type, where state_of_type later finds it. Until the
    // release below, each early return drops this reference.
    OwnedRef type(PyType_FromModuleAndSpec(module, &time_spec, nullptr));
    if (!type) {
        return -1;
    }
    // NumPy arrays and scalars defer binary operations with a Time to it, so
    // that timedelta64 + Time reaches the Time's own addition.
    PyTypeObject *time_type = reinterpret_cast<PyTypeObject *>(type.get());
    // Written straight into the type's dict, because setting the attribute the usual way fails on
    // an immutable type. PyType_Modified must follow, so that no cached lookup misses the new
    // entry.
    if (PyDict_SetItemString(time_type->tp_dict, "__array_ufunc__", Py_None) != 0) {
        return -1;
    }
    PyType_Modified(time_type);
    if (PyModule_AddObjectRef(module, "Time", type.get()) != 0) {
        return -1;
    }
    // PyModule_AddObjectRef took a reference of its own, so the one held here passes to the state,
    // and time_module_clear gives it back.
    state->time_type = type.release();
    return 0;
}

// The state owns the type and the type owns the module, a cycle that only the garbage collector
// can break. Each reference the state owns has to be reported here.
int time_module_traverse(PyObject *module, visitproc visit, void *arg) {
    ModuleState *state = state_of_module(module);
    if (state == nullptr) {
        return 0;
    }
    Py_VISIT(state->time_type);
    return state->numpy.traverse(visit, arg);
}

// May run twice, once from the collector and again from time_module_free. Py_CLEAR leaves a null
// pointer behind, so the second pass has no type to release.
int time_module_clear(PyObject *module) {
    ModuleState *state = state_of_module(module);
    if (state != nullptr) {
        Py_CLEAR(state->time_type);
        state->numpy.clear();
    }
    return 0;
}

void time_module_free(void *module) {
    time_module_clear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot time_module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<time_module_exec>)},
    {0, nullptr},
};

// The positive state size gives each module object its own state and Time type. The address of
// this definition also serves as the mark by which state_of_type knows its module.
PyModuleDef time_module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel.time.time",
    "Instants and time scales: the Time type (UTC, TAI, TT; two-part Julian dates).",
    static_cast<Py_ssize_t>(sizeof(ModuleState)),
    nullptr,
    time_module_slots,
    py::guarded<time_module_traverse>,
    py::guarded<time_module_clear>,
    py::guarded<time_module_free>,
};

}  // namespace

// For a Python class derived from Time the order is the subclass, Time, object: the subclass has
// no module recorded, and Time matches. For int, nothing matches and the result is null with no
// exception set, so callers must test it.
ModuleState *state_of_type(PyTypeObject *type) {
    // As PyType_GetModuleByDef, without raising when there is none: the
    // first type of the method resolution order made by this module.
    PyObject *mro = type->tp_mro;
    if (mro == nullptr) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        PyTypeObject *base = reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(mro, i));
        // Static types lack the PyHeapTypeObject fields, so reading ht_module from one would run
        // past its end.
        if (!PyType_HasFeature(base, Py_TPFLAGS_HEAPTYPE)) {
            continue;
        }
        PyObject *module = reinterpret_cast<PyHeapTypeObject *>(base)->ht_module;
        if (module != nullptr && PyModule_GetDef(module) == &time_module_def) {
            return state_of_module(module);
        }
    }
    return nullptr;
}

}  // namespace vantorel::time_module

// Returns the definition, not a module: CPython then creates the module and runs time_module_exec.
// The name after PyInit_ must match the last part of the module's name.
PyMODINIT_FUNC PyInit_time(void) {
    return PyModuleDef_Init(&vantorel::time_module::time_module_def);
}
