// The call of the Python function `propagate_tle(time, tle)` of sgp4imp.
#pragma once

#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// Parameters of propagate_tle: time and tle.
inline constexpr Py_ssize_t propagate_tle_parameter_count = 2;

// One call of propagate_tle, as its function object's vectorcall receives it.
//
// Given:     code, globals   the function's code object and globals, for the
//                            frame of its profile events
//            args, nargsf, kwnames   the vectorcall arguments
// Returned:  the tuple (r, v) of two (time.size, 3) float64 arrays, or null
//            with an exception set and a traceback entry of propagate_tle
PyObject *call_propagate_tle(PyObject *code, PyObject *globals, PyObject *const *args,
                             size_t nargsf, PyObject *kwnames);

// Source line of call_propagate_tle, for the code object of propagate_tle.
extern const int propagate_tle_first_line;

}  // namespace vantorel::sgp4imp
