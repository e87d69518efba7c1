// The extension module vantorel.passes._passes: the thin binding of the pass
// search. It reads the element sets, the station and the Earth-orientation
// table, runs the search with the interpreter lock released, polls for
// Ctrl-C from the calling thread and hands each set's passes back as bytes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "catalog_element_sets.hpp"
#include "pass_search.hpp"
#include "py_helpers.hpp"

namespace vantorel::passes_binding {

namespace {

// Everything Python owns is read and checked first, while the interpreter lock is held; the search
// then sees only plain C++ data, and its results become Python objects once the lock is back. The
// readers share one convention: false means a Python exception is already set, so the caller just
// returns nullptr. Buffer views stay in the entry function's frame because the table handed to the
// search points straight into them. The only way back into the interpreter during a search is the
// poll callback, which reports through a flag in that same frame.
constexpr const char *module_doc =
    "Passes of element sets over a station (the layer under passes).";
constexpr const char *find_passes_doc =
    "find_passes(sets, steps_s, station, start_jd1, start_jd2, span_s, min_elevation_deg,\n"
    "            table, threads)\n"
    "--\n\n"
    "The passes of every set over [start, start + span_s] (a window without a leap second).\n"
    "steps_s: C-contiguous float64 (S,), the grid step of each set; station: 12 floats, the\n"
    "ITRS position (m) then the east, north and up unit vectors; table: None (UT1 = UTC, no\n"
    "polar motion) or (mjd, x, y, ut1_utc, radians_per_pole_unit, outside_pole or None).\n"
    "Returns a list of S bytes, each K x 8 float64: rise, culmination and set (s from the\n"
    "start), max elevation, rise, culmination and set azimuths (deg), culmination range (m).\n"
    "A set that does not initialise has no pass. Checked by the caller.";

constexpr const char *not_element_set_message =
    "element_sets[%zd] is not an element set (%s): got %.200s";
constexpr unsigned most_threads = 1024;
// Must agree with the row built for each pass and with the K x 8 layout promised in the docstring.
constexpr std::size_t values_per_pass = 8;

// A C-contiguous one-dimensional float64 buffer; `count` items unless
// count < 0 (any, at least two then).
bool acquire_doubles(PyObject *object, const char *what, Py_ssize_t count, py::BufferView &buffer) {
    // The format has to be requested explicitly: without it the exporter may leave view.format
    // null, which is refused below. Writability is not requested, so read-only arrays are
    // accepted.
    if (!buffer.acquire(object, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) {
        return false;
    }
    const Py_buffer &view = buffer.view();
    const bool is_double = view.itemsize == static_cast<Py_ssize_t>(sizeof(double)) &&
                           view.format != nullptr && std::strcmp(view.format, "d") == 0;
    // The dimension test comes first so that shape[0] is read only when there is exactly one
    // dimension. A count of 0 accepts an empty array, while a negative count still refuses a
    // single item.
    if (view.ndim != 1 || !is_double || (count >= 0 && view.shape[0] != count) ||
        (count < 0 && view.shape[0] < 2)) {
        buffer.release();
        PyErr_Format(PyExc_ValueError, "%s must be a contiguous float64 array of the right size",
                     what);
        return false;
    }
    return true;
}

// Borrows the memory without copying: the pointer is good only while the buffer stays acquired.
const double *doubles(const py::BufferView &buffer) {
    return static_cast<const double *>(buffer.view().buf);
}

// The table argument: None, or the columns, the pole unit and the outside
// pole.
struct TableBuffers {
    // Must outlive the search, since the table keeps raw pointers into these four buffers.
    py::BufferView mjd, x, y, ut1_utc;
};

// None succeeds without touching table or orientation, leaving both as the caller constructed
// them. Otherwise orientation ends up pointing at the caller's table, so the two must live equally
// long.
bool read_table(PyObject *object, TableBuffers &buffers, frames::EarthOrientationTable &table,
                passes::Orientation &orientation) {
    if (object == Py_None) {
        return true;
    }
    PyObject *mjd, *x, *y, *dut, *outside_pole;
    double radians_per_pole_unit = 0.0;
    if (!PyArg_ParseTuple(object, "OOOOdO:table", &mjd, &x, &y, &dut, &radians_per_pole_unit,
                          &outside_pole)) {
        return false;
    }
    // Read first because its length sets the row count the other columns must match: with 400
    // dates, x, y and ut1_utc need 400 values each.
    if (!acquire_doubles(mjd, "mjd", -1, buffers.mjd)) {
        return false;
    }
    const Py_ssize_t rows = buffers.mjd.view().shape[0];
    if (!acquire_doubles(x, "x", rows, buffers.x) || !acquire_doubles(y, "y", rows, buffers.y) ||
        !acquire_doubles(dut, "ut1_utc", rows, buffers.ut1_utc)) {
        return false;
    }
    if (outside_pole != Py_None) {
        if (!PyArg_ParseTuple(outside_pole, "dd:outside pole", &table.outside_pole_x,
                              &table.outside_pole_y)) {
            return false;
        }
        table.has_outside_pole = true;
    }
    table.rows = static_cast<std::size_t>(rows);
    table.mjd = doubles(buffers.mjd);
    table.pole_x = doubles(buffers.x);
    table.pole_y = doubles(buffers.y);
    table.ut1_minus_utc_s = doubles(buffers.ut1_utc);
    orientation.table = &table;
    orientation.radians_per_pole_unit = radians_per_pole_unit;
    return true;
}

bool read_station(PyObject *object, passes::Station &station) {
    py::OwnedRef values(PySequence_Fast(object, "station must be a sequence of 12 floats"));
    if (!values) {
        return false;
    }
    if (PySequence_Fast_GET_SIZE(values.get()) != 12) {
        py::fail(PyExc_ValueError, "station must be a sequence of 12 floats");
        return false;
    }
    // Gathered locally so that station is written only after all twelve values have converted.
    double numbers[12];
    for (Py_ssize_t k = 0; k < 12; ++k) {
        numbers[k] = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(values.get(), k));
        // -1.0 is also a legitimate coordinate, so only a pending exception tells a failed
        // conversion from a real value.
        if (numbers[k] == -1.0 && PyErr_Occurred()) {
            return false;
        }
    }
    std::copy(numbers, numbers + 3, station.itrs_m);
    for (int row = 0; row < 3; ++row) {
        // Row 0 (east) takes numbers 3 to 5, row 1 (north) 6 to 8 and row 2 (up) 9 to 11.
        std::copy(numbers + 3 + 3 * row, numbers + 6 + 3 * row, station.east_north_up[row]);
    }
    return true;
}

PyObject *find_passes(PyObject *module, PyObject *args) {
    PyObject *sets_object, *steps_object, *station_object, *table_object;
    passes::Window window;
    passes::SearchOptions options;
    unsigned int threads = 1;
    if (!PyArg_ParseTuple(args, "OOOddddOI:find_passes", &sets_object, &steps_object,
                          &station_object, &window.start_jd1, &window.start_jd2, &window.span_s,
                          &options.min_elevation_deg, &table_object, &threads)) {
        return nullptr;
    }
    // The comparisons are written as negated acceptances so that NaN, which compares false with
    // everything, is refused. An infinite span passes the first test and needs isfinite. A span of
    // 0 and a mask of -90 are allowed; a mask of 90 is not.
    if (!(window.span_s >= 0.0) || !std::isfinite(window.span_s) ||
        !(options.min_elevation_deg >= -90.0 && options.min_elevation_deg < 90.0)) {
        return py::fail(PyExc_ValueError, "span must be finite and >= 0, the mask in [-90, 90)");
    }
    // Read from a tuple of the items as given (reading an OMM runs Python).
    py::OwnedRef sets(PySequence_Tuple(sets_object));
    if (!sets) {
        return nullptr;
    }
    const Py_ssize_t set_count = PyTuple_GET_SIZE(sets.get());
    py::BufferView steps_buffer;
    if (!acquire_doubles(steps_object, "steps_s", set_count, steps_buffer)) {
        return nullptr;
    }
    passes::Station station;
    if (!read_station(station_object, station)) {
        return nullptr;
    }
    TableBuffers table_buffers;
    frames::EarthOrientationTable table;
    passes::Orientation orientation;
    if (!read_table(table_object, table_buffers, table, orientation)) {
        return nullptr;
    }
    std::vector<catalogue::ElementSetInput> inputs(static_cast<std::size_t>(set_count));
    const catalog::ElementSetTypes &types = catalog::element_set_types_of(module);
    for (Py_ssize_t s = 0; s < set_count; ++s) {
        PyObject *item = PyTuple_GET_ITEM(sets.get(), s);
        const int read =
            catalog::read_element_set(types, item, inputs[static_cast<std::size_t>(s)]);
        // The reader has three outcomes: negative means an exception is already set, zero means
        // the item is of no accepted type and the TypeError is raised here, and positive means the
        // input was filled.
        if (read < 0) {
            return nullptr;
        }
        if (read == 0) {
            PyErr_Format(PyExc_TypeError, not_element_set_message, s,
                         catalog::element_set_type_names, Py_TYPE(item)->tp_name);
            return nullptr;
        }
    }
    const double *steps = doubles(steps_buffer);
    const std::vector<double> steps_s(steps, steps + set_count);
    // A request for 0 threads becomes 1, and one for 5000 becomes 1024.
    options.threads = std::clamp(threads, 1u, most_threads);

    catalogue::RunControl control;
    std::vector<passes::SetPasses> results;
    bool failed = false;
    {
        // Until this scope closes no Python call may be made except under the poll's Held; the
        // code after it relies on having the lock again.
        py::ReleasedGil released;
        options.poll = [&] {
            const py::ReleasedGil::Held held(released);
            // A nonzero result means a signal handler raised, as Ctrl-C does, and the exception
            // stays pending. Returning false asks the search to stop. Each poll overwrites the
            // flag.
            failed = PyErr_CheckSignals() != 0;
            return !failed;
        };
        passes::find_passes(inputs, steps_s, station, window, orientation, options, control,
                            results);
    }
    // Whatever was found before the interruption is dropped and the pending exception propagates.
    if (failed) {
        return nullptr;
    }
    py::OwnedRef list(PyList_New(set_count));
    if (!list) {
        return nullptr;
    }
    for (Py_ssize_t s = 0; s < set_count; ++s) {
        const std::vector<passes::Pass> &found = results[static_cast<std::size_t>(s)].passes;
        // Allocated uninitialised and filled before anyone else can see it. Three passes take 3 *
        // 8 * 8 = 192 bytes; a set with no pass gives an empty bytes object.
        PyObject *bytes = PyBytes_FromStringAndSize(
            nullptr, static_cast<Py_ssize_t>(found.size() * values_per_pass * sizeof(double)));
        if (bytes == nullptr) {
            return nullptr;
        }
        char *out = PyBytes_AS_STRING(bytes);
        for (std::size_t k = 0; k < found.size(); ++k) {
            const passes::Pass &pass = found[k];
            // The order here is the column order callers decode, as listed in the docstring.
            const double row[values_per_pass] = {
                pass.rise_s,
                pass.culmination_s,
                pass.set_s,
                pass.max_elevation_deg,
                pass.rise_azimuth_deg,
                pass.culmination_azimuth_deg,
                pass.set_azimuth_deg,
                pass.culmination_range_m,
            };
            // Each row is 64 bytes, so pass 2 starts at byte 128.
            std::memcpy(out + k * sizeof(row), row, sizeof(row));
        }
        // The list takes over the reference to bytes, so it must not be released here.
        PyList_SET_ITEM(list.get(), s, bytes);
    }
    return list.release();
}

PyMethodDef module_methods[] = {
    {"find_passes", py::guarded<find_passes>, METH_VARARGS, find_passes_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<catalog::element_set_module_exec>)},
    {0, nullptr},
};

// The state size reserves room in each module object for the element set types that find_passes
// looks up through its module argument.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel.passes._passes",
    module_doc,
    sizeof(catalog::ElementSetTypes),
    module_methods,
    module_slots,
    py::guarded<catalog::element_set_module_traverse>,
    py::guarded<catalog::element_set_module_clear>,
    catalog::element_set_module_free,
};

}  // namespace

}  // namespace vantorel::passes_binding

// Returns the definition rather than a finished module: under multi-phase initialisation the
// import machinery creates the module and then runs the exec slot. The double underscore is the
// PyInit_ prefix followed by the module name _passes.
PyMODINIT_FUNC PyInit__passes() {
    return PyModuleDef_Init(&vantorel::passes_binding::module_def);
}
