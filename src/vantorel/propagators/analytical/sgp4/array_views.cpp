// Acquisition and validation of strided double views over Python buffers.
#include "array_views.hpp"

#include <cstring>

namespace vantorel::sgp4imp {

namespace {

// Turns a Python buffer into a strided view of doubles in two stages. acquire_double_view obtains
// a writable buffer and tests dimensions, format, item size and sub-offsets in that order; the
// first failure sets a ValueError and releases the buffer. view_1d and view_2d then copy out the
// address, shape and strides without checks, so they must follow a successful acquisition with the
// matching number of dimensions. The views hold bare pointers and are valid only while the buffer
// is held.
constexpr const char *wrong_ndim_message =
    "Buffer has wrong number of dimensions (expected %d, got %d)";
// The first three slots take an opening quote, the type name and a closing quote; the fourth takes
// text from describe_item_code, which brings its own quotes where it needs them.
constexpr const char *dtype_mismatch_message = "Buffer dtype mismatch, expected %s%s%s but got %s";
constexpr const char *big_endian_message =
    "Big-endian buffer not supported on little-endian compiler";
constexpr const char *little_endian_message =
    "Little-endian buffer not supported on big-endian compiler";
constexpr const char *item_size_message =
    "Item size of buffer (%zd byte%s) does not match size of '%s' (%zd byte%s)";
constexpr const char *suboffsets_message =
    "Buffer not compatible with direct access in dimension %d.";

constexpr const char *expected_item_name = "double";

// How a buffer item code reads in an error message.
const char *describe_item_code(char code, bool is_complex) {
    switch (code) {
        case 'c':
            return "'char'";
        case 'b':
            return "'signed char'";
        case 'B':
            return "'unsigned char'";
        case 'h':
            return "'short'";
        case 'H':
            return "'unsigned short'";
        case 'i':
            return "'int'";
        case 'I':
            return "'unsigned int'";
        case 'l':
            return "'long'";
        case 'L':
            return "'unsigned long'";
        case 'q':
            return "'long long'";
        case 'Q':
            return "'unsigned long long'";
        case 'f':
            return is_complex ? "'complex float'" : "'float'";
        case 'd':
            return is_complex ? "'complex double'" : "'double'";
        case 'g':
            return is_complex ? "'complex long double'" : "'long double'";
        case 'T':
            return "a struct";
        case 'O':
            return "Python object";
        case 'P':
            return "a pointer";
        case 's':
        case 'p':
            return "a string";
        // Reached when the format is empty or stops after its prefix, such as "<".
        case '\0':
            return "end";
        default:
            return "unparsable format string";
    }
}

bool host_is_little_endian() {
    // The byte at the lowest address of the integer 1 is 1 on a little-endian host and 0 on a
    // big-endian one.
    const unsigned int one = 1;
    unsigned char first_byte;
    std::memcpy(&first_byte, &one, 1);
    return first_byte == 1;
}

// Checks that a struct-module format string describes one native double:
// an optional byte-order prefix ('@', '=', '<', or on a big-endian host '>'
// and '!'), an optional count of 1, then 'd'.
bool check_double_format(const char *format) {
    if (format == nullptr) {
        format = "B";  // a buffer without a format holds unsigned bytes
    }
    const char *position = format;
    // Prefixes are consumed in a loop and tested one by one. On a little-endian host "<d" goes on
    // to the item code, while ">d" fails here with the byte-order message and not as a type
    // mismatch.
    while (*position == '@' || *position == '=' || *position == '<' || *position == '>' ||
           *position == '!' || *position == '^') {
        const bool big_endian_prefix = *position == '>' || *position == '!';
        const bool little_endian_prefix = *position == '<';
        if (big_endian_prefix && host_is_little_endian()) {
            PyErr_SetString(PyExc_ValueError, big_endian_message);
            return false;
        }
        if (little_endian_prefix && !host_is_little_endian()) {
            PyErr_SetString(PyExc_ValueError, little_endian_message);
            return false;
        }
        ++position;
    }
    // "1d" is read as "d". In "12d" the '2' is left as the item code and refused, and a lone "1"
    // is not skipped, so it is reported as unparsable.
    if (position[0] == '1' && position[1] != '\0') {
        ++position;
    }
    bool is_complex = false;
    // 'Z' marks a complex item: "Zd" ends in 'd' too, but it is two doubles, so the flag makes the
    // test below refuse it.
    if (*position == 'Z') {
        is_complex = true;
        ++position;
    }
    const char item_code = *position;
    // The string must end right after the 'd', which refuses formats of several items such as
    // "dd".
    if (item_code == 'd' && !is_complex && position[1] == '\0') {
        return true;
    }
    PyErr_Format(PyExc_ValueError, dtype_mismatch_message, "'", expected_item_name, "'",
                 describe_item_code(item_code, is_complex));
    return false;
}

}  // namespace

bool acquire_double_view(PyObject *exporter, int ndim, py::BufferView &buffer) {
    // Any strides, with the item format, writable (the exporter refuses
    // read-only memory with its own error).
    if (!buffer.acquire(exporter, PyBUF_RECORDS)) {
        return false;
    }
    const Py_buffer &view = buffer.view();
    // Checked first because view_2d reads shape[1], which exists only with two dimensions.
    if (view.ndim != ndim) {
        PyErr_Format(PyExc_ValueError, wrong_ndim_message, ndim, view.ndim);
        // Every refusal after acquisition releases the buffer, so the caller never gets back false
        // together with a held buffer.
        buffer.release();
        return false;
    }
    if (!check_double_format(view.format)) {
        buffer.release();
        return false;
    }
    // The exporter reports the item size separately from the format, so a matching format does not
    // prove it.
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(double))) {
        const Py_ssize_t expected = static_cast<Py_ssize_t>(sizeof(double));
        PyErr_Format(PyExc_ValueError, item_size_message, view.itemsize,
                     view.itemsize == 1 ? "" : "s", expected_item_name, expected,
                     expected == 1 ? "" : "s");
        buffer.release();
        return false;
    }
    // A sub-offset of zero or more means that a stored pointer must be followed in that dimension,
    // which plain index-times-stride addressing cannot do. Negative entries mean no indirection
    // and are accepted.
    if (view.suboffsets != nullptr) {
        for (int dimension = 0; dimension < view.ndim; ++dimension) {
            if (view.suboffsets[dimension] >= 0) {
                PyErr_Format(PyExc_ValueError, suboffsets_message, dimension);
                buffer.release();
                return false;
            }
        }
    }
    return true;
}

DoubleView1D view_1d(const py::BufferView &buffer) {
    const Py_buffer &view = buffer.view();
    DoubleView1D result;
    result.data = static_cast<const char *>(view.buf);
    result.length = view.shape[0];
    // Strides are in bytes: every second item of a packed double array has stride 16, so index 3
    // lies at byte 48. Without strides the items are adjacent and the item size serves.
    result.stride = view.strides != nullptr ? view.strides[0] : view.itemsize;
    return result;
}

// The result keeps no column count, so code using the view must know the width itself and stay
// within it.
DoubleView2D view_2d(const py::BufferView &buffer) {
    const Py_buffer &view = buffer.view();
    DoubleView2D result;
    result.data = static_cast<char *>(view.buf);
    result.rows = view.shape[0];
    if (view.strides != nullptr) {
        result.row_stride = view.strides[0];
        result.column_stride = view.strides[1];
    } else {
        result.column_stride = view.itemsize;
        // Without strides the rows are packed in C order: with 3 columns of 8 bytes, a row starts
        // 24 bytes after the one before.
        result.row_stride = view.shape[1] * view.itemsize;
    }
    return result;
}

}  // namespace vantorel::sgp4imp
