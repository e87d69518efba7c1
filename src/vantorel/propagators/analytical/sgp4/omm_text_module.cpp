// Module vantorel.propagators.analytical.sgp4.omm_text: the fast JSON, CSV,
// KVN and XML readers of omm_text.cpp, making OMM instances directly.
//
// read(text, format, cls, leap_second_days) reads the text with the
// interpreter lock released and returns a list of cls instances (OMM or a
// subclass), their slots set as OMM._from_checked sets them, or None when
// the text is one for the full reader (see omm_text.hpp).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "omm_text.hpp"
#include "py_helpers.hpp"

namespace {

namespace py = vantorel::py;
namespace omm_text = vantorel::omm_text;
using py::OwnedRef;

// The slots an OMM sets on construction, in this order.
constexpr std::array<const char *, 5> slot_names = {"_values", "_epoch_text", "_epoch_time",
                                                    "_epoch_cache", "_zero_signs"};

// An empty string stands for a field the set lacks and becomes None. Bytes that are not valid
// UTF-8 give null with UnicodeDecodeError set, which read later turns into a None result for the
// whole text.
PyObject *text_or_none(const std::string &text) {
    if (text.empty()) {
        Py_RETURN_NONE;
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// The OMM._values tuple of one set.
OwnedRef values_of(const omm_text::ElementSet &set, PyObject *classifications[3]) {
    // A pair of int year and float days: a year of 2024 with days 32.5 becomes (2024, 32.5).
    OwnedRef epoch(Py_BuildValue("(id)", set.epoch_year, set.epoch_days));
    if (!epoch) {
        return OwnedRef();
    }
    // The order of the array is U, C, S. Any character other than 'U' or 'C' takes the third
    // entry, so 'S' is not checked for here.
    PyObject *classification = set.classification_type == 'U'   ? classifications[0]
                               : set.classification_type == 'C' ? classifications[1]
                                                                : classifications[2];
    // Each entry owns one reference, which is why the borrowed classification gets a new one and
    // the epoch gives up its own. A call that failed leaves a null entry, found in the loop below.
    std::array<PyObject *, 17> items = {
        text_or_none(set.object_name),
        text_or_none(set.object_id),
        epoch.release(),
        PyFloat_FromDouble(set.mean_motion),
        PyFloat_FromDouble(set.eccentricity),
        PyFloat_FromDouble(set.inclination),
        PyFloat_FromDouble(set.ra_of_asc_node),
        PyFloat_FromDouble(set.arg_of_pericenter),
        PyFloat_FromDouble(set.mean_anomaly),
        PyLong_FromLong(0),
        Py_NewRef(classification),
        PyLong_FromLongLong(set.norad_cat_id),
        PyLong_FromLongLong(set.element_set_no),
        PyLong_FromLongLong(set.rev_at_epoch),
        PyFloat_FromDouble(set.bstar),
        PyFloat_FromDouble(set.mean_motion_dot),
        PyFloat_FromDouble(set.mean_motion_ddot),
    };
    OwnedRef tuple(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    bool complete = static_cast<bool>(tuple);
    // The loop runs to its end even after a failure, because each non-null item must either pass
    // to the tuple, which steals the reference, or be released here. Stopping early would leak the
    // rest.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == nullptr) {
            complete = false;
        } else if (tuple) {
            PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), items[i]);
        } else {
            Py_DECREF(items[i]);
        }
    }
    return complete ? std::move(tuple) : OwnedRef();
}

// Misuse of the arguments raises, while a text the fast readers do not take returns None, so a
// caller can tell a mistake from a text to hand on.
PyObject *read(PyObject *, PyObject *args) {
    PyObject *text = nullptr;
    const char *format = nullptr;
    PyObject *cls = nullptr;
    PyObject *leap_days = nullptr;
    if (!PyArg_ParseTuple(args, "OsO!O!:read", &text, &format, &PyType_Type, &cls, &PyTuple_Type,
                          &leap_days)) {
        return nullptr;
    }
    const std::string_view which(format);
    if (which != "json" && which != "csv" && which != "kvn" && which != "xml") {
        return py::fail(PyExc_ValueError, "format is json, csv, kvn or xml");
    }
    // Bytes only for XML, which declares its own encoding.
    const bool is_bytes = PyBytes_Check(text);
    if (!PyUnicode_Check(text) && !(is_bytes && which == "xml")) {
        return py::fail(PyExc_TypeError, "text is str (or bytes for XML)");
    }
#ifndef VANTOREL_OMM_XML
    // Placed after the argument checks, so that a wrong format or text type raises the same error
    // with or without expat.
    if (which == "xml") {
        Py_RETURN_NONE;  // built without expat: the Python reader reads XML
    }
#endif
    omm_text::LeapSecondDays leap_second_days;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(leap_days); ++i) {
        // -1 is both a possible value and the error mark, so only a pending exception tells them
        // apart.
        const long long day = PyLong_AsLongLong(PyTuple_GET_ITEM(leap_days, i));
        if (day == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        leap_second_days.push_back(day);
    }
    // The tuple may come in any order; the readers are given the days ascending, with duplicates
    // kept.
    std::sort(leap_second_days.begin(), leap_second_days.end());
    Py_ssize_t size = 0;
    // The bytes belong to the text object (a str caches its UTF-8 form), and the caller's
    // arguments keep that object alive. So the pointer stays valid while the lock is released,
    // without a copy.
    const char *data = is_bytes ? PyBytes_AS_STRING(text) : PyUnicode_AsUTF8AndSize(text, &size);
    if (is_bytes) {
        size = PyBytes_GET_SIZE(text);
    }
    if (data == nullptr) {
        // Lone surrogates: the full reader's to refuse.
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    std::vector<omm_text::ElementSet> sets;
    bool taken = false;
    {
        // Until this block ends no Python object may be touched: the readers work only on the
        // view, the sorted days and the C++ vector of sets. The lock is held again before the
        // result is looked at.
        py::ReleasedGil released;
        const std::string_view view(data, static_cast<std::size_t>(size));
        if (which == "json") {
            taken = omm_text::read_json(view, leap_second_days, sets);
        } else if (which == "csv") {
            taken = omm_text::read_csv(view, leap_second_days, sets);
        } else if (which == "kvn") {
            taken = omm_text::read_kvn(view, leap_second_days, sets);
        } else {
#ifdef VANTOREL_OMM_XML
            taken = omm_text::read_xml(view, !is_bytes, leap_second_days, sets);
#endif
        }
    }
    if (!taken) {
        Py_RETURN_NONE;
    }

    std::array<OwnedRef, slot_names.size()> slots;
    for (std::size_t i = 0; i < slot_names.size(); ++i) {
        // Looked up on the class, a slot gives its descriptor rather than a value, and a subclass
        // finds the inherited one.
        slots[i] = OwnedRef(PyObject_GetAttrString(cls, slot_names[i]));
        if (!slots[i]) {
            return nullptr;
        }
        // Checked once here, so that the loop over the sets can call the setter without testing it
        // for each object.
        descrsetfunc set_slot = Py_TYPE(slots[i].get())->tp_descr_set;
        if (set_slot == nullptr) {
            return py::fail(PyExc_TypeError, "the class has no slot for an OMM field");
        }
    }
    // Made once per call and shared by all the sets, instead of a new string for each.
    OwnedRef classification_u(PyUnicode_InternFromString("U"));
    OwnedRef classification_c(PyUnicode_InternFromString("C"));
    OwnedRef classification_s(PyUnicode_InternFromString("S"));
    OwnedRef no_arguments(PyTuple_New(0));
    if (!classification_u || !classification_c || !classification_s || !no_arguments) {
        return nullptr;
    }
    PyObject *classifications[3] = {classification_u.get(), classification_c.get(),
                                    classification_s.get()};
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(cls);
    // The sets hold no cycles: collecting among their thousands of new
    // objects as they are made would only cost time.
    struct CollectorPaused {
        // Holds the collector's earlier state, so that every way out of the function restores it,
        // and a collector the caller had already disabled stays disabled.
        int was_enabled = PyGC_Disable();
        ~CollectorPaused() {
            if (was_enabled) {
                PyGC_Enable();
            }
        }
    } collector_paused;
    OwnedRef result(PyList_New(static_cast<Py_ssize_t>(sets.size())));
    if (!result) {
        return nullptr;
    }
    for (std::size_t n = 0; n < sets.size(); ++n) {
        const omm_text::ElementSet &set = sets[n];
        OwnedRef values = values_of(set, classifications);
        if (!values) {
            // One undecodable name is enough to drop the objects made so far: the result is either
            // the complete list or None, never a part.
            if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
                // Not UTF-8 after all (an escape's bytes): the full reader's.
                PyErr_Clear();
                Py_RETURN_NONE;
            }
            return nullptr;
        }
        OwnedRef epoch_text(PyUnicode_FromStringAndSize(
            set.epoch_text.data(), static_cast<Py_ssize_t>(set.epoch_text.size())));
        // Calling object's own constructor skips any __new__ and __init__ of cls, so the instance
        // has no slots set until the loop below fills them.
        OwnedRef omm(PyBaseObject_Type.tp_new(type, no_arguments.get(), nullptr));
        if (!epoch_text || !omm) {
            return nullptr;
        }
        // Must follow the order of slot_names: the values tuple, the epoch text, then None for the
        // remaining three.
        PyObject *slot_values[slot_names.size()] = {values.get(), epoch_text.get(), Py_None,
                                                    Py_None, Py_None};
        for (std::size_t i = 0; i < slot_names.size(); ++i) {
            // Going through the descriptor bypasses any __setattr__ the class defines.
            if (Py_TYPE(slots[i].get())->tp_descr_set(slots[i].get(), omm.get(), slot_values[i]) !=
                0) {
                return nullptr;
            }
        }
        // The list takes over the reference, and position n keeps the order of the sets in the
        // text.
        PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(n), omm.release());
    }
    return result.release();
}

PyDoc_STRVAR(read_doc,
             "read(text, format, cls, leap_second_days, /)\n--\n\n"
             "The OMMs (instances of cls) of a JSON, CSV, KVN or XML text (bytes for XML), or None "
             "when the\n"
             "text is one for the full reader: a refused set, or anything this reader\n"
             "does not take. leap_second_days: the proleptic Gregorian ordinals of the\n"
             "days that end with a leap second.");

PyMethodDef omm_text_methods[] = {
    {"read", vantorel::py::guarded<read>, METH_VARARGS, read_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The reading gives up the interpreter lock: the exit guard is registered.
int omm_text_exec(PyObject *) {
    // Runs when the module is executed, so before read can be called and release the lock; -1
    // makes the import fail.
    return py::register_exit_guard() ? 0 : -1;
}

PyModuleDef_Slot omm_text_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(vantorel::py::guarded<omm_text_exec>)},
    {0, nullptr},
};

PyDoc_STRVAR(omm_text_module_doc, "Fast reading of OMM catalogues in JSON, CSV, KVN and XML.");

// The size of 0 means no per-module state: read makes what it needs on each call.
PyModuleDef omm_text_module = {
    PyModuleDef_HEAD_INIT,
    "vantorel.propagators.analytical.sgp4.omm_text",
    omm_text_module_doc,
    0,
    omm_text_methods,
    omm_text_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_omm_text(void) {
    // Returns the definition, not a module; the import system creates the module from it and then
    // runs the exec slot.
    return PyModuleDef_Init(&omm_text_module);
}
