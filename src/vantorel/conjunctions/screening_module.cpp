// The extension module vantorel.conjunctions._screening: the thin binding of
// the screening layer that screen.py calls. It reads the element sets, runs
// the screening with the interpreter lock released, polls for Ctrl-C and
// progress from the calling thread, and hands the events back as bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "catalog_element_sets.hpp"
#include "progress_reports.hpp"
#include "py_helpers.hpp"
#include "refusal_text.hpp"
#include "screening.hpp"

namespace vantorel::screening {

namespace {

constexpr const char *module_doc =
    "Conjunction screening of element sets (the layer under screen).";
// CPython takes the part up to the "--" line as the function's __text_signature__, so the text
// must begin with the function's name and the closing parenthesis must stand right before that
// line. The defaults written here repeat the initial values of the optional arguments in screen()
// and have to change with them.
constexpr const char *screen_doc =
    "screen(sets, objects, primaries, start_jd1, start_jd2, duration_s, threshold_m, step_s,\n"
    "       threads, progress, stop_when_refused, first_step=0, last_step=-1,\n"
    "       merge_repeats=True, given=None)\n"
    "--\n\n"
    "Screens every pair of sets. objects: C-contiguous int64 (S,), the object of each set;\n"
    "primaries: uint8 (S,) or None. Returns (indices, values, refused): bytes of K x 2 int64\n"
    "(first, second), bytes of K x 9 float64 (tca seconds since start, miss m, relative speed\n"
    "m/s, relative position RTN m, relative velocity RTN m/s) and a list of (set, status,\n"
    "reason): reason why a set of status 8 did not initialise, \"\" for other statuses.\n"
    "A run split over time sweeps steps [first_step, last_step) of the window's grid (-1: to\n"
    "its end) unmerged; given=(indices, values), the chunks' events in that form, sweeps\n"
    "nothing and merges them. Checked by the caller; refused here only as a last guard.";

// Filled by PyErr_Format in this order: the index as Py_ssize_t, the accepted type names, then the
// name of the type found, cut at 200 characters.
constexpr const char *not_element_set_message =
    "element_sets[%zd] is not an element set (%s): got %.200s";
// Upper bound of the clamp in screen(), whatever count the caller asks for.
constexpr unsigned most_threads = 1024;
// Three scalars (time, miss, relative speed), then three position and three velocity components.
// read_given_events and the output loop of screen() both rely on this layout, so a new column has
// to go into both.
constexpr std::size_t values_per_event = 9;

// A C-contiguous one-dimensional buffer of `count` items of `item_size`
// bytes; false with ValueError naming `what`.
bool acquire_vector(PyObject *object, const char *what, std::size_t item_size, Py_ssize_t count,
                    py::BufferView &buffer) {
    // The flags ask for shape and strides but no format, so items are told apart by their size
    // alone: a float64 array of the right length would pass for int64. The caller answers for the
    // item type.
    if (!buffer.acquire(object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    const Py_buffer &view = buffer.view();
    // The shape is read only once ndim is known to be 1; a zero-dimensional exporter has no
    // shape[0] to look at.
    if (view.ndim != 1 || view.itemsize != static_cast<Py_ssize_t>(item_size) ||
        view.shape[0] != count) {
        buffer.release();
        PyErr_Format(PyExc_ValueError, "%s must be a contiguous array of %zd items", what, count);
        return false;
    }
    return true;
}

// The events of (indices, values) as the screen call returns them; false
// with an exception when they are not of that form or name a set out of
// range.
bool read_given_events(PyObject *given, std::size_t set_count,
                       std::vector<conjunctions::Event> &events) {
    PyObject *indices_object;
    PyObject *values_object;
    // The two references are borrowed from the tuple `given`, which the caller's argument tuple
    // keeps alive during the call.
    if (!PyArg_ParseTuple(given, "OO:given", &indices_object, &values_object)) {
        return false;
    }
    py::BufferView indices_buffer;
    py::BufferView values_buffer;
    if (!indices_buffer.acquire(indices_object, PyBUF_C_CONTIGUOUS) ||
        !values_buffer.acquire(values_object, PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    // The number of events comes from the byte length of the indices, and the values must match it
    // exactly. With 16 bytes a pair and 72 a row, 32 bytes of indices make two events and need 144
    // bytes of values; 40 bytes of indices leave a remainder and are refused. Two empty buffers
    // are valid and give no events.
    const std::size_t pair_bytes = 2 * sizeof(std::int64_t);
    const std::size_t row_bytes = values_per_event * sizeof(double);
    const auto index_length = static_cast<std::size_t>(indices_buffer.view().len);
    const auto value_length = static_cast<std::size_t>(values_buffer.view().len);
    const std::size_t count = index_length / pair_bytes;
    if (index_length % pair_bytes != 0 || value_length != count * row_bytes) {
        py::fail(PyExc_ValueError, "given events must be K x 2 int64 and K x 9 float64");
        return false;
    }
    events.resize(count);
    const char *index_bytes = static_cast<const char *>(indices_buffer.view().buf);
    const char *value_bytes = static_cast<const char *>(values_buffer.view().buf);
    for (std::size_t k = 0; k < count; ++k) {
        std::int64_t pair[2];
        double row[values_per_event];
        // Copied out by memcpy because the exporter may be a plain bytes object or any other
        // buffer, whose start need not be aligned for int64 or double.
        std::memcpy(pair, index_bytes + k * pair_bytes, pair_bytes);
        std::memcpy(row, value_bytes + k * row_bytes, row_bytes);
        // The negative test comes first: cast to unsigned, a negative index would only be caught
        // as a huge one. With three sets, 0 to 2 pass and 3 is refused, so later code can index
        // the sets by first and second without another check.
        if (pair[0] < 0 || pair[1] < 0 || static_cast<std::uint64_t>(pair[0]) >= set_count ||
            static_cast<std::uint64_t>(pair[1]) >= set_count) {
            py::fail(PyExc_ValueError, "a given event names a set out of range");
            return false;
        }
        conjunctions::Event &event = events[k];
        event.first = static_cast<std::size_t>(pair[0]);
        event.second = static_cast<std::size_t>(pair[1]);
        event.tca_s = row[0];
        event.miss_m = row[1];
        event.relative_speed_m_s = row[2];
        // Columns 3 to 5 hold the position and 6 to 8 the velocity, the order in which screen()
        // writes them.
        for (int axis = 0; axis < 3; ++axis) {
            event.relative_position_rtn_m[axis] = row[3 + axis];
            event.relative_velocity_rtn_m_s[axis] = row[6 + axis];
        }
    }
    return true;
}

// Checks the arguments and copies everything the sweep needs into C++ values while the lock is
// held, runs conjunctions::screen without it, then packs the events into bytes. Failures return
// null with an exception set; C++ exceptions are left to py::guarded in the method table.
PyObject *screen(PyObject *module, PyObject *args) {
    PyObject *sets_object;
    PyObject *objects_object;
    PyObject *primaries_object;
    conjunctions::Window window;
    conjunctions::ScreeningOptions options;
    unsigned int threads;
    PyObject *progress;
    int stop_when_refused;
    // The optional arguments need their defaults here, since PyArg_ParseTuple leaves the variable
    // of an omitted argument untouched.
    Py_ssize_t first_step = 0;
    Py_ssize_t last_step = -1;
    int merge_repeats = 1;
    PyObject *given = Py_None;
    if (!PyArg_ParseTuple(args,
                          "OOOddddd"
                          "IOp|nnpO:screen",
                          &sets_object, &objects_object, &primaries_object, &window.start_jd1,
                          &window.start_jd2, &window.duration_s, &options.threshold_m,
                          &options.step_s, &threads, &progress, &stop_when_refused, &first_step,
                          &last_step, &merge_repeats, &given)) {
        return nullptr;
    }
    if (first_step < 0 || last_step < -1) {
        return py::fail(PyExc_ValueError, "first_step must be >= 0 and last_step >= -1");
    }
    options.first_step = static_cast<std::size_t>(first_step);
    // For -1 the field keeps the default ScreeningOptions gave it, rather than being set to a huge
    // number by the cast to size_t.
    if (last_step >= 0) {
        options.last_step = static_cast<std::size_t>(last_step);
    }
    options.merge_repeats = merge_repeats != 0;
    // Written as negated comparisons so that NaN is refused too: NaN > 0.0 is false, and its
    // negation true. An infinite duration or threshold makes the sum infinite and is caught by
    // isfinite; the step needs no such test because it may not exceed 30.
    if (!(window.duration_s > 0.0) || !(options.threshold_m > 0.0) ||
        !(options.step_s > 0.0 && options.step_s <= 30.0) ||
        !std::isfinite(window.duration_s + options.threshold_m)) {
        return py::fail(PyExc_ValueError, "duration, threshold and step must be positive");
    }
    if (progress != Py_None && !PyCallable_Check(progress)) {
        return py::fail(PyExc_TypeError, "progress must be callable or None");
    }
    // Read from a tuple of the items as given (reading an OMM runs Python).
    py::OwnedRef sets(PySequence_Tuple(sets_object));
    if (!sets) {
        return nullptr;
    }
    // This length is the reference for all per-set data: objects and primaries must have exactly
    // as many items, which lets the loop below index them with the same s.
    const Py_ssize_t set_count = PyTuple_GET_SIZE(sets.get());
    py::BufferView objects_buffer;
    if (!acquire_vector(objects_object, "objects", sizeof(std::int64_t), set_count,
                        objects_buffer)) {
        return nullptr;
    }
    py::BufferView primaries_buffer;
    const bool with_primaries = primaries_object != Py_None;
    if (with_primaries &&
        !acquire_vector(primaries_object, "primaries", 1, set_count, primaries_buffer)) {
        return nullptr;
    }
    std::vector<conjunctions::ScreeningSet> inputs(static_cast<std::size_t>(set_count));
    const catalog::ElementSetTypes &types = catalog::element_set_types_of(module);
    for (Py_ssize_t s = 0; s < set_count; ++s) {
        PyObject *item = PyTuple_GET_ITEM(sets.get(), s);
        conjunctions::ScreeningSet &input = inputs[static_cast<std::size_t>(s)];
        // Three outcomes: negative means an exception is already set, zero that the item is of no
        // accepted type and the TypeError is raised here, positive that input.input was filled.
        const int read = catalog::read_element_set(types, item, input.input);
        if (read < 0) {
            return nullptr;
        }
        if (read == 0) {
            PyErr_Format(PyExc_TypeError, not_element_set_message, s,
                         catalog::element_set_type_names, Py_TYPE(item)->tp_name);
            return nullptr;
        }
        std::memcpy(&input.object,
                    static_cast<const char *>(objects_buffer.view().buf) + s * sizeof(std::int64_t),
                    sizeof(std::int64_t));
        input.primary = with_primaries &&
                        static_cast<const std::uint8_t *>(primaries_buffer.view().buf)[s] != 0;
    }
    options.primaries_only = with_primaries;
    options.stop_when_refused = stop_when_refused != 0;
    // A request for 0 threads becomes 1 and one for 5000 becomes 1024.
    options.threads = std::clamp(threads, 1u, most_threads);

    conjunctions::ScreeningControl control;
    std::vector<conjunctions::Event> events;
    // The vector is filled before the run and handed to conjunctions::screen like an empty one;
    // merge_given tells it that the events are already there.
    if (given != Py_None) {
        options.merge_given = true;
        if (!read_given_events(given, static_cast<std::size_t>(set_count), events)) {
            return nullptr;
        }
    }
    std::vector<conjunctions::Refusal> refused;
    // Written by the poll while the lock is held and read after the block. It is how a Python
    // exception raised in the poll reaches the return below, since conjunctions::screen itself
    // knows nothing of it.
    bool failed = false;
    py::ProgressReports reports(progress);
    {
        // Everything that touches Python objects has to be done before this line or inside the
        // poll. If the screening throws, unwinding destroys this object first, so the lock is held
        // again by the time call_guarded sets the Python exception.
        py::ReleasedGil released;
        // Must be called on the thread that made `released`, as the thread state it restores
        // belongs to that thread, and not after this block, since it refers to `released`. A
        // pending signal exception skips the progress report, so no callback runs with an
        // exception set.
        options.poll = [&] {
            const py::ReleasedGil::Held held(released);
            bool keep = PyErr_CheckSignals() == 0;
            if (keep) {
                keep = reports.maybe_report(control.steps_done.load(), control.steps_total);
            }
            failed = !keep;
            return keep;
        };
        conjunctions::screen(inputs, window, options, control, events, refused);
    }
    if (failed) {
        return nullptr;
    }
    const std::size_t total = control.steps_total;
    if (!reports.finish(total)) {
        return nullptr;
    }

    const std::size_t count = events.size();
    // Allocated without contents, then filled in place below: three events take 48 bytes of
    // indices and 216 of values. Writing into a bytes object is allowed only because nobody else
    // has seen it yet.
    py::OwnedRef indices(PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>(count * 2 * sizeof(std::int64_t))));
    py::OwnedRef values(PyBytes_FromStringAndSize(
        nullptr, static_cast<Py_ssize_t>(count * values_per_event * sizeof(double))));
    py::OwnedRef refusals(PyList_New(static_cast<Py_ssize_t>(refused.size())));
    if (!indices || !values || !refusals) {
        return nullptr;
    }
    char *index_bytes = PyBytes_AS_STRING(indices.get());
    char *value_bytes = PyBytes_AS_STRING(values.get());
    for (std::size_t k = 0; k < count; ++k) {
        const conjunctions::Event &event = events[k];
        const std::int64_t pair[2] = {static_cast<std::int64_t>(event.first),
                                      static_cast<std::int64_t>(event.second)};
        const double row[values_per_event] = {
            event.tca_s,
            event.miss_m,
            event.relative_speed_m_s,
            event.relative_position_rtn_m[0],
            event.relative_position_rtn_m[1],
            event.relative_position_rtn_m[2],
            event.relative_velocity_rtn_m_s[0],
            event.relative_velocity_rtn_m_s[1],
            event.relative_velocity_rtn_m_s[2],
        };
        std::memcpy(index_bytes + k * sizeof(pair), pair, sizeof(pair));
        std::memcpy(value_bytes + k * sizeof(row), row, sizeof(row));
    }
    for (std::size_t k = 0; k < refused.size(); ++k) {
        // Why a set did not initialise, in propagate_tle's words; "" for
        // the model's codes.
        char reason[orbit_model::refusal_reason_size] = "";
        if (refused[k].status == catalogue::status_not_initialised) {
            orbit_model::refusal_reason(refused[k].reason, refused[k].ephemeris_type, reason);
        }
        // PyList_SET_ITEM takes over this reference, so it is not held in an OwnedRef. If building
        // an item fails, the list is dropped with its remaining slots still null, which list
        // deallocation allows.
        PyObject *item = Py_BuildValue("(nis)", static_cast<Py_ssize_t>(refused[k].set),
                                       refused[k].status, reason);
        if (item == nullptr) {
            return nullptr;
        }
        PyList_SET_ITEM(refusals.get(), static_cast<Py_ssize_t>(k), item);
    }
    // PyTuple_Pack takes references of its own; the three OwnedRefs give theirs up on return,
    // leaving the tuple as the owner.
    return PyTuple_Pack(3, indices.get(), values.get(), refusals.get());
}

PyMethodDef module_methods[] = {
    {"screen", py::guarded<screen>, METH_VARARGS, screen_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The exec slot runs for each module object created from the definition, after its state block has
// been allocated.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<catalog::element_set_module_exec>)},
    {0, nullptr},
};

// The state size makes CPython give each module object its own ElementSetTypes, which screen()
// reaches through its module argument instead of through a global.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel.conjunctions._screening",
    module_doc,
    sizeof(catalog::ElementSetTypes),
    module_methods,
    module_slots,
    py::guarded<catalog::element_set_module_traverse>,
    py::guarded<catalog::element_set_module_clear>,
    catalog::element_set_module_free,
};

}  // namespace

}  // namespace vantorel::screening

PyMODINIT_FUNC PyInit__screening() {
    return PyModuleDef_Init(&vantorel::screening::module_def);
}
