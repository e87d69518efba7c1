// Process-wide state of the extension module sgp4imp.
//
// The module keeps everything it needs between calls here rather than in a
// per-module state block: the module object and its dictionary, the builtins
// module, the two companion types, the interned names and constants of the calls, the code objects
// of the two functions and the type of the function object. So at most one module object exists per
// process, and it belongs to one interpreter. A failed module execution clears the state again; a
// successful one keeps it for the life of the process.
#pragma once

#include "numpy_calls.hpp"
#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// Full dotted name of the module, and the names its traceback entries carry.
inline constexpr const char *module_full_name = "vantorel.propagators.analytical.sgp4.sgp4imp";
inline constexpr const char *propagate_tle_traceback_name =
    "vantorel.propagators.analytical.sgp4.sgp4imp.propagate_tle";
inline constexpr const char *c_propagate_tle_traceback_name =
    "vantorel.propagators.analytical.sgp4.sgp4imp.c_propagate_TLE";
inline constexpr const char *init_traceback_name =
    "init vantorel.propagators.analytical.sgp4.sgp4imp";

// Source file names shown in traceback entries and code objects.
inline constexpr const char *module_source_file =
    "vantorel/propagators/analytical/sgp4/sgp4imp_module.cpp";
inline constexpr const char *function_source_file =
    "vantorel/propagators/analytical/sgp4/propagate_function.cpp";
inline constexpr const char *driver_source_file =
    "vantorel/propagators/analytical/sgp4/batch_driver.cpp";

struct ModuleState {
    // The module object, its dictionary and the builtins module.
    py::OwnedRef module;
    py::OwnedRef module_dict;
    py::OwnedRef builtins;

    // Shared constants.
    py::OwnedRef empty_tuple;
    py::OwnedRef empty_bytes;
    py::OwnedRef int_3;               // second dimension of the result arrays
    py::OwnedRef empty_call_kwnames;  // ("shape", "dtype") for numpy.empty

    // Interned attribute and parameter names.
    py::OwnedRef name_time;
    py::OwnedRef name_tle;
    py::OwnedRef name_size;
    py::OwnedRef name_utc;
    py::OwnedRef name_jd;
    // NumPy's module name and the attributes the calls look up on it, from
    // numpy_calls.
    py::OwnedRef name_numpy;
    py::OwnedRef name_empty;
    py::OwnedRef name_float64;
    py::OwnedRef name_asarray;

    // The type of the function object, and the code objects of the two
    // functions (for the function object and for profile-event frames).
    py::OwnedRef function_type;
    py::OwnedRef propagate_tle_code;
    py::OwnedRef c_propagate_tle_code;

    // The companion types, and the definitions of the extension modules
    // that made them (null for modules made otherwise): a module executed
    // again, after its removal from sys.modules, makes types of its own.
    py::OwnedRef time_type;
    py::OwnedRef tle_type;
    PyModuleDef *time_definition = nullptr;
    PyModuleDef *tle_definition = nullptr;
};

// The one state of the process. It is never destroyed: its references
// outlive the interpreter's finalisation, when releasing them is no longer
// allowed.
extern ModuleState &module_state;

// NumPy's module, the interned names of its attributes and the calls made
// through them; kept, like the state, for the life of the process (cleared
// when the module's execution fails).
extern py::NumpyCalls &numpy_calls;

// Looks up a module global at call time: the module dictionary first, then
// the builtins. Returns a new reference, or null with NameError (or the
// lookup's own error) set.
PyObject *get_module_global(PyObject *name);

}  // namespace vantorel::sgp4imp
