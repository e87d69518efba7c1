// The extension module vantorel.propagators.analytical.sgp4.sgp4imp:
// multi-phase initialisation with a creation and an execution slot.
//
// All state is process-wide (module_state.hpp), so the module supports one
// interpreter per process and is set up once: a later import, also after the
// module was removed from sys.modules, gets the same module object back and
// its execution returns at once.
#include <cstdint>

#include "import_checks.hpp"
#include "module_state.hpp"
#include "function_object.hpp"
#include "tle_record_layout.hpp"

namespace vantorel::sgp4imp {

ModuleState &module_state = *new ModuleState();
py::NumpyCalls &numpy_calls = *new py::NumpyCalls();

static constexpr const char *name_not_defined_message = "name '%U' is not defined";

PyObject *get_module_global(PyObject *name) {
    PyObject *value = PyDict_GetItemWithError(module_state.module_dict.get(), name);
    if (value != nullptr) {
        return Py_NewRef(value);
    }
    if (PyErr_Occurred()) {
        return nullptr;
    }
    value = PyObject_GetAttr(module_state.builtins.get(), name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_NameError, name_not_defined_message, name);
    }
    return value;
}

namespace {

constexpr const char *module_doc =
    "SGP4/SDP4 propagation of one two-line element set to an array of instants.";

constexpr const char *interpreter_change_message =
    "Interpreter change detected - this module can only be loaded into one interpreter per "
    "process.";
constexpr const char *reinitialisation_message =
    "Module 'sgp4imp' has already been imported. Re-initialisation is not supported.";
constexpr const char *version_mismatch_message =
    "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d";

// Instance sizes the module is built against. For NumPy these are the sizes
// of its public C structures as NumPy 2's headers give them for the oldest
// C API the module accepts (feature version 14, NumPy 1.20); NumPy's own
// structures may be larger. TLE's size comes with its record layout
// (tle_record_layout.hpp).
constexpr std::size_t numpy_dtype_size = 32;
constexpr std::size_t numpy_flatiter_size = 2632;
constexpr std::size_t numpy_broadcast_size = 304;
constexpr std::size_t numpy_ndarray_size = 88;
constexpr std::size_t numpy_ufunc_size = 216;
constexpr std::size_t numpy_scalar_type_size = sizeof(PyObject);
constexpr std::size_t time_instance_size = 280;

// The interpreter that created the module first; -1 before that.
std::int64_t module_interpreter_id = -1;

// Copies the spec attribute `from` into the module dictionary as `to`; a
// missing attribute is skipped, and None too unless `allow_none`.
int copy_spec_attribute(PyObject *spec, PyObject *module_dict, const char *from, const char *to,
                        bool allow_none) {
    py::OwnedRef value(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return 0;
        }
        return -1;
    }
    if (!allow_none && value.get() == Py_None) {
        return 0;
    }
    return PyDict_SetItemString(module_dict, to, value.get());
}

PyObject *create_module(PyObject *spec, PyModuleDef *) {
    const std::int64_t interpreter_id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (interpreter_id == -1 && PyErr_Occurred()) {
        return nullptr;
    }
    if (module_interpreter_id == -1) {
        module_interpreter_id = interpreter_id;
    } else if (module_interpreter_id != interpreter_id) {
        return py::fail(PyExc_ImportError, interpreter_change_message);
    }
    if (module_state.module) {
        return Py_NewRef(module_state.module.get());
    }
    py::OwnedRef name(PyObject_GetAttrString(spec, "name"));
    if (!name) {
        return nullptr;
    }
    py::OwnedRef module(PyModule_NewObject(name.get()));
    if (!module) {
        return nullptr;
    }
    PyObject *module_dict = PyModule_GetDict(module.get());
    if (copy_spec_attribute(spec, module_dict, "loader", "__loader__", true) < 0 ||
        copy_spec_attribute(spec, module_dict, "origin", "__file__", true) < 0 ||
        copy_spec_attribute(spec, module_dict, "parent", "__package__", true) < 0 ||
        copy_spec_attribute(spec, module_dict, "submodule_search_locations", "__path__", false) <
            0) {
        return nullptr;
    }
    return module.release();
}

// Interns `text` into `slot`; false on failure.
bool intern_name(py::OwnedRef &slot, const char *text) {
    slot.reset(PyUnicode_InternFromString(text));
    return static_cast<bool>(slot);
}

// The interned name of NumPy's `text` from numpy_calls into `slot`; false
// on failure.
bool numpy_name(py::OwnedRef &slot, const char *text) {
    slot = numpy_calls.name(text);
    return static_cast<bool>(slot);
}

bool check_python_version() {
    const int runtime_major = static_cast<int>((Py_Version >> 24) & 0xFF);
    const int runtime_minor = static_cast<int>((Py_Version >> 16) & 0xFF);
    if (runtime_major == PY_MAJOR_VERSION && runtime_minor == PY_MINOR_VERSION) {
        return true;
    }
    char warning[200];
    PyOS_snprintf(warning, sizeof warning, version_mismatch_message, PY_MAJOR_VERSION,
                  PY_MINOR_VERSION, module_full_name, "does not match", runtime_major,
                  runtime_minor);
    return PyErr_WarnEx(PyExc_RuntimeWarning, warning, 1) == 0;
}

// Shared constants, the function type and the interned names.
bool create_constants_and_names() {
    module_state.empty_tuple.reset(PyTuple_New(0));
    module_state.empty_bytes.reset(PyBytes_FromStringAndSize("", 0));
    if (!module_state.empty_tuple || !module_state.empty_bytes) {
        return false;
    }
    module_state.function_type.reset(create_function_type());
    if (!module_state.function_type) {
        return false;
    }
    return intern_name(module_state.name_time, "time") &&
           intern_name(module_state.name_tle, "tle") &&
           intern_name(module_state.name_size, "size") &&
           intern_name(module_state.name_utc, "utc") && intern_name(module_state.name_jd, "jd") &&
           numpy_name(module_state.name_numpy, "numpy") &&
           numpy_name(module_state.name_empty, "empty") &&
           numpy_name(module_state.name_float64, "float64") &&
           numpy_name(module_state.name_asarray, "asarray");
}

// The integer 3, the keyword names of the numpy.empty call and the code
// objects of the two functions.
bool create_cached_constants() {
    module_state.int_3.reset(PyLong_FromLong(3));
    if (!module_state.int_3) {
        return false;
    }
    module_state.empty_call_kwnames.reset(Py_BuildValue("(ss)", "shape", "dtype"));
    if (!module_state.empty_call_kwnames) {
        return false;
    }
    return create_code_objects();
}

// `type` and the NumPy types that the module's array declarations name, in
// this order, with the instance-size check of each.
bool check_declared_types() {
    struct DeclaredType {
        const char *name;
        std::size_t size;
        LargerSize larger;
    };
    static const DeclaredType numpy_types[] = {
        {"dtype", numpy_dtype_size, LargerSize::accepted},
        {"flatiter", numpy_flatiter_size, LargerSize::accepted},
        {"broadcast", numpy_broadcast_size, LargerSize::accepted},
        {"ndarray", numpy_ndarray_size, LargerSize::accepted},
        {"generic", numpy_scalar_type_size, LargerSize::warned},
        {"number", numpy_scalar_type_size, LargerSize::warned},
        {"integer", numpy_scalar_type_size, LargerSize::warned},
        {"signedinteger", numpy_scalar_type_size, LargerSize::warned},
        {"unsignedinteger", numpy_scalar_type_size, LargerSize::warned},
        {"inexact", numpy_scalar_type_size, LargerSize::warned},
        {"floating", numpy_scalar_type_size, LargerSize::warned},
        {"complexfloating", numpy_scalar_type_size, LargerSize::warned},
        {"flexible", numpy_scalar_type_size, LargerSize::warned},
        {"character", numpy_scalar_type_size, LargerSize::warned},
        {"ufunc", numpy_ufunc_size, LargerSize::accepted},
    };
    py::OwnedRef type_type(import_checked_type(module_state.builtins.get(), "builtins", "type",
                                               sizeof(PyHeapTypeObject), LargerSize::warned));
    if (!type_type) {
        return false;
    }
    PyObject *numpy = numpy_calls.module();
    if (numpy == nullptr) {
        return false;
    }
    for (const DeclaredType &declared : numpy_types) {
        py::OwnedRef type(
            import_checked_type(numpy, "numpy", declared.name, declared.size, declared.larger));
        if (!type) {
            return false;
        }
    }
    return true;
}

// The definition an extension module `module_name` (imported already) was
// made from, or null for a module made otherwise.
PyModuleDef *companion_definition(const char *module_name) {
    py::OwnedRef module(PyImport_ImportModule(module_name));
    if (!module) {
        PyErr_Clear();
        return nullptr;
    }
    return PyModule_GetDef(module.get());
}

bool import_companion_types() {
    module_state.time_type.reset(
        import_companion_type("vantorel.time.time", "Time", time_instance_size));
    if (!module_state.time_type) {
        return false;
    }
    module_state.time_definition = companion_definition("vantorel.time.time");
    module_state.tle_type.reset(import_companion_type("vantorel.propagators.analytical.sgp4.tle",
                                                      "TLE", tle_record::instance_size));
    if (!module_state.tle_type) {
        return false;
    }
    module_state.tle_definition = companion_definition("vantorel.propagators.analytical.sgp4.tle");
    // C code reading TLE instances finds their methods through the table;
    // a type without one is not a TLE.
    return import_method_table(module_state.tle_type.get()) != nullptr;
}

// Enters the module into sys.modules unless an entry of its name exists.
bool register_in_sys_modules() {
    PyObject *modules = PyImport_GetModuleDict();
    py::OwnedRef name(PyUnicode_FromString(module_full_name));
    if (!name) {
        return false;
    }
    const int present = PyDict_Contains(modules, name.get());
    if (present < 0) {
        return false;
    }
    return present == 1 || PyDict_SetItem(modules, name.get(), module_state.module.get()) == 0;
}

bool fail_init(int line) {
    py::add_traceback_entry(init_traceback_name, module_source_file, line);
    return false;
}

// The set-up steps of a module's execution, in order. Returns false with an
// exception set; steps from the NumPy import on add the initialisation
// traceback entry.
bool set_up_module(PyObject *module) {
    module_state.module = py::OwnedRef::borrow(module);
    module_state.module_dict = py::OwnedRef::borrow(PyModule_GetDict(module));
    module_state.builtins = py::OwnedRef::borrow(PyImport_AddModule("builtins"));
    if (!module_state.builtins ||
        PyObject_SetAttrString(module, "__builtins__", module_state.builtins.get()) < 0) {
        return false;
    }
    if (!check_python_version()) {
        return false;
    }
    if (!create_constants_and_names()) {
        return false;
    }
    if (import_numpy_c_api() == nullptr) {
        return fail_init(__LINE__);
    }
    if (!register_in_sys_modules()) {
        return fail_init(__LINE__);
    }
    // The array views use no builtins and no types of their own: the buffer
    // protocol and memoryview serve them.
    if (!create_cached_constants()) {
        return fail_init(__LINE__);
    }
    if (!check_declared_types()) {
        return fail_init(__LINE__);
    }
    if (!import_companion_types()) {
        return fail_init(__LINE__);
    }
    if (numpy_calls.module() == nullptr ||
        PyDict_SetItemString(module_state.module_dict.get(), "numpy", numpy_calls.module()) < 0) {
        return fail_init(__LINE__);
    }
    py::OwnedRef function(create_propagate_tle_function());
    if (!function ||
        PyDict_SetItemString(module_state.module_dict.get(), "propagate_tle", function.get()) < 0) {
        return fail_init(__LINE__);
    }
    py::OwnedRef test_dict(PyDict_New());
    if (!test_dict ||
        PyDict_SetItemString(module_state.module_dict.get(), "__test__", test_dict.get()) < 0) {
        return fail_init(__LINE__);
    }
    return true;
}

int exec_module(PyObject *module) {
    py::prepare_exception_state();
    if (module_state.module) {
        if (module_state.module.get() == module) {
            return 0;
        }
        return py::fail_status(PyExc_RuntimeError, reinitialisation_message);
    }
    if (!set_up_module(module)) {
        // A later import starts again from a new module object.
        module_state = ModuleState{};
        numpy_calls.clear();
        return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(py::guarded<create_module>)},
    {Py_mod_exec, reinterpret_cast<void *>(py::guarded<exec_module>)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "sgp4imp",
    module_doc,
    0,  // no per-module state: the state is process-wide
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace vantorel::sgp4imp

PyMODINIT_FUNC PyInit_sgp4imp() {
    return PyModuleDef_Init(&vantorel::sgp4imp::module_definition);
}
