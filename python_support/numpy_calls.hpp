// NumPy called from C++ through its Python interface, shared by the
// extension modules of the package.
//
// The modules never include NumPy's C headers for these calls, so one build
// serves every NumPy version. A NumpyCalls keeps what the calls need between
// them: the numpy module, the attribute names as interned strings, the
// dtypes asked for (numpy.dtype objects are immutable) and the keyword tuple
// ("dtype",). Functions such as numpy.empty are looked up on the module at
// each call, so a wrapper installed over one (by a profiler or an array
// library) is the one called.
//
// Ownership: the references are released only by clear(), which the owner
// calls from its module's m_clear/m_free; a NumpyCalls has no destructor
// that releases, since one kept for the life of the process may outlive the
// interpreter. traverse() visits the references for the module's m_traverse.
#pragma once

#include <cstring>

#include "py_helpers.hpp"

namespace vantorel::py {

// A new, writable, C-contiguous NumPy array with a pointer to its data.
struct NewArray {
    OwnedRef array;
    BufferView view;
    void *data = nullptr;

    // Releases the buffer and hands the array to the caller.
    PyObject *release() {
        view.release();
        data = nullptr;
        return array.release();
    }
};

// Kind character of a NumPy array's dtype ('f', 'U', 'M', ...), or 0 with
// an exception set.
inline char dtype_kind(PyObject *array) {
    OwnedRef dtype(PyObject_GetAttrString(array, "dtype"));
    if (!dtype) {
        return 0;
    }
    OwnedRef kind(PyObject_GetAttrString(dtype.get(), "kind"));
    if (!kind) {
        return 0;
    }
    const char *text = PyUnicode_AsUTF8(kind.get());
    return text == nullptr ? 0 : text[0];
}

class NumpyCalls {
  public:
    NumpyCalls() = default;
    NumpyCalls(const NumpyCalls &) = delete;
    NumpyCalls &operator=(const NumpyCalls &) = delete;

    // The numpy module (borrowed), imported on first use, or null with an
    // exception set.
    PyObject *module() {
        if (numpy_ == nullptr) {
            numpy_ = PyImport_ImportModule("numpy");
        }
        return numpy_;
    }

    // `text` as an interned string (a new reference), or null.
    OwnedRef name(const char *text) {
        if (PyObject *known = find(names_, name_count_, text)) {
            return OwnedRef::borrow(known);
        }
        OwnedRef interned(PyUnicode_InternFromString(text));
        if (interned) {
            keep(names_, name_count_, text, interned.get());
        }
        return interned;
    }

    // numpy.<attribute_name>, looked up now (a new reference), or null.
    OwnedRef attribute(const char *attribute_name) {
        PyObject *numpy = module();
        if (numpy == nullptr) {
            return OwnedRef();
        }
        OwnedRef interned = name(attribute_name);
        if (!interned) {
            return OwnedRef();
        }
        return OwnedRef(PyObject_GetAttr(numpy, interned.get()));
    }

    // numpy.dtype(text) (a new reference), or null.
    OwnedRef dtype(const char *text) {
        if (PyObject *known = find(dtypes_, dtype_count_, text)) {
            return OwnedRef::borrow(known);
        }
        OwnedRef dtype_type = attribute("dtype");
        OwnedRef dtype_name = dtype_type ? OwnedRef(PyUnicode_FromString(text)) : OwnedRef();
        if (!dtype_name) {
            return OwnedRef();
        }
        OwnedRef descriptor(PyObject_CallOneArg(dtype_type.get(), dtype_name.get()));
        if (descriptor) {
            keep(dtypes_, dtype_count_, text, descriptor.get());
        }
        return descriptor;
    }

    // callable(argument), or callable(argument, dtype=numpy.dtype(dtype))
    // when `dtype` is given.
    OwnedRef call_object(PyObject *callable, PyObject *argument, const char *dtype = nullptr) {
        if (dtype == nullptr) {
            return OwnedRef(PyObject_CallOneArg(callable, argument));
        }
        OwnedRef descriptor = this->dtype(dtype);
        if (!descriptor) {
            return OwnedRef();
        }
        if (dtype_keyword_names_ == nullptr) {
            dtype_keyword_names_ = Py_BuildValue("(s)", "dtype");
            if (dtype_keyword_names_ == nullptr) {
                return OwnedRef();
            }
        }
        PyObject *call_args[] = {argument, descriptor.get()};
        return OwnedRef(PyObject_Vectorcall(callable, call_args, 1, dtype_keyword_names_));
    }

    // numpy.<function>(argument[, dtype=dtype]).
    OwnedRef call(const char *function, PyObject *argument, const char *dtype = nullptr) {
        OwnedRef callable = attribute(function);
        if (!callable) {
            return callable;
        }
        return call_object(callable.get(), argument, dtype);
    }

    // numpy.empty(count, dtype=dtype) with its buffer acquired writable and
    // C-contiguous. numpy.empty is looked up at the call, so it may be a
    // wrapper: an array that is not `count` items of the dtype's size is
    // refused with ValueError before anything is written into it. Returns
    // false with an exception set.
    bool new_array(Py_ssize_t count, const char *dtype, NewArray &out) {
        Py_ssize_t item_size = 0;
        if (!dtype_item_size(dtype, item_size)) {
            return false;
        }
        OwnedRef length(PyLong_FromSsize_t(count));
        if (!length) {
            return false;
        }
        out.array = call("empty", length.get(), dtype);
        if (!out.array || !out.view.acquire(out.array.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) {
            return false;
        }
        const Py_buffer &view = out.view.view();
        if (view.itemsize != item_size || view.len / item_size != count ||
            view.len % item_size != 0) {
            PyErr_Format(PyExc_ValueError,
                         "numpy.empty(%zd, dtype=%s) gave %zd bytes in items of %zd where %zd "
                         "items of %zd bytes are needed",
                         count, dtype, view.len, view.itemsize, count, item_size);
            out.view.release();
            out.array.reset();
            return false;
        }
        out.data = view.buf;
        return true;
    }

    // The size in bytes of an item of numpy.dtype(text), read once per dtype.
    bool dtype_item_size(const char *text, Py_ssize_t &size) {
        for (int i = 0; i < dtype_count_; i++) {
            const Entry &known = dtypes_[i];
            if (known.item_size > 0 && (known.text == text || std::strcmp(known.text, text) == 0)) {
                size = known.item_size;
                return true;
            }
        }
        OwnedRef descriptor = dtype(text);
        if (!descriptor) {
            return false;
        }
        Entry *entry = nullptr;
        for (int i = 0; i < dtype_count_; i++) {
            if (dtypes_[i].object == descriptor.get()) {
                entry = &dtypes_[i];
            }
        }
        OwnedRef item_size(PyObject_GetAttrString(descriptor.get(), "itemsize"));
        size = item_size ? PyLong_AsSsize_t(item_size.get()) : -1;
        if (size <= 0) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "dtype %s has no fixed item size", text);
            }
            return false;
        }
        if (entry != nullptr) {
            entry->item_size = size;
        }
        return true;
    }

    // Visits every reference held, for the owner's m_traverse.
    int traverse(visitproc visit, void *arg) {
        Py_VISIT(numpy_);
        Py_VISIT(dtype_keyword_names_);
        for (int i = 0; i < name_count_; i++) {
            Py_VISIT(names_[i].object);
        }
        for (int i = 0; i < dtype_count_; i++) {
            Py_VISIT(dtypes_[i].object);
        }
        return 0;
    }

    // Releases every reference held; the next call fills the cache anew.
    void clear() {
        Py_CLEAR(numpy_);
        Py_CLEAR(dtype_keyword_names_);
        for (int i = 0; i < name_count_; i++) {
            Py_CLEAR(names_[i].object);
        }
        for (int i = 0; i < dtype_count_; i++) {
            Py_CLEAR(dtypes_[i].object);
        }
        name_count_ = 0;
        dtype_count_ = 0;
    }

  private:
    struct Entry {
        const char *text;      // the name or dtype as the callers write it
        PyObject *object;      // its interned string or numpy.dtype
        Py_ssize_t item_size;  // for a dtype: its item size once read, else 0
    };
    static constexpr int capacity = 32;

    // The object kept under `text`, or null; `text` is usually one of the
    // callers' literals, so the address alone finds it.
    static PyObject *find(const Entry *entries, int count, const char *text) {
        for (int i = 0; i < count; i++) {
            if (entries[i].text == text || std::strcmp(entries[i].text, text) == 0) {
                return entries[i].object;
            }
        }
        return nullptr;
    }

    // Keeps a new reference to `object` under `text`; a full table keeps
    // nothing (the caller's reference serves that call alone). `text` must
    // outlive the cache: the callers pass string literals.
    static void keep(Entry *entries, int &count, const char *text, PyObject *object) {
        if (count < capacity) {
            Py_INCREF(object);
            entries[count] = {text, object, 0};
            count++;
        }
    }

    PyObject *numpy_ = nullptr;
    PyObject *dtype_keyword_names_ = nullptr;
    Entry names_[capacity] = {};
    int name_count_ = 0;
    Entry dtypes_[capacity] = {};
    int dtype_count_ = 0;
};

}  // namespace vantorel::py
