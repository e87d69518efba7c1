// A Time as a sequence: its length, indexing (an integer, a slice, an
// integer array or a boolean mask), and joining Times into one.
#include "time_module.hpp"

namespace vantorel::time_module {

namespace {

constexpr const char *index_range_message = "Time index out of range";
constexpr const char *join_needs_sequence_message = "Time.concatenate needs a sequence of Times";
constexpr const char *join_needs_a_time_message = "Time.concatenate needs at least one Time";
constexpr const char *join_item_message = "item %zd of the sequence is %.200s, not a Time";

OwnedRef gather(PyObject *self, const std::vector<Py_ssize_t> &indices) {
    const TimeObject *time = as_time(self);
    OwnedRef result = allocate_time(Py_TYPE(self), static_cast<Py_ssize_t>(indices.size()),
                                    time->scale, time->format);
    if (!result) {
        return result;
    }
    TimeObject *out = as_time(result.get());
    for (size_t i = 0; i < indices.size(); i++) {
        out->jd1[i] = time->jd1[indices[i]];
        out->jd2[i] = time->jd2[indices[i]];
    }
    return result;
}

// True for a Python int or a NumPy integer scalar (not an array, which
// selects like NumPy's fancy indexing).
bool is_integer_index(PyObject *key) {
    if (PyLong_Check(key)) {
        return true;
    }
    if (!PyIndex_Check(key)) {
        return false;
    }
    OwnedRef ndim(PyObject_GetAttrString(key, "ndim"));
    if (!ndim) {
        PyErr_Clear();
        return true;
    }
    return PyLong_Check(ndim.get()) && PyLong_AsLong(ndim.get()) == 0;
}

}  // namespace

Py_ssize_t time_length(PyObject *self) {
    return as_time(self)->size;
}

PyObject *time_item(PyObject *self, Py_ssize_t index) {
    // The sequence protocol has already added the length to negative indices.
    if (index < 0 || index >= as_time(self)->size) {
        return py::fail(PyExc_IndexError, index_range_message);
    }
    return gather(self, {index}).release();
}

PyObject *time_subscript(PyObject *self, PyObject *key) {
    const TimeObject *time = as_time(self);
    if (is_integer_index(key)) {
        Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (index == -1 && PyErr_Occurred()) {
            return nullptr;
        }
        if (index < 0) {
            index += time->size;
        }
        return time_item(self, index);
    }
    std::vector<Py_ssize_t> indices;
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(key, &start, &stop, &step) != 0) {
            return nullptr;
        }
        const Py_ssize_t count = PySlice_AdjustIndices(time->size, &start, &stop, step);
        indices.resize(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; i++) {
            indices[i] = start + i * step;
        }
        return gather(self, indices).release();
    }
    // Integer arrays and boolean masks select as NumPy selects.
    NumpyCalls &numpy = numpy_of(self);
    OwnedRef length(PyLong_FromSsize_t(time->size));
    OwnedRef positions = length ? numpy.call("arange", length.get()) : OwnedRef();
    OwnedRef selected = positions ? OwnedRef(PyObject_GetItem(positions.get(), key)) : OwnedRef();
    if (!selected) {
        return nullptr;
    }
    OwnedRef flat = one_dimensional_array(numpy, selected.get());
    std::vector<long long> chosen;
    if (!flat || !copy_int64s(numpy, flat.get(), chosen)) {
        return nullptr;
    }
    // numpy.arange is looked up at the call and may be a wrapper: check the
    // positions it selected before reading at them.
    for (const long long position : chosen) {
        if (position < 0 || position >= time->size) {
            return py::fail(PyExc_IndexError, index_range_message);
        }
    }
    indices.assign(chosen.begin(), chosen.end());
    return gather(self, indices).release();
}

bool join_times(PyObject *sequence, int scale, std::vector<SplitJd> &instants, int &joined_scale,
                int &format) {
    OwnedRef items(PySequence_Fast(sequence, join_needs_sequence_message));
    // A list is read from a tuple of its items: converting a scale can warn,
    // and a warning runs Python code that may change the list meanwhile.
    if (items && PyList_Check(items.get())) {
        items.reset(PyList_AsTuple(items.get()));
    }
    if (!items) {
        return false;
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    PyObject **item = PySequence_Fast_ITEMS(items.get());
    if (count == 0) {
        PyErr_SetString(PyExc_ValueError, join_needs_a_time_message);
        return false;
    }
    for (Py_ssize_t i = 0; i < count; i++) {
        if (!is_time(item[i])) {
            PyErr_Format(PyExc_TypeError, join_item_message, i, Py_TYPE(item[i])->tp_name);
            return false;
        }
    }
    const TimeObject *first = as_time(item[0]);
    joined_scale = scale < 0 ? first->scale : scale;
    format = first->format;
    instants.clear();
    std::vector<SplitJd> converted;
    for (Py_ssize_t i = 0; i < count; i++) {
        if (!instants_in_scale(as_time(item[i]), joined_scale, converted)) {
            return false;
        }
        instants.insert(instants.end(), converted.begin(), converted.end());
    }
    return true;
}

PyObject *time_concatenate(PyObject *cls, PyObject *times) {
    std::vector<SplitJd> instants;
    int scale = 0;
    int format = 0;
    if (!join_times(times, -1, instants, scale, format)) {
        return nullptr;
    }
    return make_time(reinterpret_cast<PyTypeObject *>(cls), instants, scale, format).release();
}

}  // namespace vantorel::time_module
