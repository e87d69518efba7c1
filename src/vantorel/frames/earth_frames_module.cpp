// Extension module vantorel.frames._earth: the loops of the frames package
// over NumPy arrays, run on several threads without the GIL.
//
// Every argument array is a C-contiguous float64 buffer that the Python layer
// has checked and shaped; results are written into arrays it allocated, or
// into new ones. The loops themselves are earth_frames/'s.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "erfa_over_instants.hpp"
#include "frames_on_threads.hpp"
#include "numpy_calls.hpp"
#include "process_pool.hpp"
#include "py_helpers.hpp"

namespace vantorel::earth_module {

namespace frames = vantorel::frames;
using frames::EarthOrientationAt;
using frames::EarthOrientationTable;
using frames::EarthRotation;
using frames::StateArrays;
using py::NewArray;
using py::NumpyCalls;
using py::OwnedRef;

namespace {

constexpr const char *module_doc =
    "Loops of vantorel.frames over float64 arrays (used by the package, not a public API).";
// Used both when the exporter refuses the buffer and when the item type is wrong, so a caller sees
// one TypeError for either case.
constexpr const char *not_float64_message = "%s must be a C-contiguous float64 array";
constexpr const char *wrong_length_message = "%s has %zd values where %zd are needed";
constexpr const char *short_table_message = "an Earth orientation table needs at least two rows";

// A C-contiguous float64 buffer held for the length of a call.
struct DoubleArray {
    // Holding the buffer keeps the memory behind `data` in place, also while the lock is released,
    // so a DoubleArray must outlive each raw pointer taken from it.
    py::BufferView buffer;
    // Null until acquire succeeds. The callers read null as "this optional argument was None".
    double *data = nullptr;
    // Number of doubles over all dimensions; the shape is not kept.
    std::size_t size = 0;
};

// Acquires `object` as a float64 array; false with TypeError when it is not one.
bool acquire(PyObject *object, bool writable, const char *name, DoubleArray &array) {
    // Asking for a writable buffer makes the exporter refuse a read-only array, so an output
    // argument fails here and not during the loops.
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    if (!array.buffer.acquire(object, flags)) {
        // The exporter's own exception is replaced by one that names the argument.
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, not_float64_message, name);
        return false;
    }
    const Py_buffer &view = array.buffer.view();
    // In the buffer protocol a null format means unsigned bytes, so it is treated as "B" and
    // refused below.
    const char *format = view.format == nullptr ? "B" : view.format;
    // NumPy and other exporters spell the same type in several ways, hence the four forms.
    // Big-endian ">d" and other item types such as "f" or "l" match none of them.
    const bool native_double = std::strcmp(format, "d") == 0 || std::strcmp(format, "@d") == 0 ||
                               std::strcmp(format, "=d") == 0 || std::strcmp(format, "<d") == 0;
    if (!native_double || view.itemsize != static_cast<Py_ssize_t>(sizeof(double))) {
        PyErr_Format(PyExc_TypeError, not_float64_message, name);
        return false;
    }
    array.data = static_cast<double *>(view.buf);
    // An array of shape (2, 5, 3) has 240 bytes and so 30 values. The callers compare such totals,
    // not dimensions.
    array.size = static_cast<std::size_t>(view.len) / sizeof(double);
    return true;
}

// Acquires `object` unless it is None (then `array` stays empty).
bool acquire_optional(PyObject *object, bool writable, const char *name, DoubleArray &array) {
    // None counts as success, with data null and size 0; a caller that needs the array has to test
    // for that itself.
    return object == Py_None || acquire(object, writable, name, array);
}

// Names both lengths in a ValueError. The casts are needed because %zd reads a Py_ssize_t. An
// array left out as None has size 0 and therefore passes only where 0 values are expected.
bool check_size(const DoubleArray &array, const char *name, std::size_t expected) {
    if (array.size != expected) {
        PyErr_Format(PyExc_ValueError, wrong_length_message, name,
                     static_cast<Py_ssize_t>(array.size), static_cast<Py_ssize_t>(expected));
        return false;
    }
    return true;
}

// The thread count a caller gives: at most that many threads, 0 (or less)
// for every core the process may run on.
unsigned thread_count(Py_ssize_t threads) {
    // The cap is applied before the narrowing cast, so a huge Py_ssize_t cannot wrap round to a
    // small count: 100000 gives 65536, while 0 and -3 both give 0.
    return threads < 1 ? 0u : static_cast<unsigned>(std::min<Py_ssize_t>(threads, 1 << 16));
}

// Acquires the columns of an Earth-orientation table and its outside pole
// (a pair of floats, or None) into `table`.
bool acquire_table(PyObject *mjd_object, PyObject *x_object, PyObject *y_object,
                   PyObject *dut_object, PyObject *outside_pole_object, DoubleArray &mjd,
                   DoubleArray &x, DoubleArray &y, DoubleArray &dut, EarthOrientationTable &table) {
    // The columns are acquired into the caller's DoubleArrays, not into locals, because the table
    // built below only points into them.
    if (!acquire(mjd_object, false, "mjd", mjd) || !acquire(x_object, false, "x", x) ||
        !acquire(y_object, false, "y", y) || !acquire(dut_object, false, "ut1_utc", dut)) {
        return false;
    }
    // Tested before the other columns are compared, so an empty or one-row table gets the message
    // about rows. The length of mjd is then the one the other three must have.
    if (mjd.size < 2) {
        PyErr_SetString(PyExc_ValueError, short_table_message);
        return false;
    }
    if (!check_size(x, "x", mjd.size) || !check_size(y, "y", mjd.size) ||
        !check_size(dut, "ut1_utc", mjd.size)) {
        return false;
    }
    // For None the pole fields and has_outside_pole keep the defaults of EarthOrientationTable;
    // the flag is set only after both floats were read.
    if (outside_pole_object != Py_None) {
        if (!PyArg_ParseTuple(outside_pole_object, "dd:outside pole", &table.outside_pole_x,
                              &table.outside_pole_y)) {
            return false;
        }
        table.has_outside_pole = true;
    }
    // Plain pointers, no copies: the table is valid only as long as the four DoubleArrays of the
    // caller.
    table.rows = mjd.size;
    table.mjd = mjd.data;
    table.pole_x = x.data;
    table.pole_y = y.data;
    table.ut1_minus_utc_s = dut.data;
    return true;
}

// Checks the states' sizes against the instants and rotates them on the
// pool's threads, counting the instants outside the table; false with a
// Python exception when a size is wrong.
bool rotate_states(const EarthRotation &rotation, std::size_t instants, const DoubleArray &r,
                   const DoubleArray &r_out, const DoubleArray &v, const DoubleArray &v_out,
                   Py_ssize_t threads, std::size_t &outside) {
    // The number of sets follows from the length of r, three values for each instant of each set.
    // The division rounds down and the check of r below catches any remainder: with 4 instants, 24
    // values make 2 sets, while 25 also give 2 sets and are refused because 24 are needed. With no
    // instants the division is avoided and r has to be empty.
    const std::size_t sets = instants == 0 ? 0 : r.size / (3 * instants);
    const std::size_t values = sets * instants * 3;
    // One velocity array without the other still turns the checks on, and the missing one, of size
    // 0, is then refused whenever there are values to rotate.
    const bool with_velocity = v.data != nullptr || v_out.data != nullptr;
    if (!check_size(r, "r", values) || !check_size(r_out, "r_out", values) ||
        (with_velocity && (!check_size(v, "v", values) || !check_size(v_out, "v_out", values)))) {
        return false;
    }
    const StateArrays states{sets, instants, r.data, v.data, r_out.data, v_out.data};
    // Released only after the checks, which set Python exceptions, and taken back on leaving the
    // function. The pointers in `states` stay valid meanwhile because the caller's DoubleArrays
    // hold the buffers.
    const py::ReleasedGil released;
    outside = frames::teme_to_itrs(rotation, states, thread_count(threads));
    return true;
}

// Rotates states whose UT1 dates, and if wanted pole angles, were worked out beforehand for each
// instant. Results go into r_out and v_out, so success returns None.
PyObject *teme_to_itrs(PyObject *, PyObject *args) {
    PyObject *ut1_jd1_object, *ut1_jd2_object, *pole_x_object, *pole_y_object;
    PyObject *r_object, *r_out_object, *v_object, *v_out_object;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOOOOOOOn:teme_to_itrs", &ut1_jd1_object, &ut1_jd2_object,
                          &pole_x_object, &pole_y_object, &r_object, &r_out_object, &v_object,
                          &v_out_object, &threads)) {
        return nullptr;
    }
    DoubleArray ut1_jd1, ut1_jd2, pole_x, pole_y, r, r_out, v, v_out;
    // The conditions run from left to right and stop at the first failure, whose exception is the
    // one the caller sees. Buffers acquired up to then are released by the DoubleArray
    // destructors.
    if (!acquire(ut1_jd1_object, false, "ut1_jd1", ut1_jd1) ||
        !acquire(ut1_jd2_object, false, "ut1_jd2", ut1_jd2) ||
        !acquire_optional(pole_x_object, false, "pole x", pole_x) ||
        !acquire_optional(pole_y_object, false, "pole y", pole_y) ||
        !acquire(r_object, false, "r", r) || !acquire(r_out_object, true, "r_out", r_out) ||
        !acquire_optional(v_object, false, "v", v) ||
        !acquire_optional(v_out_object, true, "v_out", v_out)) {
        return nullptr;
    }
    const std::size_t instants = ut1_jd1.size;
    if (!check_size(ut1_jd2, "ut1_jd2", instants)) {
        return nullptr;
    }
    // The pole coordinates go together: if only one is given, the other has size 0 and fails the
    // check unless there are no instants at all. With neither, both pointers stay null in the
    // rotation.
    const bool with_pole = pole_x.data != nullptr || pole_y.data != nullptr;
    if (with_pole &&
        (!check_size(pole_x, "pole x", instants) || !check_size(pole_y, "pole y", instants))) {
        return nullptr;
    }
    EarthRotation rotation;
    rotation.ut1_jd1 = ut1_jd1.data;
    rotation.ut1_jd2 = ut1_jd2.data;
    rotation.pole_x_rad = pole_x.data;
    rotation.pole_y_rad = pole_y.data;
    // rotate_states needs a place for its count, but no table is set on this path, so the count is
    // not handed on.
    std::size_t outside = 0;
    if (!rotate_states(rotation, instants, r, r_out, v, v_out, threads, outside)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

// Like teme_to_itrs, but the rotation gets an Earth-orientation table instead of pole arrays for
// each instant, and the number of instants outside the table is returned for the caller to act on.
PyObject *teme_to_itrs_with_table(PyObject *, PyObject *args) {
    PyObject *mjd_object, *x_object, *y_object, *dut_object, *outside_pole_object;
    PyObject *jd1_object, *jd2_object, *r_object, *r_out_object, *v_object, *v_out_object;
    double radians_per_pole_unit;
    Py_ssize_t threads;
    // Arguments are told apart by position alone. Here the outside pole follows the pole unit
    // directly, whereas interpolate_earth_orientation takes it after the output arrays.
    if (!PyArg_ParseTuple(args, "OOOOdOOOOOOOn:teme_to_itrs_with_table", &mjd_object, &x_object,
                          &y_object, &dut_object, &radians_per_pole_unit, &outside_pole_object,
                          &jd1_object, &jd2_object, &r_object, &r_out_object, &v_object,
                          &v_out_object, &threads)) {
        return nullptr;
    }
    DoubleArray mjd, x, y, dut, jd1, jd2, r, r_out, v, v_out;
    EarthOrientationTable table;
    if (!acquire_table(mjd_object, x_object, y_object, dut_object, outside_pole_object, mjd, x, y,
                       dut, table) ||
        !acquire(jd1_object, false, "jd1", jd1) || !acquire(jd2_object, false, "jd2", jd2) ||
        !acquire(r_object, false, "r", r) || !acquire(r_out_object, true, "r_out", r_out) ||
        !acquire_optional(v_object, false, "v", v) ||
        !acquire_optional(v_out_object, true, "v_out", v_out) ||
        !check_size(jd2, "jd2", jd1.size)) {
        return nullptr;
    }
    EarthRotation rotation;
    // With a table, the ut1_ fields carry the dates that the docstring calls utc_jd1 and utc_jd2.
    rotation.ut1_jd1 = jd1.data;
    rotation.ut1_jd2 = jd2.data;
    // Points to a local variable, which is enough because the rotation is used only inside this
    // call.
    rotation.table = &table;
    rotation.radians_per_pole_unit = radians_per_pole_unit;
    std::size_t outside = 0;
    if (!rotate_states(rotation, jd1.size, r, r_out, v, v_out, threads, outside)) {
        return nullptr;
    }
    return PyLong_FromSize_t(outside);
}

// What one execution of the module owns: the NumPy calls that make its
// result arrays. A second execution (the module imported again after its
// removal from sys.modules) makes a state of its own.
struct ModuleState {
    NumpyCalls numpy;
};

ModuleState *state_of(PyObject *module) {
    // Null until CPython has allocated the state block. Functions called from Python run after
    // module_exec and may use the result directly; the garbage collector's hooks test it.
    return static_cast<ModuleState *>(PyModule_GetState(module));
}

// Unlike the functions that fill arrays of the caller, this one makes its three result arrays
// itself, through the NumPy calls kept in the module state.
PyObject *itrs_to_geodetic(PyObject *module, PyObject *args) {
    PyObject *r_object;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "On:itrs_to_geodetic", &r_object, &threads)) {
        return nullptr;
    }
    DoubleArray r;
    if (!acquire(r_object, false, "r", r)) {
        return nullptr;
    }
    // Rounded down and then multiplied back, so a length that is no multiple of three is refused:
    // 10 values give 3 points, and the check asks for 9.
    const std::size_t points = r.size / 3;
    if (!check_size(r, "r", 3 * points)) {
        return nullptr;
    }
    ModuleState *state = state_of(module);
    NewArray latitude, longitude, height;
    const auto count = static_cast<Py_ssize_t>(points);
    // Creating arrays runs Python code, so all three have to exist before the lock is released;
    // the loop then only writes through their data pointers.
    if (!state->numpy.new_array(count, "float64", latitude) ||
        !state->numpy.new_array(count, "float64", longitude) ||
        !state->numpy.new_array(count, "float64", height)) {
        return nullptr;
    }
    {
        const py::ReleasedGil released;
        frames::itrs_to_geodetic(r.data, static_cast<double *>(latitude.data),
                                 static_cast<double *>(longitude.data),
                                 static_cast<double *>(height.data), points, thread_count(threads));
    }
    // Each OwnedRef takes over the reference released to it. The tuple adds its own, so on return
    // the arrays belong to the tuple alone, or are freed if the tuple could not be made.
    const OwnedRef latitude_array(latitude.release()), longitude_array(longitude.release()),
        height_array(height.release());
    return PyTuple_Pack(3, latitude_array.get(), longitude_array.get(), height_array.get());
}

// Evaluates the table at each instant and writes the results into the caller's arrays. The pole
// outputs are required, the UT1-UTC and second UT1 date outputs may be None. Returns the number of
// instants outside the table.
PyObject *interpolate_earth_orientation(PyObject *, PyObject *args) {
    PyObject *mjd_object, *x_object, *y_object, *dut_object, *jd1_object, *jd2_object;
    PyObject *x_out_object, *y_out_object, *dut_out_object, *ut1_jd2_object;
    PyObject *outside_pole_object;
    double radians_per_pole_unit;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOOOdOOOOOOOn:interpolate_earth_orientation", &mjd_object,
                          &x_object, &y_object, &dut_object, &radians_per_pole_unit, &jd1_object,
                          &jd2_object, &x_out_object, &y_out_object, &dut_out_object,
                          &ut1_jd2_object, &outside_pole_object, &threads)) {
        return nullptr;
    }
    DoubleArray mjd, x, y, dut, jd1, jd2, x_out, y_out, dut_out, ut1_jd2;
    EarthOrientationTable table;
    if (!acquire_table(mjd_object, x_object, y_object, dut_object, outside_pole_object, mjd, x, y,
                       dut, table) ||
        !acquire(jd1_object, false, "jd1", jd1) || !acquire(jd2_object, false, "jd2", jd2) ||
        !acquire(x_out_object, true, "x_out", x_out) ||
        !acquire(y_out_object, true, "y_out", y_out) ||
        !acquire_optional(dut_out_object, true, "ut1_utc_out", dut_out) ||
        !acquire_optional(ut1_jd2_object, true, "ut1_jd2_out", ut1_jd2)) {
        return nullptr;
    }
    const std::size_t instants = jd1.size;
    // The two optional outputs are measured only when given; without the null test, None would
    // fail as an array of 0 values.
    if (!check_size(jd2, "jd2", instants) || !check_size(x_out, "x_out", instants) ||
        !check_size(y_out, "y_out", instants) ||
        (dut_out.data != nullptr && !check_size(dut_out, "ut1_utc_out", instants)) ||
        (ut1_jd2.data != nullptr && !check_size(ut1_jd2, "ut1_jd2_out", instants))) {
        return nullptr;
    }
    // Filled by position: pole x, pole y, UT1-UTC, second UT1 date. An output passed as None is a
    // null pointer here.
    const EarthOrientationAt at{x_out.data, y_out.data, dut_out.data, ut1_jd2.data};
    std::size_t outside = 0;
    {
        // The block ends before PyLong_FromSize_t below, which needs the lock.
        const py::ReleasedGil released;
        outside = frames::interpolate_earth_orientation(
            table, radians_per_pole_unit, jd1.data, jd2.data, at, instants, thread_count(threads));
    }
    return PyLong_FromSize_t(outside);
}

// Writes one angle for each date pair into the caller's array. The length of jd1 sets the number
// of instants, and jd2 and the output must match it.
PyObject *gmst82(PyObject *, PyObject *args) {
    PyObject *jd1_object, *jd2_object, *angle_object;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOOn:gmst82", &jd1_object, &jd2_object, &angle_object, &threads)) {
        return nullptr;
    }
    DoubleArray jd1, jd2, angle;
    if (!acquire(jd1_object, false, "jd1", jd1) || !acquire(jd2_object, false, "jd2", jd2) ||
        !acquire(angle_object, true, "angle", angle) || !check_size(jd2, "jd2", jd1.size) ||
        !check_size(angle, "angle", jd1.size)) {
        return nullptr;
    }
    {
        const py::ReleasedGil released;
        frames::sidereal_angles(jd1.data, jd2.data, angle.data, jd1.size, thread_count(threads));
    }
    Py_RETURN_NONE;
}

PyObject *finite_span(PyObject *, PyObject *args) {
    PyObject *jd1_object, *jd2_object;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOn:finite_span", &jd1_object, &jd2_object, &threads)) {
        return nullptr;
    }
    DoubleArray jd1, jd2;
    if (!acquire(jd1_object, false, "jd1", jd1) || !acquire(jd2_object, false, "jd2", jd2) ||
        !check_size(jd2, "jd2", jd1.size)) {
        return nullptr;
    }
    // Handed to the loop by reference; they are given to Python only when it reports a finite sum,
    // so these zeros never appear as a span.
    double smallest = 0.0, largest = 0.0;
    bool any_finite;
    {
        const py::ReleasedGil released;
        any_finite = frames::finite_span(jd1.data, jd2.data, jd1.size, thread_count(threads),
                                         smallest, largest);
    }
    // None keeps "no finite date" apart from a span that happens to be (0.0, 0.0).
    if (!any_finite) {
        Py_RETURN_NONE;
    }
    return Py_BuildValue("(dd)", smallest, largest);
}

PyObject *c2i06a(PyObject *, PyObject *args) {
    PyObject *jd1_object, *jd2_object, *matrices_object;
    Py_ssize_t threads;
    if (!PyArg_ParseTuple(args, "OOOn:c2i06a", &jd1_object, &jd2_object, &matrices_object,
                          &threads)) {
        return nullptr;
    }
    DoubleArray jd1, jd2, matrices;
    // Each instant takes a 3 x 3 matrix, nine values in a row, so 4 instants need an output of 36
    // values. Its shape is not looked at, only the total.
    if (!acquire(jd1_object, false, "jd1", jd1) || !acquire(jd2_object, false, "jd2", jd2) ||
        !acquire(matrices_object, true, "matrices", matrices) ||
        !check_size(jd2, "jd2", jd1.size) || !check_size(matrices, "matrices", 9 * jd1.size)) {
        return nullptr;
    }
    {
        const py::ReleasedGil released;
        frames::celestial_to_intermediate_2006a(jd1.data, jd2.data, matrices.data, jd1.size,
                                                thread_count(threads));
    }
    Py_RETURN_NONE;
}

// Each function is entered through py::guarded, so that a C++ exception, such as a failed
// allocation, becomes a Python one. The ReleasedGil inside the function is unwound first, which
// gives the lock back before the exception is set.
PyMethodDef module_methods[] = {
    {"teme_to_itrs", reinterpret_cast<PyCFunction>(py::guarded<teme_to_itrs>), METH_VARARGS,
     "teme_to_itrs(ut1_jd1, ut1_jd2, pole_x, pole_y, r, r_out, v, v_out, threads)"},
    {"teme_to_itrs_with_table", reinterpret_cast<PyCFunction>(py::guarded<teme_to_itrs_with_table>),
     METH_VARARGS,
     "teme_to_itrs_with_table(mjd, x, y, ut1_utc, radians_per_pole_unit, outside_pole, utc_jd1, "
     "utc_jd2, r, r_out, v, v_out, threads) -> instants outside the table"},
    {"itrs_to_geodetic", reinterpret_cast<PyCFunction>(py::guarded<itrs_to_geodetic>), METH_VARARGS,
     "itrs_to_geodetic(r, threads) -> (latitude, longitude, height)"},
    {"interpolate_earth_orientation",
     reinterpret_cast<PyCFunction>(py::guarded<interpolate_earth_orientation>), METH_VARARGS,
     "interpolate_earth_orientation(mjd, x, y, ut1_utc, radians_per_pole_unit, jd1, jd2, "
     "x_out, y_out, ut1_utc_out, ut1_jd2_out, outside_pole, threads) -> instants outside"},
    {"gmst82", reinterpret_cast<PyCFunction>(py::guarded<gmst82>), METH_VARARGS,
     "gmst82(ut1_jd1, ut1_jd2, angle_out, threads): the 1982 Greenwich mean sidereal angles"},
    {"finite_span", reinterpret_cast<PyCFunction>(py::guarded<finite_span>), METH_VARARGS,
     "finite_span(jd1, jd2, threads) -> (smallest, largest) of the finite jd1 + jd2, or None"},
    {"c2i06a", reinterpret_cast<PyCFunction>(py::guarded<c2i06a>), METH_VARARGS,
     "c2i06a(tt_jd1, tt_jd2, matrices_out, threads): ERFA's celestial-to-intermediate "
     "matrices"},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *module) {
    // The state block comes zeroed; give it its C++ form.
    new (state_of(module)) ModuleState();
    // The state has been constructed by now, so if this step fails, module_free still finds a
    // valid ModuleState to clear.
    return py::prepare_pool_module() ? 0 : -1;
}

int module_traverse(PyObject *module, visitproc visit, void *arg) {
    ModuleState *state = state_of(module);
    // The collector may come by before the module has executed, when there is no state yet; there
    // is then nothing to visit. Otherwise the references held by the NumPy calls are shown to it,
    // so that cycles through them can be found.
    return state == nullptr ? 0 : state->numpy.traverse(visit, arg);
}

int module_clear(PyObject *module) {
    ModuleState *state = state_of(module);
    // Same case as in module_traverse: without a state block no references are held.
    if (state != nullptr) {
        state->numpy.clear();
    }
    return 0;
}

void module_free(void *module) {
    // Drops the references the state still holds. The block itself is freed by CPython after this
    // hook returns.
    module_clear(static_cast<PyObject *>(module));
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<module_exec>)},
    {0, nullptr},
};

// The positive state size gives each module object its own ModuleState. module_free returns void,
// so py::guarded reports an exception from it as unraisable instead of returning a failure value.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vantorel.frames._earth",
    module_doc,
    static_cast<Py_ssize_t>(sizeof(ModuleState)),
    module_methods,
    module_slots,
    py::guarded<module_traverse>,
    py::guarded<module_clear>,
    py::guarded<module_free>,
};

}  // namespace

}  // namespace vantorel::earth_module

PyMODINIT_FUNC PyInit__earth() {
    // Returns the definition rather than a finished module: the import machinery creates the
    // module from it and then runs module_exec through the slot.
    return PyModuleDef_Init(&vantorel::earth_module::module_definition);
}
