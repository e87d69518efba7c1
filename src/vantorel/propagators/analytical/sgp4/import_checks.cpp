// Import-time checks: NumPy's C interface table, instance sizes of imported
// types and the TLE type's method-table capsule.
#include "import_checks.hpp"

namespace vantorel::sgp4imp {

namespace {

constexpr const char *numpy_import_failed_message = "numpy.core.multiarray failed to import";
// This message and the ones down to byte_order_message are raised as RuntimeError and reach the
// user only as the context of the final ImportError.
constexpr const char *not_a_capsule_message = "_ARRAY_API is not PyCapsule object";
constexpr const char *null_table_message = "_ARRAY_API is NULL pointer";
constexpr const char *abi_version_message =
    "module compiled against ABI version 0x%x but this version of numpy is 0x%x";
constexpr const char *feature_version_message =
    "module was compiled against NumPy C-API version 0x%x (NumPy 1.20) but the running NumPy "
    "has C-API version 0x%x";
constexpr const char *byte_order_message =
    "FATAL: module compiled as little endian, but detected different endianness at runtime";

constexpr const char *not_a_type_message = "%.200s.%.200s is not a type object";
// Serves both the ValueError for a type that is too small and the RuntimeWarning for one that is
// larger, so its arguments must stay in the same order in both uses.
constexpr const char *size_changed_message =
    "%.200s.%.200s size changed, may indicate binary incompatibility. Expected %zd from C "
    "header, got %zd from PyObject";
constexpr const char *invalid_method_table_message = "invalid vtable found for imported type";

// The NumPy C interface the module is built for: ABI 2 (NumPy 2, also
// accepting 1.x), at least C-API feature version 14 (NumPy 1.20).
constexpr unsigned int built_abi_version = 0x2000000;
constexpr unsigned int required_feature_version = 0xe;

// Entries of NumPy's C interface table (its documented, fixed indices) and
// the byte order value of a little-endian build.
constexpr std::size_t abi_version_entry = 0;        // PyArray_GetNDArrayCVersion
constexpr std::size_t endianness_entry = 210;       // PyArray_GetEndianness
constexpr std::size_t feature_version_entry = 211;  // PyArray_GetNDArrayCFeatureVersion
constexpr int numpy_cpu_little_endian = 1;

using UnsignedVersionFunction = unsigned int (*)();
using EndiannessFunction = int (*)();

// The table of _ARRAY_API after the version and byte-order checks, or null
// with the reason set.
void **read_numpy_c_api() {
    py::OwnedRef multiarray(PyImport_ImportModule("numpy._core._multiarray_umath"));
    // Only a missing module leads to the older name; an error raised while the module itself loads
    // stays pending and is reported.
    if (!multiarray && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        // NumPy before 2.0 keeps its core under numpy.core.
        PyErr_Clear();
        multiarray.reset(PyImport_ImportModule("numpy.core._multiarray_umath"));
    }
    if (!multiarray) {
        return nullptr;
    }
    py::OwnedRef capsule(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    if (!capsule) {
        return nullptr;
    }
    if (!PyCapsule_CheckExact(capsule.get())) {
        PyErr_SetString(PyExc_RuntimeError, not_a_capsule_message);
        return nullptr;
    }
    // The null name matches only an unnamed capsule; for a named one the call fails with its own
    // exception, which is why the next check sets a message only when none is pending.
    void **table = static_cast<void **>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (table == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, null_table_message);
        }
        return nullptr;
    }
    const unsigned int abi_version =
        reinterpret_cast<UnsignedVersionFunction>(table[abi_version_entry])();
    // Only a newer ABI is refused: NumPy 1.x reports 0x1000009, which is below 0x2000000 and
    // passes, and is then held to the feature version check.
    if (abi_version > built_abi_version) {
        PyErr_Format(PyExc_RuntimeError, abi_version_message, built_abi_version, abi_version);
        return nullptr;
    }
    const unsigned int feature_version =
        reinterpret_cast<UnsignedVersionFunction>(table[feature_version_entry])();
    if (feature_version < required_feature_version) {
        PyErr_Format(PyExc_RuntimeError, feature_version_message, required_feature_version,
                     feature_version);
        return nullptr;
    }
    const int byte_order = reinterpret_cast<EndiannessFunction>(table[endianness_entry])();
    if (byte_order != numpy_cpu_little_endian) {
        PyErr_SetString(PyExc_RuntimeError, byte_order_message);
        return nullptr;
    }
    return table;
}

// Replaces the pending exception by ImportError(message), keeping the
// original as its context.
void replace_by_import_error(const char *message) {
    PyObject *cause_type, *cause, *cause_traceback;
    PyErr_Fetch(&cause_type, &cause, &cause_traceback);
    // A fetched exception may still be a bare class and message; PyException_SetTraceback and
    // PyException_SetContext need a real instance.
    PyErr_NormalizeException(&cause_type, &cause, &cause_traceback);
    // Fetching separates the traceback from the exception, so it is attached again here or the
    // chained report would lack it.
    if (cause_traceback != nullptr && cause != nullptr) {
        PyException_SetTraceback(cause, cause_traceback);
    }
    PyErr_SetString(PyExc_ImportError, message);
    if (cause != nullptr) {
        PyObject *type, *value, *traceback;
        // The new ImportError is fetched back to get at its instance, since PyErr_SetString does
        // not link it to an exception that was fetched away.
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        PyException_SetContext(value, cause);  // steals the reference
        PyErr_Restore(type, value, traceback);
    }
    // The cause itself is not released here, because its reference now belongs to the new
    // exception's context.
    Py_XDECREF(cause_type);
    Py_XDECREF(cause_traceback);
}

}  // namespace

// Relies on read_numpy_c_api leaving an exception pending whenever it returns null, as that
// exception becomes the context.
void **import_numpy_c_api() {
    void **table = read_numpy_c_api();
    if (table == nullptr) {
        replace_by_import_error(numpy_import_failed_message);
    }
    return table;
}

PyObject *import_checked_type(PyObject *module, const char *module_name, const char *type_name,
                              std::size_t expected_size, LargerSize larger) {
    py::OwnedRef type(PyObject_GetAttrString(module, type_name));
    if (!type) {
        return nullptr;
    }
    if (!PyType_Check(type.get())) {
        PyErr_Format(PyExc_TypeError, not_a_type_message, module_name, type_name);
        return nullptr;
    }
    const PyTypeObject *type_object = reinterpret_cast<PyTypeObject *>(type.get());
    const Py_ssize_t basic_size = type_object->tp_basicsize;
    Py_ssize_t item_size = type_object->tp_itemsize;
    // Variable-size types may end in a partly filled, padded struct. With 8-byte pointers, basic
    // size 33 and item size 1 count as 41, so an expected 40 passes where 34 would fail.
    if (item_size != 0 && item_size < static_cast<Py_ssize_t>(sizeof(void *))) {
        item_size = sizeof(void *);
    }
    const Py_ssize_t expected = static_cast<Py_ssize_t>(expected_size);
    if (basic_size + item_size < expected) {
        PyErr_Format(PyExc_ValueError, size_changed_message, module_name, type_name, expected,
                     basic_size + item_size);
        return nullptr;
    }
    // The item size is left out here, so room for trailing items does not count as growth. With 64
    // expected, a basic size of 72 warns under LargerSize::warned and passes silently otherwise.
    if (basic_size > expected && larger == LargerSize::warned) {
        char warning[400];
        // Two long names can exceed the buffer; PyOS_snprintf then cuts the text short and still
        // terminates it.
        PyOS_snprintf(warning, sizeof warning, size_changed_message, module_name, type_name,
                      expected, basic_size);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, warning, 0) < 0) {
            return nullptr;
        }
    }
    return type.release();
}

PyObject *import_companion_type(const char *module_name, const char *type_name,
                                std::size_t expected_size) {
    py::OwnedRef module(PyImport_ImportModule(module_name));
    if (!module) {
        return nullptr;
    }
    // The returned type carries its own reference, so the module's can be dropped on return.
    return import_checked_type(module.get(), module_name, type_name, expected_size,
                               LargerSize::warned);
}

// The argument is cast unchecked and must already be known to be a type. The result is a bare
// pointer that keeps neither the capsule nor the type alive.
void *import_method_table(PyObject *type) {
    PyObject *type_dict = reinterpret_cast<PyTypeObject *>(type)->tp_dict;
    py::OwnedRef key(PyUnicode_InternFromString("__pyx_vtable__"));
    if (!key) {
        return nullptr;
    }
    // Looks in the type's own dictionary only, so an entry inherited from a base is not found.
    // Unlike PyDict_GetItem, this call sets KeyError when the key is absent.
    py::OwnedRef capsule(PyObject_GetItem(type_dict, key.get()));
    if (!capsule) {
        return nullptr;
    }
    void *table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (table == nullptr && !PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, invalid_method_table_message);
    }
    return table;
}

}  // namespace vantorel::sgp4imp
