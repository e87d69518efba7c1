// Strided views of doubles over Python buffers, for the propagator's input
// instants and its two result arrays.
//
// A view is acquired from any object that exports a buffer of the requested
// number of dimensions with items in the native double format, any strides,
// no sub-offsets, and writable. Element addresses are the buffer's data
// address plus index times stride, strides in bytes.
#pragma once

#include "py_helpers.hpp"

namespace vantorel::sgp4imp {

// Acquires `buffer` on `exporter` as a writable strided view of doubles with
// exactly `ndim` dimensions.
//
// Given:     exporter  the object to read or write through the view
//            ndim      required number of dimensions (1 or 2)
// Returned:  buffer    held on success, released on failure
//            result    false with an exception set when refused: TypeError
//                      when the object exports no buffer, the exporter's own
//                      error when it cannot give a writable strided buffer,
//                      ValueError when dimensions, item format, item size or
//                      sub-offsets do not fit.
bool acquire_double_view(PyObject *exporter, int ndim, py::BufferView &buffer);

// One-dimensional strided view of doubles (read only by the driver).
struct DoubleView1D {
    const char *data = nullptr;
    Py_ssize_t length = 0;
    Py_ssize_t stride = 0;  // bytes

    double operator[](Py_ssize_t i) const {
        return *reinterpret_cast<const double *>(data + i * stride);
    }
};

// Two-dimensional strided view of doubles (written by the driver).
struct DoubleView2D {
    char *data = nullptr;
    Py_ssize_t rows = 0;
    Py_ssize_t row_stride = 0;     // bytes
    Py_ssize_t column_stride = 0;  // bytes

    double &at(Py_ssize_t row, Py_ssize_t column) const {
        return *reinterpret_cast<double *>(data + row * row_stride + column * column_stride);
    }
};

// The views over a buffer that acquire_double_view accepted.
DoubleView1D view_1d(const py::BufferView &buffer);
DoubleView2D view_2d(const py::BufferView &buffer);

}  // namespace vantorel::sgp4imp
