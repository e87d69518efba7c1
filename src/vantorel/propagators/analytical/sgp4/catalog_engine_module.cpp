// The extension module vantorel.propagators.analytical.sgp4.catalog_engine:
// the thin binding of the catalogue engine that catalog.py calls. It reads
// the element sets and the buffers of the instants and result arrays, runs
// the engine with the interpreter lock released, and polls for Ctrl-C and
// progress from the calling thread while the workers run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>
#include <vector>

#include "catalog_element_sets.hpp"
#include "catalogue.hpp"
#include "derivatives_block.hpp"
#include "element_derivatives.hpp"
#include "lane_packs.hpp"
#include "lanes_block.hpp"
#include "numpy_calls.hpp"
#include "process_pool.hpp"
#include "progress_reports.hpp"
#include "py_helpers.hpp"
#include "refusal_text.hpp"
#include "tle_text.hpp"

namespace vantorel::catalog {

namespace {

constexpr const char *module_doc =
    "Propagation of whole catalogues of element sets on a pool of worker threads (the engine "
    "under propagate_catalog).";
constexpr const char *propagate_into_doc =
    "propagate_into(instants, julian_dates, sets, r, v, status, threads, progress, single,\n"
    "               precision, jacobian=None, first_index=0)\n"
    "--\n\n"
    "Writes the states of every set at every instant into r, v and status.\n"
    "instants: C-contiguous float64, UTC Julian dates (julian_dates true) of two parts,\n"
    "(2, N) (jd1 then jd2), or of one double, (N,); or minutes since each epoch, (N,) or\n"
    "(S, N). r, v: C-contiguous float64 (S, N, 3); status: uint8 (S, N).\n"
    "jacobian: None, or C-contiguous float64 (S, N, 6, 7) to receive the derivatives of\n"
    "the states by the seven elements as well (then the exact evaluation runs, whatever\n"
    "precision says). threads: at most that many, 0 for every core the process may run\n"
    "on. first_index: the index of sets[0] in a larger catalogue, for the messages that\n"
    "name an item. Checked by the caller; refused here only as a last guard.\n"
    "Returns a list of (index, reason, message) for the sets that did not initialise, in\n"
    "index order: reason 1 ephemeris type not 0, 2 line 1 short, 3 line 2 short, 4 epoch day\n"
    "out of range; message the text propagate_tle raises for the same set.";

constexpr const char *propagate_new_doc =
    "propagate_new(instants, sets, threads, progress, single, precision, refusals)\n"
    "--\n\n"
    "propagate_into with result arrays of its own, for minutes since each epoch of\n"
    "shape (N,): returns (r, v, status), the (index, reason, message) of the refused\n"
    "sets appended to the list `refusals` (None: not asked), or NotImplemented, having\n"
    "done nothing, when the instants are not a C-contiguous, aligned float64 array of\n"
    "one dimension (the caller then copies them and calls propagate_into).";

constexpr const char *not_element_set_message =
    "element_sets[%zd] is not an element set (%s): got %.200s";
constexpr const char *single_not_element_set_message =
    "element_set is not an element set (%s): got %.200s";
constexpr const char *unknown_precision_message = "unknown precision '%.50s'";
constexpr const char *buffer_shape_message =
    "%s must be a C-contiguous, aligned %s array of shape %s";

// The most threads a run uses.
constexpr unsigned most_threads = 1024;

// The evaluations of the model a run can use, by the name `precision` takes.
struct Precision {
    const char *name;
    catalogue::BlockFunction block;
    orbit_model::Precision packs;  // whose pack_width is the sets a block call takes
};
// Both evaluate sets side by side in packs of one kind: exact with the bits
// of propagate_block, fast on the vector path orbit_model::fast_path() names.
const Precision precisions[] = {
    {"exact", catalogue::propagate_block_exact_lanes, orbit_model::Precision::exact},
    {"fast", catalogue::propagate_block_fast, orbit_model::Precision::fast},
};

const Precision *precision_named(const char *name) {
    for (const Precision &precision : precisions) {
        if (std::string_view(precision.name) == name) {
            return &precision;
        }
    }
    return nullptr;
}

// What one execution of the module owns: the element-set types it reads and
// the NumPy calls that make the result arrays of propagate_new.
struct ModuleState {
    ElementSetTypes types;
    py::NumpyCalls numpy;
};

ModuleState &state_of(PyObject *module) {
    return *static_cast<ModuleState *>(PyModule_GetState(module));
}

// True when a buffer's items are of the struct-module `format` (one
// character) in native byte order, standard or native size alike, and its
// memory is aligned for them.
bool native_items(const Py_buffer &view, char format, std::size_t item_size) {
    const char *item_format = view.format != nullptr ? view.format : "B";
    if (item_format[0] == '=' || item_format[0] == '@') {
        ++item_format;
    }
    return item_format[0] == format && item_format[1] == '\0' &&
           view.itemsize == static_cast<Py_ssize_t>(item_size) &&
           reinterpret_cast<std::uintptr_t>(view.buf) % item_size == 0;
}

// Acquires a C-contiguous buffer of items of `format` with the given shape
// (a negative extent matches any); false with ValueError naming `what`.
bool acquire_array(PyObject *object, const char *what, const char *format, std::size_t item_size,
                   bool writable, std::initializer_list<Py_ssize_t> shape, const char *shape_text,
                   py::BufferView &buffer) {
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (!buffer.acquire(object, flags)) {
        return false;
    }
    const Py_buffer &view = buffer.view();
    bool fits =
        native_items(view, format[0], item_size) && view.ndim == static_cast<int>(shape.size());
    if (fits) {
        int axis = 0;
        for (const Py_ssize_t extent : shape) {
            if (extent >= 0 && view.shape[axis] != extent) {
                fits = false;
            }
            ++axis;
        }
    }
    if (!fits) {
        buffer.release();
        PyErr_Format(PyExc_ValueError, buffer_shape_message, what,
                     format[0] == 'd' ? "float64" : "uint8", shape_text);
        return false;
    }
    return true;
}

// The message of a refused set, as propagate_tle raises it for the same set:
// the catalogue number as line 1 writes it, or that of a mean-element set.
void refusal_message(const catalogue::ElementSetInput &input, const catalogue::RefusedSet &refused,
                     char (&message)[orbit_model::refusal_message_size]) {
    char catalog_number[24];
    if (input.kind == catalogue::ElementSetKind::tle_lines) {
        char text[tle_text::catalog_number_width + 1];
        tle_text::catalog_number_text(input.line1, text);
        std::snprintf(catalog_number, sizeof catalog_number, "%s", text);
    } else {
        std::snprintf(catalog_number, sizeof catalog_number, "%ld", input.elements.catalog_number);
    }
    orbit_model::refusal_message(catalog_number, refused.reason, refused.ephemeris_type, message);
}

// [(index, reason, message)] of the refused sets.
PyObject *refusal_list(const std::vector<catalogue::ElementSetInput> &inputs,
                       const std::vector<catalogue::RefusedSet> &refused) {
    py::OwnedRef list(PyList_New(static_cast<Py_ssize_t>(refused.size())));
    if (!list) {
        return nullptr;
    }
    for (std::size_t k = 0; k < refused.size(); ++k) {
        char message[orbit_model::refusal_message_size];
        refusal_message(inputs[refused[k].index], refused[k], message);
        PyObject *item = Py_BuildValue("(nis)", static_cast<Py_ssize_t>(refused[k].index),
                                       static_cast<int>(refused[k].reason), message);
        if (item == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
    }
    return list.release();
}

// The arguments of propagate_into, read from a vector call (no tuple made
// for them, which counts in a small call).
struct IntoArguments {
    PyObject *instants = nullptr;
    int julian_dates = 0;
    PyObject *sets = nullptr;
    PyObject *positions = nullptr;
    PyObject *velocities = nullptr;
    PyObject *status = nullptr;
    unsigned int threads = 0;
    PyObject *progress = nullptr;
    int single = 0;
    const char *precision = nullptr;
    PyObject *jacobian = Py_None;
    Py_ssize_t first_index = 0;
    PyObject *refusals = Py_None;  // propagate_new's list for the refusals
};

bool read_arguments(PyObject *const *args, Py_ssize_t count, IntoArguments &read) {
    if (count < 10 || count > 12) {
        PyErr_Format(PyExc_TypeError,
                     "propagate_into() takes from 10 to 12 positional arguments (%zd given)",
                     count);
        return false;
    }
    read.instants = args[0];
    read.sets = args[2];
    read.positions = args[3];
    read.velocities = args[4];
    read.status = args[5];
    read.progress = args[7];
    // Truth values as PyArg_ParseTuple's "p" reads them.
    read.julian_dates = PyObject_IsTrue(args[1]);
    read.single = PyObject_IsTrue(args[8]);
    if (read.julian_dates < 0 || read.single < 0) {
        return false;
    }
    if (!PyLong_Check(args[6])) {
        py::fail(PyExc_TypeError, "propagate_into() threads must be an int");
        return false;
    }
    const unsigned long threads = PyLong_AsUnsignedLongMask(args[6]);
    if (threads == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        return false;
    }
    read.threads = static_cast<unsigned int>(threads);
    if (!PyUnicode_Check(args[9])) {
        py::fail(PyExc_TypeError, "propagate_into() precision must be a str");
        return false;
    }
    Py_ssize_t precision_size = 0;
    read.precision = PyUnicode_AsUTF8AndSize(args[9], &precision_size);
    if (read.precision == nullptr) {
        return false;
    }
    if (std::strlen(read.precision) != static_cast<std::size_t>(precision_size)) {
        py::fail(PyExc_ValueError, "propagate_into() precision holds a null character");
        return false;
    }
    if (count > 10) {
        read.jacobian = args[10];
    }
    if (count > 11) {
        read.first_index = PyNumber_AsSsize_t(args[11], PyExc_OverflowError);
        if (read.first_index == -1 && PyErr_Occurred()) {
            return false;
        }
    }
    return true;
}

// Acquires the instants of a run; false with ValueError when they do not
// fit. With `may_decline` they are minutes of shape (N,) as the caller has
// checked (a float64 array of one dimension): `declined` is set instead of
// an exception when they are not C-contiguous or not aligned, which the
// caller mends with a copy.
bool acquire_instants(PyObject *instants_object, bool julian_dates, Py_ssize_t set_count,
                      bool may_decline, py::BufferView &instants_buffer, bool &declined) {
    const int flags =
        may_decline ? PyBUF_STRIDES | PyBUF_FORMAT : PyBUF_C_CONTIGUOUS | PyBUF_FORMAT;
    if (!instants_buffer.acquire(instants_object, flags)) {
        return false;
    }
    const Py_buffer &instants_view = instants_buffer.view();
    const int instants_ndim = instants_view.ndim;
    if (may_decline) {
        declined = instants_ndim != 1 || !native_items(instants_view, 'd', sizeof(double)) ||
                   PyBuffer_IsContiguous(&instants_view, 'C') == 0;
        if (declined) {
            instants_buffer.release();
        }
        return !declined;
    }
    // Julian dates of two parts are (2, N); minutes may be (S, N).
    const Py_ssize_t rows_wanted = julian_dates ? 2 : set_count;
    const bool instants_fit =
        native_items(instants_view, 'd', sizeof(double)) &&
        (instants_ndim == 1 || (instants_ndim == 2 && instants_view.shape[0] == rows_wanted));
    if (!instants_fit) {
        instants_buffer.release();
        py::fail(PyExc_ValueError,
                 "instants must be a C-contiguous, aligned float64 array of shape (N,), "
                 "(2, N) for Julian dates or (S, N) for minutes");
        return false;
    }
    return true;
}

// A tuple of the extents (a new reference), or null with an exception set.
PyObject *shape_tuple(std::initializer_list<Py_ssize_t> shape) {
    py::OwnedRef extents(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    if (!extents) {
        return nullptr;
    }
    Py_ssize_t axis = 0;
    for (const Py_ssize_t extent : shape) {
        PyObject *item = PyLong_FromSsize_t(extent);
        if (item == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(extents.get(), axis++, item);
    }
    return extents.release();
}

// New r, v and status of `set_count` sets by `n` instants, made by
// numpy.empty (looked up now, so a wrapper over it is the one called).
// False with an exception set.
bool make_result_arrays(py::NumpyCalls &numpy, Py_ssize_t set_count, Py_ssize_t n,
                        py::OwnedRef (&arrays)[3]) {
    py::OwnedRef empty = numpy.attribute("empty");
    py::OwnedRef float64 = empty ? numpy.dtype("float64") : py::OwnedRef();
    py::OwnedRef uint8 = float64 ? numpy.dtype("uint8") : py::OwnedRef();
    py::OwnedRef rows(uint8 ? shape_tuple({set_count, n, 3}) : nullptr);
    py::OwnedRef statuses(rows ? shape_tuple({set_count, n}) : nullptr);
    if (!statuses) {
        return false;
    }
    PyObject *const row_args[] = {rows.get(), float64.get()};
    PyObject *const status_args[] = {statuses.get(), uint8.get()};
    for (int k = 0; k < 3; ++k) {
        arrays[k] = py::OwnedRef(
            PyObject_Vectorcall(empty.get(), k < 2 ? row_args : status_args, 2, nullptr));
        if (!arrays[k]) {
            return false;
        }
    }
    return true;
}

// The run under propagate_into and propagate_new. With `make_results` the
// engine makes r, v and status itself (read.positions and the others are
// not read) and returns (r, v, status), the refusals appended to the list
// read.refusals, or NotImplemented when the instants need a copy first.
PyObject *propagate(PyObject *module, const IntoArguments &read, bool make_results) {
    PyObject *const instants_object = read.instants;
    const int julian_dates = read.julian_dates;
    PyObject *const sets_object = read.sets;
    const unsigned int threads = read.threads;
    PyObject *const progress = read.progress;
    const int single = read.single;
    const char *const precision = read.precision;
    PyObject *const jacobian_object = read.jacobian;
    const Py_ssize_t first_index = read.first_index;
    ModuleState &state = state_of(module);
    // A small call's instants first: declined, nothing else is done.
    py::BufferView instants_buffer;
    bool declined = false;
    if (make_results &&
        !acquire_instants(instants_object, false, 0, true, instants_buffer, declined)) {
        if (declined) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        return nullptr;
    }
    const Precision *const evaluation = precision_named(precision);
    if (evaluation == nullptr) {
        PyErr_Format(PyExc_ValueError, unknown_precision_message, precision);
        return nullptr;
    }
    const bool derivatives = jacobian_object != Py_None;
    if (progress != Py_None && !PyCallable_Check(progress)) {
        return py::fail(PyExc_TypeError, "progress must be callable or None");
    }

    // The element sets, copied out before the lock is released. Reading an
    // OMM runs Python code, which may change a list being read: the sets are
    // read from a tuple of the items as given, which also keeps them alive.
    py::OwnedRef sets(PySequence_Tuple(sets_object));
    if (!sets) {
        return nullptr;
    }
    const Py_ssize_t set_count = PyTuple_GET_SIZE(sets.get());
    std::vector<catalogue::ElementSetInput> inputs(static_cast<std::size_t>(set_count));
    for (Py_ssize_t s = 0; s < set_count; ++s) {
        PyObject *item = PyTuple_GET_ITEM(sets.get(), s);
        const int read = read_element_set(state.types, item, inputs[static_cast<std::size_t>(s)]);
        if (read < 0) {
            return nullptr;
        }
        if (read == 0) {
            if (single) {
                PyErr_Format(PyExc_TypeError, single_not_element_set_message,
                             element_set_type_names, Py_TYPE(item)->tp_name);
            } else {
                PyErr_Format(PyExc_TypeError, not_element_set_message, first_index + s,
                             element_set_type_names, Py_TYPE(item)->tp_name);
            }
            return nullptr;
        }
    }

    if (!make_results && !acquire_instants(instants_object, julian_dates != 0, set_count, false,
                                           instants_buffer, declined)) {
        return nullptr;
    }
    const Py_buffer &instants_view = instants_buffer.view();
    const int instants_ndim = instants_view.ndim;
    const Py_ssize_t n = instants_view.shape[instants_ndim - 1];

    py::OwnedRef made[3];
    if (make_results && !make_result_arrays(state.numpy, set_count, n, made)) {
        return nullptr;
    }
    // (numpy.empty may be a wrapper: what it made is checked as the
    // caller's arrays are.)
    PyObject *const positions_object = make_results ? made[0].get() : read.positions;
    PyObject *const velocities_object = make_results ? made[1].get() : read.velocities;
    PyObject *const status_object = make_results ? made[2].get() : read.status;
    py::BufferView positions_buffer;
    py::BufferView velocities_buffer;
    py::BufferView status_buffer;
    if (!acquire_array(positions_object, "r", "d", sizeof(double), true, {set_count, n, 3},
                       "(S, N, 3)", positions_buffer) ||
        !acquire_array(velocities_object, "v", "d", sizeof(double), true, {set_count, n, 3},
                       "(S, N, 3)", velocities_buffer) ||
        !acquire_array(status_object, "status", "B", 1, true, {set_count, n}, "(S, N)",
                       status_buffer)) {
        return nullptr;
    }
    py::BufferView jacobian_buffer;
    if (derivatives && !acquire_array(jacobian_object, "jacobian", "d", sizeof(double), true,
                                      {set_count, n, 6, orbit_model::element_count}, "(S, N, 6, 7)",
                                      jacobian_buffer)) {
        return nullptr;
    }

    catalogue::Instants instants;
    instants.values = static_cast<const double *>(instants_view.buf);
    instants.count = static_cast<std::size_t>(n);
    instants.julian_dates = julian_dates != 0;
    if (instants_ndim == 2 && instants.julian_dates) {
        instants.day_parts = instants.values + n;
    } else if (instants_ndim == 2) {
        instants.set_stride = static_cast<std::size_t>(n);
    }
    catalogue::Results results;
    results.positions = static_cast<double *>(positions_buffer.view().buf);
    results.velocities = static_cast<double *>(velocities_buffer.view().buf);
    results.status = static_cast<std::uint8_t *>(status_buffer.view().buf);
    results.instants = static_cast<std::size_t>(n);
    if (derivatives) {
        results.jacobian = static_cast<double *>(jacobian_buffer.view().buf);
    }
    std::vector<catalogue::RefusedSet> refused;
    results.refused = &refused;

    const std::size_t total = static_cast<std::size_t>(set_count);
    catalogue::RunControl control;
    catalogue::RunOptions options;
    // 0 stays 0: the engine counts the cores only when a run is worth threads.
    options.threads = std::min(threads, most_threads);
    options.block = evaluation->block;
    // Whole packs of sets of one kind where a block has them.
    options.sets_per_call = static_cast<std::size_t>(orbit_model::pack_width(evaluation->packs));
    bool failed = false;
    if (derivatives) {
        // Derivatives come from the exact evaluation, whatever the precision.
        options.block = catalogue::propagate_block_derivatives;
        options.sets_per_call = 1;
    }
    py::ProgressReports reports(progress);
    {
        py::ReleasedGil released;
        // Runs in the calling thread: Ctrl-C and the progress callback, with
        // the lock taken for the moment. An exception stops the run.
        options.poll = [&] {
            const py::ReleasedGil::Held held(released);
            bool keep = PyErr_CheckSignals() == 0;
            if (keep) {
                keep = reports.maybe_report(control.sets_done.load(), total);
            }
            failed = !keep;
            return keep;
        };
        catalogue::propagate_catalogue(inputs, instants, results, options, control);
    }
    if (failed) {
        return nullptr;
    }
    // A last report when the run is complete.
    if (!reports.finish(total)) {
        return nullptr;
    }
    if (!make_results) {
        return refusal_list(inputs, refused);
    }
    // The refusals, when asked for, appended to the caller's list.
    if (read.refusals != Py_None && !refused.empty()) {
        py::OwnedRef refusals(refusal_list(inputs, refused));
        if (!refusals) {
            return nullptr;
        }
        const Py_ssize_t size = PyList_GET_SIZE(read.refusals);
        if (PyList_SetSlice(read.refusals, size, size, refusals.get()) < 0) {
            return nullptr;
        }
    }
    return PyTuple_Pack(3, made[0].get(), made[1].get(), made[2].get());
}

PyObject *propagate_into(PyObject *module, PyObject *const *args, Py_ssize_t arg_count) {
    IntoArguments read;
    if (!read_arguments(args, arg_count, read)) {
        return nullptr;
    }
    return propagate(module, read, false);
}

PyObject *propagate_new(PyObject *module, PyObject *const *args, Py_ssize_t arg_count) {
    if (arg_count != 7) {
        PyErr_Format(PyExc_TypeError, "propagate_new() takes 7 positional arguments (%zd given)",
                     arg_count);
        return nullptr;
    }
    if (args[6] != Py_None && !PyList_Check(args[6])) {
        return py::fail(PyExc_TypeError, "propagate_new() refusals must be a list or None");
    }
    // As propagate_into reads them, r, v and status left out.
    PyObject *const into_args[] = {args[0], Py_False, args[1], Py_None, Py_None,
                                   Py_None, args[2],  args[3], args[4], args[5]};
    IntoArguments read;
    if (!read_arguments(into_args, 10, read)) {
        return nullptr;
    }
    read.refusals = args[6];
    return propagate(module, read, true);
}

PyMethodDef module_methods[] = {
    {"propagate_into",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py::guarded<propagate_into>)),
     METH_FASTCALL, propagate_into_doc},
    {"propagate_new",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py::guarded<propagate_new>)),
     METH_FASTCALL, propagate_new_doc},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *module) {
    // The state block comes zeroed; give it its C++ form.
    new (&state_of(module)) ModuleState();
    if (!py::prepare_pool_module()) {
        return -1;
    }
    py::OwnedRef names(PyTuple_New(static_cast<Py_ssize_t>(std::size(precisions))));
    if (!names) {
        return -1;
    }
    for (std::size_t k = 0; k < std::size(precisions); ++k) {
        PyObject *name = PyUnicode_FromString(precisions[k].name);
        if (name == nullptr) {
            return -1;
        }
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(k), name);
    }
    if (PyModule_AddObjectRef(module, "precisions", names.get()) < 0) {
        return -1;
    }
    // Which evaluation precision="fast" takes here: "avx512", "avx2" or "exact".
    if (PyModule_AddStringConstant(module, "fast_path", orbit_model::fast_path()) < 0) {
        return -1;
    }
    // Why that is "exact" ("" when it is not).
    if (PyModule_AddStringConstant(module, "fast_path_reason", orbit_model::fast_path_reason()) <
        0) {
        return -1;
    }
    return load_element_set_types(state_of(module).types) ? 0 : -1;
}

int module_traverse(PyObject *module, visitproc visit, void *arg) {
    const int visited = traverse_element_set_types(state_of(module).types, visit, arg);
    return visited != 0 ? visited : state_of(module).numpy.traverse(visit, arg);
}

int module_clear(PyObject *module) {
    clear_element_set_types(state_of(module).types);
    state_of(module).numpy.clear();
    return 0;
}

void module_free(void *module) {
    module_clear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<module_exec>)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel.propagators.analytical.sgp4.catalog_engine",
    module_doc,
    sizeof(ModuleState),
    module_methods,
    module_slots,
    py::guarded<module_traverse>,
    py::guarded<module_clear>,
    module_free,
};

}  // namespace

}  // namespace vantorel::catalog

PyMODINIT_FUNC PyInit_catalog_engine() {
    return PyModuleDef_Init(&vantorel::catalog::module_def);
}
