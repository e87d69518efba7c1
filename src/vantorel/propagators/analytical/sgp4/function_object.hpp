// The function object `propagate_tle` of sgp4imp and its type.
#pragma once

#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// Creates the type of the module's function objects (called once per module
// execution). Returns a new reference, or null with an exception set.
PyObject *create_function_type();

// Builds the code objects of `propagate_tle` (arguments time and tle, locals
// r and v) and of the driver `c_propagate_TLE` (arguments time, tle, r, v).
// Returns false with an exception set on failure.
bool create_code_objects();

// Creates the function object `propagate_tle` with the module dictionary as
// its globals. Returns a new reference, or null with an exception set.
PyObject *create_propagate_tle_function();

}  // namespace vantorel::sgp4imp
