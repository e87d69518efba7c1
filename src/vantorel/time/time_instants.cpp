// The instants of a Time: the instance record, conversion between scales,
// and the one-dimensional arrays they are read from.
#include "time_module.hpp"

#include <cmath>
#include <cstdio>

namespace vantorel::time_module {

namespace {

constexpr const char *utc_before_1960_message =
    "UTC is not defined before 1960-01-01: TAI-UTC is taken as 0 s there";

// The items of a one-dimensional array converted to `dtype` and copied out
// (8-byte items).
template <typename Item>
bool copy_items(NumpyCalls &numpy, PyObject *array, const char *dtype, std::vector<Item> &items) {
    static_assert(sizeof(Item) == 8, "8-byte items");
    // This also gathers strided or reversed input into one block, which the single memcpy below
    // relies on.
    OwnedRef contiguous = numpy.call("ascontiguousarray", array, dtype);
    if (!contiguous) {
        return false;
    }
    py::BufferView view;
    if (!view.acquire(contiguous.get(), PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    // The count is the byte length divided by 8, so items of another size would be miscounted and
    // their bytes misread.
    if (view.view().itemsize != 8) {
        PyErr_Format(PyExc_ValueError,
                     "numpy.ascontiguousarray(..., dtype=%s) gave items of %zd bytes, not 8", dtype,
                     view.view().itemsize);
        return false;
    }
    const Py_ssize_t count = view.view().len / 8;
    items.resize(static_cast<size_t>(count));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(items.data(), view.view().buf, static_cast<size_t>(count) * 8);
    }
    return true;
}

}  // namespace

// Small Times keep their values inside the object; larger ones use one heap block, jd1 in the
// first half and jd2 in the second. Only jd1 may be freed, and only when size exceeds
// inline_capacity. Heap values start uninitialised, so the caller must fill both halves.
OwnedRef allocate_time(PyTypeObject *type, Py_ssize_t size, int scale, int format) {
    OwnedRef object(type->tp_alloc(type, 0));
    if (!object) {
        return object;
    }
    TimeObject *time = as_time(object.get());
    if (size <= inline_capacity) {
        time->jd1 = time->inline_values;
        time->jd2 = time->inline_values + inline_capacity;
    } else {
        // Checked by division, because the byte count itself could overflow.
        if (static_cast<size_t>(size) > PY_SSIZE_T_MAX / (2 * sizeof(double))) {
            PyErr_NoMemory();
            return OwnedRef();
        }
        double *values =
            static_cast<double *>(PyMem_Malloc(2 * static_cast<size_t>(size) * sizeof(double)));
        if (values == nullptr) {
            PyErr_NoMemory();
            return OwnedRef();
        }
        time->jd1 = values;
        time->jd2 = values + size;
    }
    time->size = size;
    time->scale = scale;
    time->format = format;
    return object;
}

// The new object holds its own copy of the values, so the vector may be discarded afterwards.
OwnedRef make_time(PyTypeObject *type, const std::vector<SplitJd> &instants, int scale,
                   int format) {
    OwnedRef object = allocate_time(type, static_cast<Py_ssize_t>(instants.size()), scale, format);
    if (!object) {
        return object;
    }
    TimeObject *time = as_time(object.get());
    for (size_t i = 0; i < instants.size(); i++) {
        time->jd1[i] = instants[i].jd1;
        time->jd2[i] = instants[i].jd2;
    }
    return object;
}

std::vector<SplitJd> instants_of(const TimeObject *time) {
    std::vector<SplitJd> instants(static_cast<size_t>(time->size));
    for (Py_ssize_t i = 0; i < time->size; i++) {
        instants[i] = SplitJd{time->jd1[i], time->jd2[i]};
    }
    return instants;
}

// The message must take a %zd and then a %s: PyErr_Format has no floating-point conversions, so
// the date is turned into text first. The summed date is for display and loses the precision of
// the split.
void raise_at_instant(const char *message, Py_ssize_t index, const SplitJd &instant) {
    char jd_text[32];
    std::snprintf(jd_text, sizeof jd_text, "%.17g", instant.jd1 + instant.jd2);
    PyErr_Format(PyExc_ValueError, message, index, jd_text);
}

// Equal scales return the input untouched, without normalising it. On failure an exception is set
// and `to` may be partly converted, so it must not be used.
bool convert_scale(const std::vector<SplitJd> &from, int from_scale, int to_scale,
                   std::vector<SplitJd> &to) {
    to = from;
    if (from_scale == to_scale) {
        return true;
    }
    bool dubious = false;
    for (size_t i = 0; i < to.size(); i++) {
        SplitJd value = to[i];
        // Missing instants pass through as NaN in both parts and raise no error; an infinity
        // becomes NaN as well.
        if (!std::isfinite(value.jd1 + value.jd2)) {
            to[i] = SplitJd{NAN, NAN};
            continue;
        }
        ts::TimeStatus status = ts::time_ok;
        // Every path goes through TAI: UTC <-> TAI <-> TT.
        if (from_scale == scale_utc) {
            status = ts::utc_to_tai(value, value);
        } else if (from_scale == scale_tt) {
            value = ts::tt_to_tai(value);
        }
        // Negative statuses are failures and skip the second leg. The second leg overwrites
        // status, so the dubious flag is collected after each one.
        if (status >= 0) {
            dubious = dubious || status == ts::time_dubious_before_1960;
            if (to_scale == scale_utc) {
                status = ts::tai_to_utc(value, value);
                dubious = dubious || status == ts::time_dubious_before_1960;
            } else if (to_scale == scale_tt) {
                value = ts::tai_to_tt(value);
            }
        }
        if (status < 0) {
            // Only the local value has changed so far, so to[i] still holds the instant as the
            // caller gave it.
            raise_at_instant(calendar_range_message, static_cast<Py_ssize_t>(i), to[i]);
            return false;
        }
        to[i] = ts::normalise_days(value.jd1, value.jd2);
    }
    // One warning covers the whole array. The call returns nonzero when the warning filters turn
    // it into an exception, and the conversion then fails.
    if (dubious && PyErr_WarnEx(PyExc_RuntimeWarning, utc_before_1960_message, 1) != 0) {
        return false;
    }
    return true;
}

bool instants_in_scale(const TimeObject *time, int scale, std::vector<SplitJd> &out) {
    return convert_scale(instants_of(time), time->scale, scale, out);
}

SplitJd unix_epoch() {
    return ts::normalise_days(ts::unix_epoch_jd, 0.0);
}

SplitJd utc_from_unix(double seconds1, double seconds2) {
    const SplitJd days = ts::normalise_days_divided(seconds1, seconds2, ts::seconds_per_day);
    const SplitJd epoch = unix_epoch();
    double jd1 = epoch.jd1 + days.jd1;
    double jd2 = epoch.jd2 + days.jd2;
    // Adding two fractions can leave the half-day range, so whole days move to jd1: a jd2 of -0.75
    // gives extra = -1, which lowers jd1 by one and leaves 0.25.
    const double extra = std::nearbyint(jd2);
    jd1 += extra;
    jd2 -= extra;
    return SplitJd{jd1, jd2};
}

// C++ division truncates towards zero, so an inexact quotient of mixed signs is lowered by one: -7
// / 2 gives -3, then -4, while -8 / 2 stays -4. The denominator must not be zero.
long long floor_divide(long long numerator, long long denominator) {
    long long quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) {
        quotient--;
    }
    return quotient;
}

OwnedRef one_dimensional_array(NumpyCalls &numpy, PyObject *value, const char *dtype) {
    OwnedRef array = numpy.call("asarray", value, dtype);
    if (!array) {
        return array;
    }
    OwnedRef ndim_object(PyObject_GetAttrString(array.get(), "ndim"));
    if (!ndim_object) {
        return OwnedRef();
    }
    const long ndim = PyLong_AsLong(ndim_object.get());
    // -1 is also how PyLong_AsLong signals failure, so the pending exception decides.
    if (ndim == -1 && PyErr_Occurred()) {
        return OwnedRef();
    }
    if (ndim > 1) {
        PyErr_Format(PyExc_ValueError, dimensions_message, static_cast<int>(ndim));
        return OwnedRef();
    }
    // A scalar has ndim 0 and becomes an array of one item, so callers can loop over either form
    // alike.
    return OwnedRef(PyObject_CallMethod(array.get(), "reshape", "(i)", -1));
}

bool copy_doubles(NumpyCalls &numpy, PyObject *array, std::vector<double> &items) {
    return copy_items(numpy, array, "float64", items);
}

// The conversion to int64 cuts fractions off without an error, so callers must know the kind of
// the items beforehand.
bool copy_int64s(NumpyCalls &numpy, PyObject *array, std::vector<long long> &items) {
    return copy_items(numpy, array, "int64", items);
}

// A zero-dimensional array gives a bare scalar from tolist() and ends in the TypeError, so pass at
// least one dimension, as one_dimensional_array does.
OwnedRef list_of(PyObject *array) {
    OwnedRef items(PyObject_CallMethod(array, "tolist", nullptr));
    if (items && !PyList_Check(items.get())) {
        // What numpy.asarray gave (it may be a wrapper) is no array.
        PyErr_Format(PyExc_TypeError, "tolist() of %.200s gave %.200s, not a list",
                     Py_TYPE(array)->tp_name, Py_TYPE(items.get())->tp_name);
        return OwnedRef();
    }
    return items;
}

}  // namespace vantorel::time_module
