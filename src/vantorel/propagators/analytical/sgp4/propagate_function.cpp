// The call of `propagate_tle(time, tle)`: binds and checks its two
// arguments, allocates the two result arrays with numpy.empty, runs the batch
// driver over them and hands them back as arrays viewing the same memory.
#include "propagate_function.hpp"

#include "array_views.hpp"
#include "batch_driver.hpp"
#include "module_state.hpp"
#include "profile_events.hpp"

namespace vantorel::sgp4imp {

namespace {

constexpr const char *function_name = "propagate_tle";

// Argument binding.
constexpr const char *positional_count_message =
    "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
constexpr const char *keywords_not_strings_message = "%.200s() keywords must be strings";
constexpr const char *multiple_values_message =
    "%s() got multiple values for keyword argument '%U'";
constexpr const char *unexpected_keyword_message = "%s() got an unexpected keyword argument '%U'";

// Argument types.
constexpr const char *incorrect_type_message =
    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)";
constexpr const char *tle_none_message = "Argument 'tle' must not be None";

// Result arrays.
constexpr const char *result_shape_message =
    "numpy.empty(shape=(%zd, 3)) returned an array of shape (%zd, %zd)";

constexpr Py_ssize_t parameter_count = propagate_tle_parameter_count;

// ---------------------------------------------------------------------------
// Argument binding and checks

bool raise_positional_count(Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, positional_count_message, function_name, "exactly",
                 parameter_count, "s", given);
    return false;
}

// Index of the parameter a keyword names, -1 for none, -2 when comparing
// raised. Identity first (interned names), then equal text.
int match_keyword(PyObject *keyword) {
    PyObject *const parameter_names[parameter_count] = {module_state.name_time.get(),
                                                        module_state.name_tle.get()};
    for (int index = 0; index < parameter_count; ++index) {
        if (keyword == parameter_names[index]) {
            return index;
        }
    }
    for (int index = 0; index < parameter_count; ++index) {
        PyObject *name = parameter_names[index];
        if (PyUnicode_CheckExact(keyword)) {
            if (PyUnicode_GET_LENGTH(keyword) == PyUnicode_GET_LENGTH(name) &&
                PyUnicode_Compare(keyword, name) == 0) {
                return index;
            }
        } else {
            const int equal = PyObject_RichCompareBool(keyword, name, Py_EQ);
            if (equal < 0) {
                return -2;
            }
            if (equal) {
                return index;
            }
        }
    }
    return -1;
}

// Fills `values` (time, tle) from the fast-call arguments; borrowed
// references. Returns false with TypeError set.
bool bind_arguments(PyObject *const *args, Py_ssize_t positional_count, PyObject *kwnames,
                    PyObject *values[parameter_count]) {
    const Py_ssize_t keyword_count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (keyword_count == 0) {
        if (positional_count != parameter_count) {
            return raise_positional_count(positional_count);
        }
        values[0] = args[0];
        values[1] = args[1];
        return true;
    }
    if (positional_count > parameter_count) {
        return raise_positional_count(positional_count);
    }
    for (Py_ssize_t index = 0; index < positional_count; ++index) {
        values[index] = args[index];
    }
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject *keyword = PyTuple_GET_ITEM(kwnames, k);
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, keywords_not_strings_message, function_name);
            return false;
        }
        const int index = match_keyword(keyword);
        if (index == -2) {
            return false;
        }
        if (index == -1) {
            PyErr_Format(PyExc_TypeError, unexpected_keyword_message, function_name, keyword);
            return false;
        }
        if (index < positional_count) {
            PyErr_Format(PyExc_TypeError, multiple_values_message, function_name, keyword);
            return false;
        }
        values[index] = args[positional_count + k];
    }
    for (Py_ssize_t index = 0; index < parameter_count; ++index) {
        if (values[index] == nullptr) {
            return raise_positional_count(index);
        }
    }
    return true;
}

// True when a type of `argument`'s type or its bases was made by an
// extension module of `definition` (null: none is looked for).
bool made_by_module_of(PyObject *argument, PyModuleDef *definition) {
    if (definition == nullptr) {
        return false;
    }
    if (PyType_GetModuleByDef(Py_TYPE(argument), definition) != nullptr) {
        return true;
    }
    PyErr_Clear();  // TypeError: no such base
    return false;
}

// None, an instance of `expected` or of a subtype passes, and so does an
// instance of the same type made again by its module (`definition`) when
// that module was executed anew.
bool check_argument_type(PyObject *argument, PyObject *expected, PyModuleDef *definition,
                         const char *parameter) {
    PyTypeObject *expected_type = reinterpret_cast<PyTypeObject *>(expected);
    if (argument == Py_None || PyObject_TypeCheck(argument, expected_type) ||
        made_by_module_of(argument, definition)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, incorrect_type_message, parameter, expected_type->tp_name,
                 Py_TYPE(argument)->tp_name);
    return false;
}

// ---------------------------------------------------------------------------
// Result arrays

// `numpy.<attribute>` of the module global numpy, both looked up now (a
// profiler or an array library may have replaced either). Returns a new
// reference or null.
py::OwnedRef numpy_global_attribute(const py::OwnedRef &attribute) {
    py::OwnedRef numpy(get_module_global(module_state.name_numpy.get()));
    if (!numpy) {
        return numpy;
    }
    return py::OwnedRef(PyObject_GetAttr(numpy.get(), attribute.get()));
}

// numpy.empty(shape=(time.size, 3), dtype=numpy.float64), the module global
// numpy looked up at call time. Returns a new reference and the time.size it
// was asked for in `rows`, or null.
PyObject *allocate_result_array(PyObject *time, Py_ssize_t &rows) {
    py::OwnedRef empty = numpy_global_attribute(module_state.name_empty);
    if (!empty) {
        return nullptr;
    }
    py::OwnedRef size(PyObject_GetAttr(time, module_state.name_size.get()));
    if (!size) {
        return nullptr;
    }
    py::OwnedRef shape(PyTuple_Pack(2, size.get(), module_state.int_3.get()));
    if (!shape) {
        return nullptr;
    }
    py::OwnedRef float64 = numpy_global_attribute(module_state.name_float64);
    if (!float64) {
        return nullptr;
    }
    PyObject *const keyword_values[] = {shape.get(), float64.get()};
    py::OwnedRef array(
        PyObject_Vectorcall(empty.get(), keyword_values, 0, module_state.empty_call_kwnames.get()));
    if (!array) {
        return nullptr;
    }
    // numpy.empty took the size as a dimension, so it is an integer.
    rows = PyNumber_AsSsize_t(size.get(), PyExc_OverflowError);
    if (rows == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    return array.release();
}

// Acquires `buffer` on a result array, which must be `rows` x 3 doubles: any
// other shape would have the driver write beyond the array or leave columns
// unwritten. False with an exception set otherwise.
bool acquire_result_view(PyObject *array, Py_ssize_t rows, py::BufferView &buffer) {
    if (!acquire_double_view(array, 2, buffer)) {
        return false;
    }
    const Py_buffer &view = buffer.view();
    if (view.shape[0] != rows || view.shape[1] != 3) {
        PyErr_Format(PyExc_ValueError, result_shape_message, rows, view.shape[0], view.shape[1]);
        buffer.release();
        return false;
    }
    return true;
}

// numpy.asarray over a buffer-exporting view of `array`'s memory: a writable
// array that views the allocation and does not own it.
PyObject *wrap_result_array(PyObject *array) {
    py::OwnedRef asarray = numpy_global_attribute(module_state.name_asarray);
    if (!asarray) {
        return nullptr;
    }
    py::OwnedRef memory(PyMemoryView_FromObject(array));
    if (!memory) {
        return nullptr;
    }
    return numpy_calls.call_object(asarray.get(), memory.get()).release();
}

PyObject *fail_at(int line) {
    py::add_traceback_entry(propagate_tle_traceback_name, function_source_file, line);
    return nullptr;
}

// The body of propagate_tle, after binding and type checks.
PyObject *propagate(PyObject *time, PyObject *tle) {
    if (tle == Py_None) {
        PyErr_SetString(PyExc_TypeError, tle_none_message);
        return fail_at(__LINE__);
    }
    Py_ssize_t position_rows = 0;
    py::OwnedRef positions(allocate_result_array(time, position_rows));
    if (!positions) {
        return fail_at(__LINE__);
    }
    py::BufferView positions_buffer;
    if (!acquire_result_view(positions.get(), position_rows, positions_buffer)) {
        return fail_at(__LINE__);
    }
    Py_ssize_t velocity_rows = 0;
    py::OwnedRef velocities(allocate_result_array(time, velocity_rows));
    if (!velocities) {
        return fail_at(__LINE__);
    }
    py::BufferView velocities_buffer;
    if (!acquire_result_view(velocities.get(), velocity_rows, velocities_buffer)) {
        return fail_at(__LINE__);
    }

    c_propagate_TLE(time, tle, view_2d(positions_buffer), view_2d(velocities_buffer));
    if (PyErr_Occurred()) {
        return fail_at(__LINE__);
    }

    py::OwnedRef positions_result(wrap_result_array(positions.get()));
    if (!positions_result) {
        return fail_at(__LINE__);
    }
    py::OwnedRef velocities_result(wrap_result_array(velocities.get()));
    if (!velocities_result) {
        return fail_at(__LINE__);
    }
    PyObject *result = PyTuple_Pack(2, positions_result.get(), velocities_result.get());
    if (result == nullptr) {
        return fail_at(__LINE__);
    }
    return result;
}

}  // namespace

const int propagate_tle_first_line = __LINE__ + 1;
PyObject *call_propagate_tle(PyObject *code, PyObject *globals, PyObject *const *args,
                             size_t nargsf, PyObject *kwnames) {
    PyObject *values[parameter_count] = {nullptr, nullptr};
    if (!bind_arguments(args, PyVectorcall_NARGS(nargsf), kwnames, values)) {
        return fail_at(__LINE__);
    }
    if (!check_argument_type(values[0], module_state.time_type.get(), module_state.time_definition,
                             "time")) {
        return fail_at(__LINE__);
    }
    if (!check_argument_type(values[1], module_state.tle_type.get(), module_state.tle_definition,
                             "tle")) {
        return fail_at(__LINE__);
    }
    ProfileEvents profile;
    if (!profile.report_call(code, globals)) {
        return fail_at(__LINE__);
    }
    return profile.report_return(propagate(values[0], values[1]));
}

}  // namespace vantorel::sgp4imp
