// Import-time checks of sgp4imp against what it was built for: NumPy's C
// interface and the instance sizes of the types it names.
#pragma once

#include <cstddef>

#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// What a type larger than expected means.
enum class LargerSize {
    accepted,  // passes silently (the type may grow at its end)
    warned,    // passes with a RuntimeWarning
};

// Imports NumPy's C interface table and checks its ABI version, C-API feature
// version and byte order. Returns the table, or null with ImportError
// "numpy.core.multiarray failed to import" set (the cause chained to it).
void **import_numpy_c_api();

// Fetches `type_name` from `module` (named `module_name`) and checks that it
// is a type whose instances are at least `expected_size` bytes.
//
// Returned:  a new reference to the type, or null with TypeError (not a
//            type), ValueError (smaller than expected), the attribute error,
//            or the warning turned error (larger, with LargerSize::warned).
PyObject *import_checked_type(PyObject *module, const char *module_name, const char *type_name,
                              std::size_t expected_size, LargerSize larger);

// Imports `module_name` and fetches its type `type_name` with the checks of
// import_checked_type (larger types warned). Returns a new reference or null.
PyObject *import_companion_type(const char *module_name, const char *type_name,
                                std::size_t expected_size);

// The pointer in the unnamed capsule `__pyx_vtable__` of `type`'s
// dictionary. Returns null with KeyError (no entry) or the capsule's
// ValueError set.
void *import_method_table(PyObject *type);

}  // namespace vantorel::sgp4imp
