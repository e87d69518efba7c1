// `propagate_tle(time, tle)`: binds and checks its two arguments, allocates
// the two result arrays with numpy.empty, runs the batch driver over them and
// hands them back as arrays viewing the same memory.
#include "propagate_function.hpp"

#include <structmember.h>

#include <cstddef>
#include <iterator>

#include "array_views.hpp"
#include "batch_driver.hpp"
#include "module_state.hpp"
#include "profile_events.hpp"

namespace vantorel::sgp4imp {

namespace {

constexpr const char *function_name = "propagate_tle";
constexpr const char *function_doc =
    "propagate_tle(Time time, TLE tle) -> tuple[ndarray[double], 2]";
constexpr const char *return_annotation = "tuple[ndarray[double], 2]";
constexpr const char *driver_name = "c_propagate_TLE";
constexpr const char *function_type_name =
    "vantorel.propagators.analytical.sgp4.sgp4imp.compiled_function";

// Argument binding.
constexpr const char *positional_count_message =
    "%.200s() takes %.8s %zd positional argument%.1s (%zd given)";
constexpr const char *keywords_not_strings_message = "%.200s() keywords must be strings";
constexpr const char *multiple_values_message =
    "%s() got multiple values for keyword argument '%U'";
constexpr const char *unexpected_keyword_message = "%s() got an unexpected keyword argument '%U'";

// Argument types.
constexpr const char *incorrect_type_message =
    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)%s%U";
constexpr const char *tle_none_message = "Argument 'tle' must not be None";

constexpr Py_ssize_t parameter_count = 2;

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

// None, an instance of `expected` or of a subtype passes.
bool check_argument_type(PyObject *argument, PyObject *expected, const char *parameter) {
    PyTypeObject *expected_type = reinterpret_cast<PyTypeObject *>(expected);
    if (argument == Py_None || PyObject_TypeCheck(argument, expected_type)) {
        return true;
    }
    PyErr_Format(PyExc_TypeError, incorrect_type_message, parameter, expected_type->tp_name,
                 Py_TYPE(argument)->tp_name, "", module_state.empty_unicode.get());
    return false;
}

// ---------------------------------------------------------------------------
// Result arrays

// numpy.empty(shape=(time.size, 3), dtype=numpy.float64), the module global
// numpy looked up at call time. Returns a new reference or null.
PyObject *allocate_result_array(PyObject *time) {
    py::OwnedRef numpy(get_module_global(module_state.name_numpy.get()));
    if (!numpy) {
        return nullptr;
    }
    py::OwnedRef empty(PyObject_GetAttr(numpy.get(), module_state.name_empty.get()));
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
    py::OwnedRef numpy_again(get_module_global(module_state.name_numpy.get()));
    if (!numpy_again) {
        return nullptr;
    }
    py::OwnedRef float64(PyObject_GetAttr(numpy_again.get(), module_state.name_float64.get()));
    if (!float64) {
        return nullptr;
    }
    PyObject *const keyword_values[] = {shape.get(), float64.get()};
    return PyObject_Vectorcall(empty.get(), keyword_values, 0,
                               module_state.empty_call_kwnames.get());
}

// numpy.asarray over a buffer-exporting view of `array`'s memory: a writable
// array that views the allocation and does not own it.
PyObject *wrap_result_array(PyObject *array) {
    py::OwnedRef numpy(get_module_global(module_state.name_numpy.get()));
    if (!numpy) {
        return nullptr;
    }
    py::OwnedRef asarray(PyObject_GetAttr(numpy.get(), module_state.name_asarray.get()));
    if (!asarray) {
        return nullptr;
    }
    py::OwnedRef memory(PyMemoryView_FromObject(array));
    if (!memory) {
        return nullptr;
    }
    return PyObject_CallOneArg(asarray.get(), memory.get());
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
    py::OwnedRef positions(allocate_result_array(time));
    if (!positions) {
        return fail_at(__LINE__);
    }
    py::BufferView positions_buffer;
    if (!acquire_double_view(positions.get(), 2, positions_buffer)) {
        return fail_at(__LINE__);
    }
    py::OwnedRef velocities(allocate_result_array(time));
    if (!velocities) {
        return fail_at(__LINE__);
    }
    py::BufferView velocities_buffer;
    if (!acquire_double_view(velocities.get(), 2, velocities_buffer)) {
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

// ---------------------------------------------------------------------------
// The function object

struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *name;
    PyObject *qualname;
    PyObject *module_name;
    PyObject *doc;
    PyObject *annotations;
    PyObject *code;
    PyObject *globals;
};

constexpr int propagate_tle_first_line = __LINE__ + 1;
PyObject *propagate_tle_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                   PyObject *kwnames) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(callable);
    PyObject *values[parameter_count] = {nullptr, nullptr};
    if (!bind_arguments(args, PyVectorcall_NARGS(nargsf), kwnames, values)) {
        return fail_at(__LINE__);
    }
    if (!check_argument_type(values[0], module_state.time_type.get(), "time")) {
        return fail_at(__LINE__);
    }
    if (!check_argument_type(values[1], module_state.tle_type.get(), "tle")) {
        return fail_at(__LINE__);
    }
    ProfileEvents profile;
    if (!profile.report_call(function->code, function->globals)) {
        return fail_at(__LINE__);
    }
    return profile.report_return(propagate(values[0], values[1]));
}

int function_traverse(PyObject *self, visitproc visit, void *arg) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(function->annotations);
    Py_VISIT(function->code);
    Py_VISIT(function->globals);
    return 0;
}

int function_clear(PyObject *self) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    Py_CLEAR(function->name);
    Py_CLEAR(function->qualname);
    Py_CLEAR(function->module_name);
    Py_CLEAR(function->doc);
    Py_CLEAR(function->annotations);
    Py_CLEAR(function->code);
    Py_CLEAR(function->globals);
    return 0;
}

void function_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    function_clear(self);
    PyObject_GC_Del(self);
    Py_DECREF(type);
}

PyObject *function_repr(PyObject *self) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    return PyUnicode_FromFormat("<compiled function %U at %p>", function->qualname, self);
}

// Getters of the attributes; `closure` is the offset of the member.
PyObject *get_member(PyObject *self, void *closure) {
    const std::size_t offset = reinterpret_cast<std::size_t>(closure);
    PyObject *value = *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + offset);
    return Py_NewRef(value != nullptr ? value : Py_None);
}

PyObject *get_none(PyObject *, void *) {
    Py_RETURN_NONE;
}

// Pickles (and copies) by reference: the qualified name, found again in the
// module named by __module__, like a Python function.
PyObject *function_reduce(PyObject *self, PyObject *) {
    FunctionObject *function = reinterpret_cast<FunctionObject *>(self);
    return Py_NewRef(function->qualname);
}

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#define FUNCTION_MEMBER(field) reinterpret_cast<void *>(offsetof(FunctionObject, field))

PyGetSetDef function_getset[] = {
    {"__name__", get_member, nullptr, nullptr, FUNCTION_MEMBER(name)},
    {"__qualname__", get_member, nullptr, nullptr, FUNCTION_MEMBER(qualname)},
    {"__module__", get_member, nullptr, nullptr, FUNCTION_MEMBER(module_name)},
    {"__doc__", get_member, nullptr, nullptr, FUNCTION_MEMBER(doc)},
    {"__annotations__", get_member, nullptr, nullptr, FUNCTION_MEMBER(annotations)},
    {"__code__", get_member, nullptr, nullptr, FUNCTION_MEMBER(code)},
    {"__globals__", get_member, nullptr, nullptr, FUNCTION_MEMBER(globals)},
    // No defaults: lets inspect.signature read the parameters off __code__.
    {"__defaults__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef FUNCTION_MEMBER

PyMemberDef function_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot function_type_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(function_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(function_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(function_clear)},
    {Py_tp_repr, reinterpret_cast<void *>(function_repr)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_getset, function_getset},
    {Py_tp_methods, function_methods},
    {Py_tp_members, function_members},
    {0, nullptr},
};

PyType_Spec function_type_spec = {
    function_type_name,
    sizeof(FunctionObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    function_type_slots,
};

// A code object naming the arguments and locals, without byte code: it gives
// the function object its `__code__` and profile events their frames.
PyObject *create_code_object(const char *name, int argument_count,
                             const char *const *variable_names, int variable_count,
                             const char *source_file, int first_line) {
    py::OwnedRef names(PyTuple_New(variable_count));
    if (!names) {
        return nullptr;
    }
    for (int index = 0; index < variable_count; ++index) {
        PyObject *variable = PyUnicode_InternFromString(variable_names[index]);
        if (variable == nullptr) {
            return nullptr;
        }
        PyTuple_SET_ITEM(names.get(), index, variable);
    }
    py::OwnedRef file_name(PyUnicode_FromString(source_file));
    py::OwnedRef function(PyUnicode_InternFromString(name));
    if (!file_name || !function) {
        return nullptr;
    }
    PyObject *empty_tuple = module_state.empty_tuple.get();
    PyObject *empty_bytes = module_state.empty_bytes.get();
#if PY_VERSION_HEX >= 0x030C0000
    PyCodeObject *code = PyUnstable_Code_NewWithPosOnlyArgs(
#else
    PyCodeObject *code = PyCode_NewWithPosOnlyArgs(
#endif
        argument_count, 0, 0, variable_count, 0, CO_OPTIMIZED | CO_NEWLOCALS, empty_bytes,
        empty_tuple, empty_tuple, names.get(), empty_tuple, empty_tuple, file_name.get(),
        function.get(), function.get(), first_line, empty_bytes, empty_bytes);
    return reinterpret_cast<PyObject *>(code);
}

}  // namespace

PyObject *create_function_type() {
    return PyType_FromSpec(&function_type_spec);
}

bool create_code_objects() {
    // Both functions name time, tle, r and v: propagate_tle takes the first
    // two as arguments and has r and v as locals, the driver takes all four.
    static const char *const variables[] = {"time", "tle", "r", "v"};
    constexpr int variable_count = static_cast<int>(std::size(variables));
    module_state.propagate_tle_code.reset(
        create_code_object(function_name, static_cast<int>(parameter_count), variables,
                           variable_count, function_source_file, propagate_tle_first_line));
    if (!module_state.propagate_tle_code) {
        return false;
    }
    module_state.c_propagate_tle_code.reset(
        create_code_object(driver_name, variable_count, variables, variable_count,
                           driver_source_file, c_propagate_tle_first_line));
    return static_cast<bool>(module_state.c_propagate_tle_code);
}

PyObject *create_propagate_tle_function() {
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(module_state.function_type.get());
    py::OwnedRef annotations(PyDict_New());
    if (!annotations) {
        return nullptr;
    }
    py::OwnedRef annotation(PyUnicode_FromString(return_annotation));
    if (!annotation || PyDict_SetItemString(annotations.get(), "return", annotation.get()) < 0) {
        return nullptr;
    }
    py::OwnedRef name(PyUnicode_InternFromString(function_name));
    py::OwnedRef module_name(PyUnicode_FromString(module_full_name));
    py::OwnedRef doc(PyUnicode_FromString(function_doc));
    if (!name || !module_name || !doc) {
        return nullptr;
    }
    FunctionObject *function = PyObject_GC_New(FunctionObject, type);
    if (function == nullptr) {
        return nullptr;
    }
    function->vectorcall = propagate_tle_vectorcall;
    function->name = Py_NewRef(name.get());
    function->qualname = name.release();
    function->module_name = module_name.release();
    function->doc = doc.release();
    function->annotations = annotations.release();
    function->code = Py_NewRef(module_state.propagate_tle_code.get());
    function->globals = Py_NewRef(module_state.module_dict.get());
    PyObject_GC_Track(function);
    return reinterpret_cast<PyObject *>(function);
}

}  // namespace vantorel::sgp4imp
