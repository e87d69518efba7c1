// The extension module vantorel.time.time: the Time type, an immutable
// one-dimensional array of instants in the UTC, TAI or TT scale.
//
// Each instant is a Julian date held as two doubles, jd1 (a whole number)
// and jd2 (|jd2| <= 0.5), so that the sum keeps far better than nanosecond
// precision. The type follows the conventions of astropy's Time: UTC Julian
// dates are quasi-JDs (a day that ends with a leap second lasts 86401 s),
// durations are added to UTC instants in TAI, "unix" counts 86400 s per UTC
// day. The arithmetic lives in time_scales.cpp; this file converts between
// Python objects and those routines. NumPy is used only through its Python
// interface, so one build serves every NumPy version from 1.20 on.
#include "py_helpers.hpp"

#include <datetime.h>
#include <structmember.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "time_scales.hpp"

namespace {

using vantorel::py::BufferView;
using vantorel::py::fail;
using vantorel::py::OwnedRef;
namespace ts = vantorel::time;
using ts::SplitJd;

// ---------------------------------------------------------------------------
// Scales and formats

enum Scale { scale_utc = 0, scale_tai = 1, scale_tt = 2 };
// Indexed by a Scale value, so the order must follow the enum: scale_names[scale_tt] is "tt".
// Pickles carry these spellings too, since time_reduce writes the name and time_from_parts looks
// it up again, so a changed spelling would make stored pickles unreadable.
constexpr const char *scale_names[] = {"utc", "tai", "tt"};
constexpr int scale_count = 3;

// A format has two uses: time_new picks the reader by it, and the record keeps it so that
// value_in_format can pick the writer. A new one needs its name at the same place in format_names,
// a higher format_count and a branch in both switches; without the branches it would be read as
// numbers and written as unix seconds.
enum Format {
    format_jd = 0,
    format_mjd,
    format_isot,
    format_datetime64,
    format_datetime,
    format_unix,
};
constexpr const char *format_names[] = {"jd", "mjd", "isot", "datetime64", "datetime", "unix"};
// parse_choice looks at exactly this many names. Too high a count would read past the table, and
// too low a count would make the last formats unknown.
constexpr int format_count = 6;

// The messages are templates for PyErr_Format: %R takes a PyObject pointer, %zd a Py_ssize_t and
// %s a C string. Arguments are matched by position alone, so changing a placeholder means changing
// the calls that use it.
constexpr const char *scale_choices_message = "scale must be one of 'utc', 'tai', 'tt', got %R";
constexpr const char *format_choices_message =
    "format must be one of 'jd', 'mjd', 'isot', 'datetime64', 'datetime', 'unix', got %R";
constexpr const char *numbers_need_format_message =
    "numeric time values need a format: one of 'jd', 'mjd', 'unix'";
constexpr const char *dimensions_message =
    "Time holds a one-dimensional array of instants; the input has %d dimensions";
constexpr const char *iso_form_message =
    "time string %R at index %zd is not ISO 8601 (YYYY-MM-DD[Thh:mm[:ss[.sss]]][Z])";
// refuse_leap_second fills this in the order text, index, target name.
constexpr const char *leap_second_output_message =
    "instant %s at index %zd lies in a leap second, which %s cannot represent";

// Reading values.
constexpr const char *needs_numbers_message = "format '%s' needs numbers, got %R";
constexpr const char *val2_length_message = "val2 has %zd values where val has %zd";
constexpr const char *val2_with_time_message = "val2 is not accepted with a Time value";
constexpr const char *val2_format_message =
    "val2 is accepted only with formats 'jd', 'mjd', 'unix', not '%s'";
constexpr const char *not_a_string_message = "time value %R at index %zd is not a string";
constexpr const char *not_a_datetime_message =
    "time value %R at index %zd is not a datetime.datetime";
constexpr const char *needs_datetime64_message =
    "format 'datetime64' needs numpy.datetime64 values, got %R";
constexpr const char *not_a_time_message = "time value NaT at index %zd is not an instant";
constexpr const char *calendar_field_message = "time %R at index %zd: %s";
constexpr const char *unknown_format_message =
    "cannot tell the format of %R: give one of 'jd', 'mjd', 'isot', 'datetime64', 'datetime', "
    "'unix'";
constexpr const char *unit_not_fixed_message =
    "NumPy time unit '%s' has no fixed length in seconds";
constexpr const char *unit_not_converted_message =
    "NumPy time unit could not be converted to a fixed length";
constexpr const char *parts_length_message = "jd1 and jd2 differ in length";

// Converting and writing values.
constexpr const char *calendar_range_message =
    "instant at index %zd (JD %s) is outside the range of the calendar";
constexpr const char *utc_before_1960_message =
    "UTC is not defined before 1960-01-01: TAI-UTC is taken as 0 s there";
// Takes the index first and the Julian date text second, like calendar_range_message, because
// raise_at_instant fills both.
constexpr const char *no_calendar_date_message =
    "instant at index %zd (JD %s) has no calendar date";
constexpr const char *datetime64_range_message = "instant outside the range of datetime64[ns]";

// Indexing, comparing and adding durations.
constexpr const char *index_range_message = "Time index out of range";
constexpr const char *compare_sizes_message = "cannot compare Time arrays of sizes %zd and %zd";
constexpr const char *duration_not_a_time_message = "duration NaT at index %zd cannot be added";
// The number of durations comes first here and the size of the Time second.
constexpr const char *add_sizes_message = "cannot add %zd durations to a Time of size %zd";

// Digits of the second in "isot" text, as astropy's default precision.
constexpr int isot_decimals = 3;

// ---------------------------------------------------------------------------
// The instance record

// Instants up to this number live in the record itself (most Time objects,
// like the epoch of an element set, hold one instant).
constexpr Py_ssize_t inline_capacity = 14;

// jd1 and jd2 point either into inline_values of the same record or into one separate block. A
// bytewise copy of a record would therefore still point at the values of its source. The values
// are written only while an object is being built, and that is why in_scale can hand out the same
// object again.
struct TimeObject {
    PyObject_HEAD double *jd1;  // whole-day parts, `size` values
    double *jd2;                // day fractions, |jd2| <= 0.5, `size` values
    Py_ssize_t size;            // number of instants
    // Says how the stored numbers are to be read. Changing it without running the values through
    // convert_scale would turn them into different instants.
    int scale;                  // a Scale
    int format;                 // a Format: the form of `value` and of the repr
    // Head of Python's list of weak references to this object, found through the offset given in
    // time_members. It starts as null because tp_alloc clears the record.
    PyObject *weak_references;
    // 28 doubles take 224 bytes; with the 16-byte object header and 40 bytes of other fields that
    // makes the 280 bytes asserted below. inline_capacity therefore cannot change without breaking
    // that assertion.
    double inline_values[2 * inline_capacity];  // jd1 then jd2 for small arrays
};

// The instance size is a binary contract with the propagator, which checks it
// when it is imported.
static_assert(sizeof(TimeObject) == 280, "Time instance record must be 280 bytes");
static_assert(offsetof(TimeObject, jd1) == 16, "jd1 follows the object header");

// The one Time type of the process (the package serves one interpreter).
PyTypeObject *time_type = nullptr;

// Instances of subclasses count as Times too. The null test covers the time before
// time_module_exec has created the type.
bool is_time(PyObject *object) {
    return time_type != nullptr && PyObject_TypeCheck(object, time_type);
}

// A plain cast without a check: the object must have passed is_time, come from allocate_time or
// arrive as the self of one of the type's own slots.
TimeObject *as_time(PyObject *object) {
    return reinterpret_cast<TimeObject *>(object);
}

// Allocates a Time of `size` instants with uninitialised values.
OwnedRef allocate_time(PyTypeObject *type, Py_ssize_t size, int scale, int format) {
    // tp_alloc clears the record, so jd1 is null until storage is assigned. time_dealloc depends
    // on this when one of the failure paths below drops a half-built object.
    OwnedRef object(type->tp_alloc(type, 0));
    if (!object) {
        return object;
    }
    TimeObject *time = as_time(object.get());
    if (size <= inline_capacity) {
        // Inline, jd2 starts at slot 14 whatever the size is: three instants use slots 0 to 2 and
        // 14 to 16. In a separate block jd2 follows directly after the `size` values of jd1, so
        // code must go through the two pointers and not compute one from the other.
        time->jd1 = time->inline_values;
        time->jd2 = time->inline_values + inline_capacity;
    } else {
        // Tested before the multiplication, which could otherwise wrap round and ask for too small
        // a block. The limit keeps 16 bytes per instant within Py_ssize_t.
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
        // Both arrays share one allocation that begins at jd1, so time_dealloc frees jd1 alone and
        // must never free jd2.
        time->jd1 = values;
        time->jd2 = values + size;
    }
    time->size = size;
    time->scale = scale;
    time->format = format;
    return object;
}

// Copies the pairs as they are. `scale` only labels them and nothing is converted or normalised
// here, so callers pass instants that are already in that scale and already split.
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

// Makes a separate copy, so that convert_scale and its callers can change the instants without
// touching the immutable object.
std::vector<SplitJd> instants_of(const TimeObject *time) {
    std::vector<SplitJd> instants(static_cast<size_t>(time->size));
    for (Py_ssize_t i = 0; i < time->size; i++) {
        instants[i] = SplitJd{time->jd1[i], time->jd2[i]};
    }
    return instants;
}

void time_dealloc(PyObject *self) {
    TimeObject *time = as_time(self);
    PyTypeObject *type = Py_TYPE(self);
    // Weak references are cleared while the object is still whole, because their callbacks can run
    // Python code.
    if (time->weak_references != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    // Frees only a separate block. A null jd1 means that allocation failed half-way, and a jd1
    // equal to inline_values is memory inside the record itself.
    if (time->jd1 != nullptr && time->jd1 != time->inline_values) {
        PyMem_Free(time->jd1);
    }
    // An instance of a heap type owns a reference to its type. It is given up last, since tp_free
    // is reached through the type and the type could vanish with that reference.
    type->tp_free(self);
    Py_DECREF(type);
}

// ---------------------------------------------------------------------------
// NumPy through its Python interface

// The module calls NumPy by a handful of names. NumPy itself, those names as
// interned strings, the dtypes it asks for and the keyword tuple ("dtype",)
// are made on first use and kept for the life of the process, so that a call
// costs NumPy's own work and no import or string building. They are never
// released: nothing here runs after the interpreter has shut down. The
// module's initialisation forgets them (without releasing them), so that an
// interpreter started anew in the same process fills the cache with its own
// objects.
struct NumpyCacheEntry {
    // Only the pointer is kept, not a copy of the text, so the string must live as long as the
    // cache, as a literal does.
    const char *text;  // the name or dtype as the callers write it
    PyObject *object;  // its interned string or its numpy.dtype
};

// The code below uses seven NumPy names and five dtypes, so both tables have room to spare. Going
// past 16 would still work, but the extra entries would be built anew on each call.
constexpr int numpy_cache_capacity = 16;

struct NumpyCache {
    // Set by numpy_module after the first import that succeeds. A failed import leaves it null, so
    // the next call tries again.
    PyObject *numpy = nullptr;
    PyObject *dtype_keyword_names = nullptr;
    NumpyCacheEntry names[numpy_cache_capacity] = {};
    int name_count = 0;
    NumpyCacheEntry dtypes[numpy_cache_capacity] = {};
    int dtype_count = 0;
};

NumpyCache numpy_cache;

// The entry of `text` in `entries`, or nullptr; `text` is one of the
// module's literals, so the address usually finds it.
PyObject *cached_object(const NumpyCacheEntry *entries, int count, const char *text) {
    for (int i = 0; i < count; i++) {
        // The pointer comparison is the quick path. strcmp covers the case where equal literals in
        // different places of the code have different addresses.
        if (entries[i].text == text || std::strcmp(entries[i].text, text) == 0) {
            return entries[i].object;
        }
    }
    return nullptr;
}

// Keeps `object` (a new reference) under `text`; a full table keeps nothing
// and the caller's reference is released when it is done with it.
PyObject *remember(NumpyCacheEntry *entries, int &count, const char *text, OwnedRef &object) {
    // With room in the table, ownership moves from `object` to the cache and `object` is left
    // empty. With a full table `object` keeps its reference, so the returned pointer is valid only
    // as long as the caller's variable lives. Callers therefore declare their spare reference in
    // the scope where they use the result.
    if (count < numpy_cache_capacity) {
        entries[count] = {text, object.release()};
        count++;
        return entries[count - 1].object;
    }
    return object.get();
}

// The numpy module (borrowed), or nullptr with an exception set.
PyObject *numpy_module() {
    if (numpy_cache.numpy == nullptr) {
        numpy_cache.numpy = PyImport_ImportModule("numpy");
    }
    return numpy_cache.numpy;
}

// The interned string `text` (borrowed, or owned by `spare` when the table is
// full), or nullptr with an exception set.
PyObject *numpy_name(const char *text, OwnedRef &spare) {
    PyObject *name = cached_object(numpy_cache.names, numpy_cache.name_count, text);
    if (name != nullptr) {
        return name;
    }
    spare.reset(PyUnicode_InternFromString(text));
    if (!spare) {
        return nullptr;
    }
    return remember(numpy_cache.names, numpy_cache.name_count, text, spare);
}

// Caches the name but not the attribute, which is looked up in the numpy module at each call.
// Returns a new reference, or an empty one with an exception set.
OwnedRef numpy_attribute(const char *name) {
    PyObject *numpy = numpy_module();
    if (numpy == nullptr) {
        return OwnedRef();
    }
    OwnedRef spare;
    PyObject *attribute_name = numpy_name(name, spare);
    if (attribute_name == nullptr) {
        return OwnedRef();
    }
    return OwnedRef(PyObject_GetAttr(numpy, attribute_name));
}

// numpy.dtype(dtype) (borrowed, or owned by `spare` when the table is full),
// or nullptr with an exception set.
PyObject *numpy_dtype(const char *dtype, OwnedRef &spare) {
    PyObject *descriptor = cached_object(numpy_cache.dtypes, numpy_cache.dtype_count, dtype);
    if (descriptor != nullptr) {
        return descriptor;
    }
    // numpy.dtype itself is found through the table of names, not the table of dtypes, so building
    // a dtype does not lead back into this function.
    OwnedRef dtype_type = numpy_attribute("dtype");
    if (!dtype_type) {
        return nullptr;
    }
    OwnedRef dtype_name(PyUnicode_FromString(dtype));
    if (!dtype_name) {
        return nullptr;
    }
    spare.reset(PyObject_CallOneArg(dtype_type.get(), dtype_name.get()));
    if (!spare) {
        return nullptr;
    }
    return remember(numpy_cache.dtypes, numpy_cache.dtype_count, dtype, spare);
}

// numpy.<function>(argument) or numpy.<function>(argument, dtype=dtype).
OwnedRef call_numpy(const char *function, PyObject *argument, const char *dtype = nullptr) {
    // The common gate to NumPy's functions in this module. An empty result means that an exception
    // is set, whether the import, the lookup, the dtype or the call itself failed.
    OwnedRef callable = numpy_attribute(function);
    if (!callable) {
        return callable;
    }
    if (dtype == nullptr) {
        return OwnedRef(PyObject_CallOneArg(callable.get(), argument));
    }
    OwnedRef spare_dtype;
    PyObject *descriptor = numpy_dtype(dtype, spare_dtype);
    if (descriptor == nullptr) {
        return OwnedRef();
    }
    // The vectorcall protocol wants keyword names as a tuple of strings. This tuple is the same
    // for each call that passes a dtype, so it is built once and kept.
    if (numpy_cache.dtype_keyword_names == nullptr) {
        numpy_cache.dtype_keyword_names = Py_BuildValue("(s)", "dtype");
        if (numpy_cache.dtype_keyword_names == nullptr) {
            return OwnedRef();
        }
    }
    // One positional argument is followed by the value of the single keyword. The count passed
    // below is 1 because it covers positional arguments only.
    PyObject *call_args[] = {argument, descriptor};
    return OwnedRef(
        PyObject_Vectorcall(callable.get(), call_args, 1, numpy_cache.dtype_keyword_names));
}

// A new, writable, contiguous NumPy array of `count` items of `dtype`,
// with a pointer to its data.
struct NewArray {
    // Declared before `view` on purpose to be kept in that order: members are destroyed in
    // reverse, so on an early return the view goes first, while the array it looks into still
    // exists.
    OwnedRef array;
    BufferView view;
    void *data = nullptr;
};

// Fills `out` step by step and returns false with an exception set if a step fails. The items come
// from numpy.empty and hold arbitrary values, so the caller has to write all `count` of them
// before handing the array out.
bool new_array(Py_ssize_t count, const char *dtype, NewArray &out) {
    OwnedRef length(PyLong_FromSsize_t(count));
    if (!length) {
        return false;
    }
    out.array = call_numpy("empty", length.get(), dtype);
    if (!out.array) {
        return false;
    }
    if (!out.view.acquire(out.array.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    out.data = out.view.view().buf;
    return true;
}

// The new float64 array f(i) for i in 0 .. count-1.
template <typename ValueOf>
PyObject *double_array(Py_ssize_t count, ValueOf value_of) {
    // Common end of the numeric attributes. value_of runs once per index in rising order and has
    // no way to report an error, so whatever can fail, such as a scale conversion, has to be done
    // before this call.
    NewArray result;
    if (!new_array(count, "float64", result)) {
        return nullptr;
    }
    double *values = static_cast<double *>(result.data);
    for (Py_ssize_t i = 0; i < count; i++) {
        values[i] = value_of(i);
    }
    // The buffer is given back before the array leaves, so the caller receives an array without an
    // open export.
    result.view.release();
    return result.array.release();
}

// Kind character of a NumPy array's dtype ('f', 'U', 'M', ...), or 0 on error.
char array_kind(PyObject *array) {
    // A result of 0 comes with an exception set, and callers must test for it before they use the
    // character. read_durations instead clears the exception and treats the value as no duration.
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

// numpy.asarray(value) as a one-dimensional array: a scalar becomes one
// item; more than one dimension is refused.
OwnedRef one_dimensional_array(PyObject *value, const char *dtype = nullptr) {
    // The other readers build on this function: list_of and copy_items need an array with exactly
    // one dimension, and this is where that is ensured.
    OwnedRef array = call_numpy("asarray", value, dtype);
    if (!array) {
        return array;
    }
    OwnedRef ndim_object(PyObject_GetAttrString(array.get(), "ndim"));
    if (!ndim_object) {
        return OwnedRef();
    }
    const long ndim = PyLong_AsLong(ndim_object.get());
    if (ndim == -1 && PyErr_Occurred()) {
        return OwnedRef();
    }
    // Has to come before the reshape, which would quietly flatten a 2 by 3 array into six instants
    // instead of refusing it.
    if (ndim > 1) {
        PyErr_Format(PyExc_ValueError, dimensions_message, static_cast<int>(ndim));
        return OwnedRef();
    }
    // reshape(-1) turns an array without dimensions into one with a single item and leaves the
    // length of a one-dimensional array as it was.
    return OwnedRef(PyObject_CallMethod(array.get(), "reshape", "(i)", -1));
}

// The items of a one-dimensional array converted to `dtype` and copied out
// (8-byte items: "float64" or "int64").
template <typename Item>
bool copy_items(PyObject *array, const char *dtype, std::vector<Item> &items) {
    // The item count and the copy below both work with 8 bytes per item, so the vector's item type
    // must have that size and must match the dtype named by the caller.
    static_assert(sizeof(Item) == 8, "8-byte items");
    // Converts the dtype and closes gaps between items in one step. A strided input such as a[::2]
    // would otherwise not be one run of memory that memcpy can copy.
    OwnedRef contiguous = call_numpy("ascontiguousarray", array, dtype);
    if (!contiguous) {
        return false;
    }
    BufferView view;
    if (!view.acquire(contiguous.get(), PyBUF_C_CONTIGUOUS)) {
        return false;
    }
    const Py_ssize_t count = view.view().len / 8;
    items.resize(static_cast<size_t>(count));
    // An empty array is skipped, because an empty vector may have a null data pointer, which
    // memcpy does not accept.
    if (count > 0) {
        std::memcpy(items.data(), view.view().buf, static_cast<size_t>(count) * 8);
    }
    return true;
}

// The items of a one-dimensional array as a Python list.
OwnedRef list_of(PyObject *array) {
    // tolist gives Python objects in place of NumPy's own items. It yields a list only for an
    // array with at least one dimension, and callers use the unchecked PyList macros on the
    // result, so the array must come from one_dimensional_array.
    return OwnedRef(PyObject_CallMethod(array, "tolist", nullptr));
}

// ---------------------------------------------------------------------------
// Scale conversion

// Raises ValueError with `message`, filled with the index of an instant and
// its Julian date written out in full.
void raise_at_instant(const char *message, Py_ssize_t index, const SplitJd &instant) {
    // PyErr_Format has no conversion for floating-point numbers, so the date is turned into text
    // first. Seventeen significant digits identify a double, and with sign, point and exponent
    // they fit easily in 32 bytes. The message must take the index first and this text second.
    char jd_text[32];
    std::snprintf(jd_text, sizeof jd_text, "%.17g", instant.jd1 + instant.jd2);
    PyErr_Format(PyExc_ValueError, message, index, jd_text);
}

// Converts instants between scales, normalising the result. Instants that are
// not finite stay not finite. Warns once if UTC before 1960 was involved.
bool convert_scale(const std::vector<SplitJd> &from, int from_scale, int to_scale,
                   std::vector<SplitJd> &to) {
    // Working on a copy leaves `from` untouched. For equal scales the copy is the whole job:
    // nothing is normalised and values that are not finite keep their form.
    to = from;
    if (from_scale == to_scale) {
        return true;
    }
    bool dubious = false;
    for (size_t i = 0; i < to.size(); i++) {
        // `value` is changed step by step while to[i] keeps the original, so that an error further
        // down can name the instant as it was before the conversion.
        SplitJd value = to[i];
        if (!std::isfinite(value.jd1 + value.jd2)) {
            to[i] = SplitJd{NAN, NAN};
            continue;
        }
        // A negative status means the calendar cannot hold the date, a positive one that UTC
        // before 1960 was involved, and zero that all is well. Conversions between TAI and TT
        // report no status, so it stays 0 for them.
        int status = 0;
        // Every path goes through TAI: UTC <-> TAI <-> TT.
        if (from_scale == scale_utc) {
            status = ts::utc_to_tai(value, value);
        } else if (from_scale == scale_tt) {
            value = ts::tt_to_tai(value);
        }
        // Second half of the way, from TAI to the target. From TT to UTC, for example, an instant
        // passes tt_to_tai above and tai_to_utc here; with TAI as the target, nothing more is
        // done. A failure in the first half skips this step and is reported below.
        if (status >= 0) {
            dubious = dubious || status > 0;
            if (to_scale == scale_utc) {
                status = ts::tai_to_utc(value, value);
                dubious = dubious || status > 0;
            } else if (to_scale == scale_tt) {
                value = ts::tai_to_tt(value);
            }
        }
        if (status < 0) {
            raise_at_instant(calendar_range_message, static_cast<Py_ssize_t>(i), to[i]);
            return false;
        }
        to[i] = ts::normalise_days(value.jd1, value.jd2);
    }
    // Issued after the loop, so a long array gives one warning and not one per instant. A nonzero
    // result means that the warning filters turned the warning into an exception, and the
    // conversion then has to fail.
    if (dubious && PyErr_WarnEx(PyExc_RuntimeWarning, utc_before_1960_message, 1) != 0) {
        return false;
    }
    return true;
}

// The instants of a Time in another scale.
bool instants_in_scale(const TimeObject *time, int scale, std::vector<SplitJd> &out) {
    return convert_scale(instants_of(time), time->scale, scale, out);
}

// ---------------------------------------------------------------------------
// Reading values

bool parse_choice(PyObject *value, const char *const *names, int count, const char *message,
                  int &choice) {
    // The match is exact, so "UTC" is not accepted for "utc". A value that is not a string, or a
    // string not in the list, reaches the message at the end. A string that cannot be encoded as
    // UTF-8 fails earlier with its own exception. `choice` is written only on success.
    if (PyUnicode_Check(value)) {
        const char *text = PyUnicode_AsUTF8(value);
        if (text == nullptr) {
            return false;
        }
        for (int i = 0; i < count; i++) {
            if (std::strcmp(text, names[i]) == 0) {
                choice = i;
                return true;
            }
        }
    }
    PyErr_Format(PyExc_ValueError, message, value);
    return false;
}

// The whole-second Unix epoch as a normalised split JD.
SplitJd unix_epoch() {
    // The epoch falls on midnight, halfway between two whole Julian dates, so its jd2 is half a
    // day in size. utc_from_unix and unix_array both use this same split, which keeps reading and
    // writing consistent.
    return ts::normalise_days(ts::unix_epoch_jd, 0.0);
}

// Seconds since 1970-01-01 (86400 per UTC day) to a UTC quasi-JD.
SplitJd utc_from_unix(double seconds1, double seconds2) {
    // The seconds are divided into whole days and a fraction before the epoch is added. Adding the
    // epoch to a finished quotient would drown its last digits in the seven digits of a Julian day
    // number.
    const SplitJd days = ts::normalise_days_divided(seconds1, seconds2, ts::seconds_per_day);
    const SplitJd epoch = unix_epoch();
    double jd1 = epoch.jd1 + days.jd1;
    double jd2 = epoch.jd2 + days.jd2;
    // Both fractions may be as large as half a day, so their sum can leave the permitted range.
    // With 0.5 + 0.4 = 0.9, `extra` is 1, one day moves into jd1 and jd2 becomes -0.1.
    const double extra = std::nearbyint(jd2);
    jd1 += extra;
    jd2 -= extra;
    return SplitJd{jd1, jd2};
}

// Numbers in format jd, mjd or unix, with an optional second part.
bool read_numbers(PyObject *value, PyObject *value2, int format, int scale,
                  std::vector<SplitJd> &instants) {
    std::vector<double> first, second;
    for (int part = 0; part < 2; part++) {
        PyObject *source = part == 0 ? value : value2;
        if (source == Py_None) {
            continue;
        }
        OwnedRef array = one_dimensional_array(source);
        if (!array) {
            return false;
        }
        const char kind = array_kind(array.get());
        // Must come before the strchr test: strchr also finds the terminating zero of "iuf", so a
        // kind of 0 would pass as a number while an exception is pending.
        if (kind == 0) {
            return false;
        }
        // Signed and unsigned integers and floats are accepted. Booleans ('b'), strings and object
        // arrays are refused and not converted.
        if (std::strchr("iuf", kind) == nullptr) {
            PyErr_Format(PyExc_ValueError, needs_numbers_message, format_names[format], source);
            return false;
        }
        if (!copy_items(array.get(), "float64", part == 0 ? first : second)) {
            return false;
        }
    }
    if (value2 == Py_None) {
        second.assign(first.size(), 0.0);
    } else if (second.size() != first.size()) {
        // A single value on either side is repeated to the length of the other, so one day number
        // can go with an array of day fractions and the other way round. Two different lengths
        // above one are an error.
        if (second.size() == 1) {
            second.assign(first.size(), second[0]);
        } else if (first.size() == 1) {
            first.assign(second.size(), first[0]);
        } else {
            PyErr_Format(PyExc_ValueError, val2_length_message,
                         static_cast<Py_ssize_t>(second.size()),
                         static_cast<Py_ssize_t>(first.size()));
            return false;
        }
    }
    instants.resize(first.size());
    for (size_t i = 0; i < first.size(); i++) {
        if (format == format_jd) {
            // Giving the day in val and the fraction in val2 keeps more digits than one number
            // could: 2460000 and 0.123456789 reach the split as two doubles that were never added
            // up and rounded beforehand.
            instants[i] = ts::normalise_days(first[i], second[i]);
        } else if (format == format_mjd) {
            // Normalised before the zero point is added. The whole day plus 2400000.5 is exact,
            // whereas adding that number to 60000.123456789 directly would round off the end of
            // the fraction. The second call then takes up the half day that the zero point brings
            // in.
            const SplitJd days = ts::normalise_days(first[i], second[i]);
            instants[i] = ts::normalise_days(days.jd1 + ts::mjd_zero_jd, days.jd2);
        } else {
            instants[i] = utc_from_unix(first[i], second[i]);
        }
    }
    // Unix time counts UTC days whatever the scale asked for.
    if (format == format_unix && scale != scale_utc) {
        return convert_scale(std::vector<SplitJd>(instants), scale_utc, scale, instants);
    }
    return true;
}

// Turns a calendar date and time into a split JD, or raises ValueError
// naming `text` (the input as the user wrote it) and its index.
bool calendar_time_to_instant(const ts::CalendarTime &fields, int scale, PyObject *text,
                              Py_ssize_t index, SplitJd &instant) {
    // The second argument of calendar_time_to_jd tells it whether the day is a UTC day. `instant`
    // is written only on success; each other status is turned into a reason in words.
    SplitJd jd;
    const int status = ts::calendar_time_to_jd(fields, scale == scale_utc, jd);
    const char *reason = nullptr;
    switch (status) {
        case ts::calendar_ok:
            instant = ts::normalise_days(jd.jd1, jd.jd2);
            return true;
        case ts::calendar_bad_year:
            reason = "year out of range";
            break;
        case ts::calendar_bad_month:
            reason = "month out of range";
            break;
        case ts::calendar_bad_day:
            reason = "day out of range for the month";
            break;
        case ts::calendar_bad_hour:
            reason = "hour out of range";
            break;
        case ts::calendar_bad_minute:
            reason = "minute out of range";
            break;
        case ts::calendar_bad_second:
            reason = "second out of range";
            break;
        default:
            reason =
                scale == scale_utc
                    ? "second out of range (60 only in the leap second at the end of a UTC day)"
                    : "second out of range (no leap seconds outside UTC)";
            break;
    }
    PyErr_Format(PyExc_ValueError, calendar_field_message, text, index, reason);
    return false;
}

// ISO 8601 strings (str or ASCII bytes), a scalar or a one-dimensional array.
bool read_iso_strings(PyObject *value, int scale, std::vector<SplitJd> &instants) {
    // Scalars and arrays of str or bytes go the same way: NumPy makes them one-dimensional and
    // tolist turns them back into Python strings. The first bad string ends the work with an error
    // that gives its index.
    OwnedRef array = one_dimensional_array(value);
    if (!array) {
        return false;
    }
    OwnedRef items = list_of(array.get());
    if (!items) {
        return false;
    }
    const Py_ssize_t count = PyList_GET_SIZE(items.get());
    instants.resize(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        // `text` points into the item and the item belongs to the list, so it stays valid for the
        // whole round of the loop without a copy.
        const char *text = nullptr;
        Py_ssize_t length = 0;
        if (PyUnicode_Check(item)) {
            text = PyUnicode_AsUTF8AndSize(item, &length);
        } else if (PyBytes_Check(item)) {
            text = PyBytes_AS_STRING(item);
            length = PyBytes_GET_SIZE(item);
        } else {
            PyErr_Format(PyExc_TypeError, not_a_string_message, item, i);
            return false;
        }
        // Reached when a str cannot be written as UTF-8, for example because of a lone surrogate.
        // Python has then already set the exception.
        if (text == nullptr) {
            return false;
        }
        ts::CalendarTime fields;
        if (!ts::parse_iso_text(text, static_cast<size_t>(length), fields)) {
            PyErr_Format(PyExc_ValueError, iso_form_message, item, i);
            return false;
        }
        if (!calendar_time_to_instant(fields, scale, item, i, instants[i])) {
            return false;
        }
    }
    return true;
}

// C++ division rounds towards zero, which would put instants before the epoch into the wrong
// second or day. For -7 and 2 the quotient is -3 with a remainder of -1, so it is lowered to -4,
// and the remainder that callers compute from it is never negative for a positive denominator.
long long floor_divide(long long numerator, long long denominator) {
    long long quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) {
        quotient--;
    }
    return quotient;
}

// Ticks of a NumPy datetime or timedelta unit: `seconds` per tick for units
// of a second or more, or `ticks_per_second` for finer units.
struct TickUnit {
    // Zero for units finer than a second, and split_ticks uses this to choose its branch.
    long long seconds;
    // 1 for units of a second or more, so formulas that multiply or divide by it hold for those
    // units too and need no special case.
    long long ticks_per_second;
};

// `array` (of datetime64 or timedelta64 values) in a unit of fixed length
// without a multiplier, with that unit: a multiple such as 3 ns is converted
// to its base unit, datetime64 in years or months to days (they start at a
// day boundary); a timedelta64 in years or months has no fixed length and
// is refused.
OwnedRef in_fixed_unit(PyObject *array, TickUnit &unit) {
    struct Known {
        const char *name;
        long long seconds;
        long long ticks_per_second;
    };
    static const Known known[] = {
        {"W", 604800, 1},
        {"D", 86400, 1},
        {"h", 3600, 1},
        {"m", 60, 1},
        {"s", 1, 1},
        {"ms", 0, 1000LL},
        {"us", 0, 1000000LL},
        {"ns", 0, 1000000000LL},
        {"ps", 0, 1000000000000LL},
        {"fs", 0, 1000000000000000LL},
        {"as", 0, 1000000000000000000LL},
    };
    // Two rounds suffice: the first may convert the array, the second sees the converted dtype and
    // finds it in the table. datetime64[3M] becomes datetime64[D] and then matches "D";
    // timedelta64[25us] becomes timedelta64[us] and then matches "us".
    OwnedRef result = OwnedRef::borrow(array);
    const bool is_datetime = array_kind(array) == 'M';
    for (int attempt = 0; attempt < 2; attempt++) {
        OwnedRef dtype(PyObject_GetAttrString(result.get(), "dtype"));
        // Each step runs only if the one before gave an object, so no Python call is made with an
        // exception pending. The single test below then covers all three failures.
        OwnedRef datetime_data = dtype ? numpy_attribute("datetime_data") : OwnedRef();
        OwnedRef unit_and_count =
            datetime_data ? OwnedRef(PyObject_CallOneArg(datetime_data.get(), dtype.get()))
                          : OwnedRef();
        const char *name = nullptr;
        long long count = 0;
        if (!unit_and_count || !PyArg_ParseTuple(unit_and_count.get(), "sL", &name, &count)) {
            return OwnedRef();
        }
        // A datetime64 in months names the start of a calendar month, which is a definite day, so
        // the change to days is exact. This test comes before the one for the multiplier, so a
        // dtype such as datetime64[3M] goes to days in one step.
        const bool calendar_unit = std::strcmp(name, "Y") == 0 || std::strcmp(name, "M") == 0;
        if (calendar_unit && is_datetime) {
            result.reset(PyObject_CallMethod(result.get(), "astype", "s", "datetime64[D]"));
            if (!result) {
                return result;
            }
            continue;
        }
        // A multiplier other than 1 has to go before the table is consulted, since the table gives
        // the length of the plain unit. One tick of timedelta64[25s] becomes 25 ticks of
        // timedelta64[s].
        if (count != 1) {
            char base_dtype[32];
            std::snprintf(base_dtype, sizeof base_dtype, "%s[%s]",
                          is_datetime ? "datetime64" : "timedelta64", name);
            result.reset(PyObject_CallMethod(result.get(), "astype", "s", base_dtype));
            if (!result) {
                return result;
            }
            continue;
        }
        // `unit` is set only here, when the array already has this dtype, so the tick counts and
        // the unit belong together.
        for (const Known &entry : known) {
            if (std::strcmp(name, entry.name) == 0) {
                unit = TickUnit{entry.seconds, entry.ticks_per_second};
                return result;
            }
        }
        // Reached by timedelta64 in years or months, and by values without a unit, which NumPy
        // calls "generic".
        PyErr_Format(PyExc_ValueError, unit_not_fixed_message, name);
        return OwnedRef();
    }
    PyErr_SetString(PyExc_ValueError, unit_not_converted_message);
    return OwnedRef();
}

// The tick counts of `array` (datetime64 or timedelta64 values) in the unit
// of fixed length that in_fixed_unit gives them; `array` becomes the array
// in that unit. Returns false with an exception set.
bool fixed_unit_ticks(OwnedRef &array, TickUnit &unit, std::vector<long long> &ticks) {
    array = in_fixed_unit(array.get(), unit);
    if (!array) {
        return false;
    }
    // view reinterprets the 8 bytes of each item as an integer and converts nothing, so NaT
    // arrives as the smallest int64 and callers have to test for it.
    OwnedRef integers(PyObject_CallMethod(array.get(), "view", "s", "int64"));
    return integers && copy_items(integers.get(), "int64", ticks);
}

// A tick count split into whole days since the zero of the count, whole
// seconds of the day and ticks of the second.
struct DaySecondTicks {
    // Carries the sign of the whole value: for a count before the zero point `days` is negative,
    // while the other two fields still count forwards from the start of that day.
    long long days;
    long long second_of_day;
    long long ticks;
};

DaySecondTicks split_ticks(long long value, const TickUnit &unit) {
    // Every base unit is a whole number of days (W, D), divides a day
    // (h, m, s), or divides a second.
    if (unit.seconds >= 86400) {
        // Weeks are the one unit longer than a day here, so the factor is 7 for them and 1 for
        // days.
        return DaySecondTicks{value * (unit.seconds / 86400), 0, 0};
    }
    if (unit.seconds > 0) {
        // For hours this is 24. A value of -1 h gives day -1 by floor division, then (-1 + 24) *
        // 3600 = 82800, which is 23:00 on the day before the zero point.
        const long long ticks_per_day = 86400 / unit.seconds;
        const long long days = floor_divide(value, ticks_per_day);
        return DaySecondTicks{days, (value - days * ticks_per_day) * unit.seconds, 0};
    }
    // For units below a second the split is made twice, first into seconds and then into days. A
    // value of -1 ns gives second -1 with 999999999 ticks, then day -1 with second 86399.
    const long long whole_seconds = floor_divide(value, unit.ticks_per_second);
    const long long ticks = value - whole_seconds * unit.ticks_per_second;
    const long long days = floor_divide(whole_seconds, 86400);
    return DaySecondTicks{days, whole_seconds - days * 86400, ticks};
}

// datetime64 and timedelta64 share this value, so read_datetime64 and read_durations both test for
// it. datetime64_array refuses to write it as an ordinary instant.
constexpr long long not_a_time = LLONG_MIN;  // NaT in NumPy's int64 form

// numpy.datetime64 values (no leap seconds; read in the given scale).
bool read_datetime64(PyObject *value, int scale, std::vector<SplitJd> &instants) {
    OwnedRef array = one_dimensional_array(value);
    if (!array) {
        return false;
    }
    // A kind of 0 also ends here, but then an exception is already set and must not be replaced by
    // the message about the wrong type.
    if (array_kind(array.get()) != 'M') {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ValueError, needs_datetime64_message, value);
        }
        return false;
    }
    TickUnit unit;
    std::vector<long long> ticks;
    if (!fixed_unit_ticks(array, unit, ticks)) {
        return false;
    }
    instants.resize(ticks.size());
    for (size_t i = 0; i < ticks.size(); i++) {
        if (ticks[i] == not_a_time) {
            PyErr_Format(PyExc_ValueError, not_a_time_message, static_cast<Py_ssize_t>(i));
            return false;
        }
        const DaySecondTicks parts = split_ticks(ticks[i], unit);
        ts::CalendarTime fields;
        // The day count goes through a calendar date and not straight to a Julian date, so that
        // calendar_time_to_jd applies the rules of the scale, including those for UTC days.
        ts::civil_from_unix_days(parts.days, fields.year, fields.month, fields.day);
        fields.hour = static_cast<int>(parts.second_of_day / 3600);
        fields.minute = static_cast<int>(parts.second_of_day / 60 % 60);
        const long long second = parts.second_of_day % 60;
        // The exact decimal seconds, correctly rounded to a double.
        if (unit.ticks_per_second <= 1000000000LL) {
            // Second and ticks are joined as one integer, at most 60 * 10^9, which a double holds
            // exactly, so the division is the only rounding. In milliseconds, 12.5 s is (12 * 1000
            // + 500) / 1000.
            fields.second = static_cast<double>(second * unit.ticks_per_second + parts.ticks) /
                            static_cast<double>(unit.ticks_per_second);
        } else {
            // For finer units the joined integer could be too large: 59 s in attoseconds is 5.9 *
            // 10^19, beyond a long long. The two parts are therefore converted separately and then
            // added.
            fields.second =
                static_cast<double>(second) +
                static_cast<double>(parts.ticks) / static_cast<double>(unit.ticks_per_second);
        }
        SplitJd jd;
        // The conversion is called directly here because calendar_time_to_instant needs a Python
        // object for its message. That object is made only when a date is refused, and the second
        // call with the same fields then raises the error.
        if (ts::calendar_time_to_jd(fields, scale == scale_utc, jd) == ts::calendar_ok) {
            instants[i] = ts::normalise_days(jd.jd1, jd.jd2);
            continue;
        }
        // Refused (a date outside the calendar): raise, naming the value.
        OwnedRef item(PySequence_GetItem(array.get(), static_cast<Py_ssize_t>(i)));
        if (item) {
            calendar_time_to_instant(fields, scale, item.get(), static_cast<Py_ssize_t>(i),
                                     instants[i]);
        }
        return false;
    }
    return true;
}

// datetime.datetime values: naive ones are in the given scale, aware ones
// are converted to UTC (and then to the given scale).
bool read_datetimes(PyObject *value, int scale, std::vector<SplitJd> &instants) {
    OwnedRef items;
    // A single datetime is put in a list of one, so that the loop below serves scalars and arrays
    // alike.
    if (PyDateTime_Check(value)) {
        items.reset(PyList_New(1));
        if (!items) {
            return false;
        }
        // PyList_SET_ITEM takes over a reference and `value` is only borrowed from the caller, so
        // one has to be added first.
        Py_INCREF(value);
        PyList_SET_ITEM(items.get(), 0, value);
    } else {
        // The object dtype keeps the items as the Python objects they are, time zones included.
        OwnedRef array = one_dimensional_array(value, "object");
        if (!array) {
            return false;
        }
        items = list_of(array.get());
        if (!items) {
            return false;
        }
    }
    const Py_ssize_t count = PyList_GET_SIZE(items.get());
    instants.resize(static_cast<size_t>(count));
    // Remembers which items were aware. Their fields are read as UTC in the first loop and only
    // these are converted to the requested scale in the second one, because one input may mix
    // naive and aware values.
    std::vector<bool> aware(static_cast<size_t>(count), false);
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        if (!PyDateTime_Check(item)) {
            PyErr_Format(PyExc_TypeError, not_a_datetime_message, item, i);
            return false;
        }
        OwnedRef naive = OwnedRef::borrow(item);
        OwnedRef offset(PyObject_CallMethod(item, "utcoffset", nullptr));
        if (!offset) {
            return false;
        }
        if (offset.get() != Py_None) {
            // An aware datetime names a UTC instant through its offset.
            OwnedRef shifted(PyNumber_Subtract(item, offset.get()));
            // Taking the offset away gives the clock time in UTC: 12:00 at +02:00 becomes 10:00.
            // The subtraction can leave the range of years that datetime supports, and Python's
            // exception is then passed on.
            if (!shifted) {
                return false;
            }
            // The shifted value still carries its old time zone. replace(tzinfo=None) removes it,
            // so `naive` holds plain UTC fields.
            OwnedRef keywords(Py_BuildValue("{s:O}", "tzinfo", Py_None));
            OwnedRef replace(PyObject_GetAttrString(shifted.get(), "replace"));
            OwnedRef empty(PyTuple_New(0));
            if (!keywords || !replace || !empty) {
                return false;
            }
            naive.reset(PyObject_Call(replace.get(), empty.get(), keywords.get()));
            if (!naive) {
                return false;
            }
            aware[i] = true;
        }
        ts::CalendarTime fields;
        fields.year = PyDateTime_GET_YEAR(naive.get());
        fields.month = PyDateTime_GET_MONTH(naive.get());
        fields.day = PyDateTime_GET_DAY(naive.get());
        fields.hour = PyDateTime_DATE_GET_HOUR(naive.get());
        fields.minute = PyDateTime_DATE_GET_MINUTE(naive.get());
        // Seconds and microseconds are joined as an integer, so the division that follows is the
        // only rounding: 59 s and 999999 us are 59999999 / 1e6.
        const long long microseconds = PyDateTime_DATE_GET_SECOND(naive.get()) * 1000000LL +
                                       PyDateTime_DATE_GET_MICROSECOND(naive.get());
        fields.second = static_cast<double>(microseconds) / 1e6;
        const int fields_scale = aware[i] ? static_cast<int>(scale_utc) : scale;
        // The message gets the original `item` and not the shifted value, so that the user sees
        // what was passed in.
        if (!calendar_time_to_instant(fields, fields_scale, item, i, instants[i])) {
            return false;
        }
    }
    if (scale != scale_utc) {
        for (Py_ssize_t i = 0; i < count; i++) {
            if (aware[i]) {
                // Converted one at a time because the neighbours may be naive and already in the
                // target scale.
                std::vector<SplitJd> one{instants[i]}, converted;
                if (!convert_scale(one, scale_utc, scale, converted)) {
                    return false;
                }
                instants[i] = converted[0];
            }
        }
    }
    return true;
}

// The format a value without an explicit format is read in; numbers have
// none.
bool guess_format(PyObject *value, int &format) {
    // Strings and datetimes are recognised without NumPy; anything else is turned into an array
    // and judged by its dtype. The reader chosen afterwards converts the value again for itself.
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        format = format_isot;
        return true;
    }
    if (PyDateTime_Check(value)) {
        format = format_datetime;
        return true;
    }
    OwnedRef array = call_numpy("asarray", value);
    if (!array) {
        return false;
    }
    const char kind = array_kind(array.get());
    switch (kind) {
        case 0:
            return false;
        case 'U':
        case 'S':
            format = format_isot;
            return true;
        case 'M':
            format = format_datetime64;
            return true;
        case 'O': {
            // An object array is judged by its first item alone. If a later item has another type,
            // the reader finds it and reports its index. ravel gives one flat row whatever the
            // number of dimensions, so that the first item can be taken by position.
            OwnedRef flat(PyObject_CallMethod(array.get(), "ravel", nullptr));
            if (!flat) {
                return false;
            }
            OwnedRef first(PySequence_GetItem(flat.get(), 0));
            if (first) {
                if (PyUnicode_Check(first.get()) || PyBytes_Check(first.get())) {
                    format = format_isot;
                    return true;
                }
                if (PyDateTime_Check(first.get())) {
                    format = format_datetime;
                    return true;
                }
            }
            // Taking the first item of an empty array has set an IndexError, which gives way to
            // the message about the format.
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, unknown_format_message, value);
            return false;
        }
        default:
            // Numbers end here on purpose: 60000.0 could be a modified Julian date or seconds of
            // unix time. An empty list ends here as well, since NumPy makes a float array of it.
            fail(PyExc_ValueError, numbers_need_format_message);
            return false;
    }
}

// ---------------------------------------------------------------------------
// Writing values

// Calendar fields of every instant in the Time's own scale, rounded to
// `decimals` digits of the second.
bool rounded_calendar_times(const TimeObject *time, int decimals,
                            std::vector<ts::RoundedCalendarTime> &out) {
    // Shared by the three calendar formats, which differ in their digits: 3 for isot, 6 for
    // datetime and 9 for datetime64. The text, datetime and datetime64 values are built from these
    // fields and not from the Julian date, so no further rounding takes place.
    out.resize(static_cast<size_t>(time->size));
    for (Py_ssize_t i = 0; i < time->size; i++) {
        if (ts::jd_to_rounded_calendar_time(SplitJd{time->jd1[i], time->jd2[i]},
                                            time->scale == scale_utc, decimals, out[i]) != 0) {
            raise_at_instant(no_calendar_date_message, i, SplitJd{time->jd1[i], time->jd2[i]});
            return false;
        }
    }
    return true;
}

void format_iso(const ts::RoundedCalendarTime &fields, int decimals, char *text, size_t size) {
    // `fraction` is a whole number of units of the last digit, and the width %0* pads it with
    // zeros: 7 with three decimals is written ".007". `decimals` must be the number the fields
    // were rounded to, or the digits would have another value.
    if (decimals > 0) {
        std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d.%0*ld", fields.year, fields.month,
                      fields.day, fields.hour, fields.minute, fields.second, decimals,
                      fields.fraction);
    } else {
        std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d", fields.year, fields.month,
                      fields.day, fields.hour, fields.minute, fields.second);
    }
}

PyObject *isot_array(const TimeObject *time) {
    std::vector<ts::RoundedCalendarTime> fields;
    if (!rounded_calendar_times(time, isot_decimals, fields)) {
        return nullptr;
    }
    OwnedRef texts(PyList_New(time->size));
    if (!texts) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < time->size; i++) {
        char text[64];
        format_iso(fields[i], isot_decimals, text, sizeof text);
        PyObject *item = PyUnicode_FromString(text);
        if (item == nullptr) {
            return nullptr;
        }
        // The list takes over the reference to `item`, so it is not released here. If a later item
        // fails, the list is dropped with its remaining slots still null, which Python allows.
        PyList_SET_ITEM(texts.get(), i, item);
    }
    // Without a dtype, NumPy would make a float array of an empty list. U23 is the width of
    // "YYYY-MM-DDThh:mm:ss.sss", so an empty Time also gives a string array.
    return call_numpy("array", texts.get(), time->size == 0 ? "U23" : nullptr).release();
}

bool refuse_leap_second(const ts::RoundedCalendarTime &fields, int decimals, Py_ssize_t index,
                        const char *target) {
    // A result of true means refused, with ValueError set, so the caller has to stop. The test
    // looks at the rounded second, which is the one that would be written.
    if (fields.second < 60) {
        return false;
    }
    char text[64];
    format_iso(fields, decimals, text, sizeof text);
    PyErr_Format(PyExc_ValueError, leap_second_output_message, text, index, target);
    return true;
}

PyObject *datetime64_array(const TimeObject *time) {
    constexpr int decimals = 9;
    std::vector<ts::RoundedCalendarTime> fields;
    if (!rounded_calendar_times(time, decimals, fields)) {
        return nullptr;
    }
    NewArray result;
    if (!new_array(time->size, "int64", result)) {
        return nullptr;
    }
    long long *nanoseconds = static_cast<long long *>(result.data);
    for (Py_ssize_t i = 0; i < time->size; i++) {
        const ts::RoundedCalendarTime &f = fields[i];
        if (refuse_leap_second(f, decimals, i, "datetime64")) {
            return nullptr;
        }
        // 128-bit arithmetic lets the range be tested after the calculation: the end of the year
        // 9999 is about 2.5 * 10^20 ns after 1970, far beyond the 9.2 * 10^18 that fit in an
        // int64.
        const __int128 days = ts::unix_days_from_civil(f.year, f.month, f.day);
        const __int128 seconds = days * 86400 + (f.hour * 60 + f.minute) * 60 + f.second;
        const __int128 total = seconds * 1000000000 + f.fraction;
        // The smallest int64 is refused along with everything below it, because NumPy would show
        // it as NaT.
        if (total <= static_cast<__int128>(LLONG_MIN) || total > static_cast<__int128>(LLONG_MAX)) {
            return fail(PyExc_ValueError, datetime64_range_message);
        }
        nanoseconds[i] = static_cast<long long>(total);
    }
    // The buffer is released before the int64 array is relabelled as datetime64[ns]. The view that
    // is returned keeps the array and its memory alive.
    result.view.release();
    return PyObject_CallMethod(result.array.get(), "view", "s", "datetime64[ns]");
}

PyObject *datetime_array(const TimeObject *time) {
    constexpr int decimals = 6;
    std::vector<ts::RoundedCalendarTime> fields;
    if (!rounded_calendar_times(time, decimals, fields)) {
        return nullptr;
    }
    OwnedRef length(PyLong_FromSsize_t(time->size));
    if (!length) {
        return nullptr;
    }
    OwnedRef result = call_numpy("empty", length.get(), "object");
    if (!result) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < time->size; i++) {
        const ts::RoundedCalendarTime &f = fields[i];
        if (refuse_leap_second(f, decimals, i, "datetime")) {
            return nullptr;
        }
        // The fields were rounded to six digits, so `fraction` is already the number of
        // microseconds. Years outside 1 to 9999 are refused by Python's datetime, and that
        // exception reaches the caller.
        OwnedRef item(PyDateTime_FromDateAndTime(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                                 static_cast<int>(f.fraction)));
        if (!item || PySequence_SetItem(result.get(), i, item.get()) != 0) {
            return nullptr;
        }
    }
    return result.release();
}

PyObject *unix_array(const TimeObject *time) {
    std::vector<SplitJd> utc;
    // Converted to UTC whatever the scale of the Time, because unix time counts UTC days. For TAI
    // and TT this can also issue the warning about dates before 1960.
    if (!instants_in_scale(time, scale_utc, utc)) {
        return nullptr;
    }
    const SplitJd epoch = unix_epoch();
    return double_array(time->size, [&](Py_ssize_t i) {
        // Each part is taken relative to the epoch before it is scaled. The difference of the
        // whole days times 86400 is exact, so the fraction is added with the digits it still has.
        // From jd1 + jd2 as one double, only steps of about 40 microseconds would be left.
        return (utc[i].jd1 - epoch.jd1) * ts::seconds_per_day +
               (utc[i].jd2 - epoch.jd2) * ts::seconds_per_day;
    });
}

PyObject *jd1_array(const TimeObject *time) {
    return double_array(time->size, [time](Py_ssize_t i) { return time->jd1[i]; });
}

PyObject *jd2_array(const TimeObject *time) {
    return double_array(time->size, [time](Py_ssize_t i) { return time->jd2[i]; });
}

PyObject *jd_array(const TimeObject *time) {
    // Adding the parts costs precision: near JD 2460000 neighbouring doubles are about 4.7e-10
    // days apart, some 40 microseconds. Code that needs the full precision has to use jd1 and jd2.
    return double_array(time->size, [time](Py_ssize_t i) { return time->jd1[i] + time->jd2[i]; });
}

PyObject *mjd_array(const TimeObject *time) {
    return double_array(time->size, [time](Py_ssize_t i) {
        // The zero point is taken from the whole day first, which is exact: 2460000 - 2400000.5 =
        // 59999.5, and a jd2 of 0.25 gives 59999.75. Adding jd1 and jd2 first would round to the
        // coarser steps of the larger number.
        return (time->jd1[i] - ts::mjd_zero_jd) + time->jd2[i];
    });
}

PyObject *value_in_format(const TimeObject *time, int format) {
    switch (format) {
        case format_jd:
            return jd_array(time);
        case format_mjd:
            return mjd_array(time);
        case format_isot:
            return isot_array(time);
        case format_datetime64:
            return datetime64_array(time);
        case format_datetime:
            return datetime_array(time);
        // Stands for format_unix. The stored format comes from parse_choice or guess_format or is
        // fixed in time_now, so no other value arrives here.
        default:
            return unix_array(time);
    }
}

// ---------------------------------------------------------------------------
// Construction

PyObject *time_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"val", "val2", "format", "scale", nullptr};
    PyObject *value = nullptr;
    PyObject *value2 = Py_None;
    PyObject *format_object = Py_None;
    PyObject *scale_object = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OOO:Time", const_cast<char **>(keywords),
                                     &value, &value2, &format_object, &scale_object)) {
        return nullptr;
    }
    // UTC applies when no scale is given, except for a Time as the value, which keeps its own
    // scale further down.
    int scale = scale_utc;
    if (scale_object != Py_None &&
        !parse_choice(scale_object, scale_names, scale_count, scale_choices_message, scale)) {
        return nullptr;
    }
    // -1 means that no format was named. A Time then hands on its own format, and other values go
    // through guess_format, which replaces the -1 before the format is used as an index.
    int format = -1;
    if (format_object != Py_None &&
        !parse_choice(format_object, format_names, format_count, format_choices_message, format)) {
        return nullptr;
    }
    // C++ exceptions must not pass through the interpreter's C code, so a failed vector allocation
    // is turned into a MemoryError here. The other entry points that work with vectors of instants
    // of unbounded size are written the same way.
    try {
        std::vector<SplitJd> instants;
        if (is_time(value)) {
            // The same instants, in the scale asked for (or the same one).
            const TimeObject *source = as_time(value);
            if (value2 != Py_None) {
                return fail(PyExc_ValueError, val2_with_time_message);
            }
            // Looks at scale_object and not at `scale`, which holds UTC by default: Time(t) for a
            // t in TT must stay in TT.
            const int target_scale = scale_object == Py_None ? source->scale : scale;
            if (!instants_in_scale(source, target_scale, instants)) {
                return nullptr;
            }
            // With a Time as the value, `format` selects only the form of `value` and of the repr.
            // The instants are the same in whatever format.
            return make_time(type, instants, target_scale, format < 0 ? source->format : format)
                .release();
        }
        if (format < 0 && !guess_format(value, format)) {
            return nullptr;
        }
        const bool numeric = format == format_jd || format == format_mjd || format == format_unix;
        // Calendar formats have no second part, so a val2 is refused and not ignored.
        if (!numeric && value2 != Py_None) {
            PyErr_Format(PyExc_ValueError, val2_format_message, format_names[format]);
            return nullptr;
        }
        bool read = false;
        switch (format) {
            case format_isot:
                read = read_iso_strings(value, scale, instants);
                break;
            case format_datetime64:
                read = read_datetime64(value, scale, instants);
                break;
            case format_datetime:
                read = read_datetimes(value, scale, instants);
                break;
            // Takes the three numeric formats. It relies on `format` having been set, either by
            // the caller or by guess_format, which gives numbers an error and not a format.
            default:
                read = read_numbers(value, value2, format, scale, instants);
                break;
        }
        if (!read) {
            return nullptr;
        }
        return make_time(type, instants, scale, format).release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

PyObject *time_now(PyObject *cls, PyObject *) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Whole seconds and fraction are passed on separately. As one double, a present-day count of
    // about 1.7 * 10^9 seconds would have steps of roughly 0.24 microseconds.
    const long long whole_seconds = floor_divide(nanoseconds, 1000000000LL);
    const long long fraction_ns = nanoseconds - whole_seconds * 1000000000LL;
    const SplitJd now =
        utc_from_unix(static_cast<double>(whole_seconds), static_cast<double>(fraction_ns) / 1e9);
    // `cls` is the class that now() was called on, so a subclass gets an instance of itself. The
    // braces make a vector with one instant.
    return make_time(reinterpret_cast<PyTypeObject *>(cls), {now}, scale_utc, format_datetime)
        .release();
}

// Rebuilds a Time from exact jd1/jd2 parts, as pickling stores it.
PyObject *time_from_parts(PyObject *cls, PyObject *args) {
    PyObject *jd1_object, *jd2_object;
    const char *scale_name, *format_name;
    if (!PyArg_ParseTuple(args, "OOss:_from_parts", &jd1_object, &jd2_object, &scale_name,
                          &format_name)) {
        return nullptr;
    }
    // The names go back into Python strings because parse_choice works on objects and shows the
    // rejected one in its message.
    OwnedRef scale_text(PyUnicode_FromString(scale_name));
    OwnedRef format_text(PyUnicode_FromString(format_name));
    int scale, format;
    if (!scale_text || !format_text ||
        !parse_choice(scale_text.get(), scale_names, scale_count, scale_choices_message, scale) ||
        !parse_choice(format_text.get(), format_names, format_count, format_choices_message,
                      format)) {
        return nullptr;
    }
    try {
        std::vector<double> jd1, jd2;
        OwnedRef jd1_array = one_dimensional_array(jd1_object);
        // jd2 is looked at only when jd1 was read, so that no Python call is made with an
        // exception pending.
        OwnedRef jd2_array = jd1_array ? one_dimensional_array(jd2_object) : OwnedRef();
        if (!jd2_array || !copy_items(jd1_array.get(), "float64", jd1) ||
            !copy_items(jd2_array.get(), "float64", jd2)) {
            return nullptr;
        }
        if (jd1.size() != jd2.size()) {
            return fail(PyExc_ValueError, parts_length_message);
        }
        std::vector<SplitJd> instants(jd1.size());
        for (size_t i = 0; i < jd1.size(); i++) {
            // The parts are stored as they come, without normalise_days, so the doubles of the
            // pickled object return bit for bit. The caller has to pass parts that already follow
            // the split, as time_reduce does.
            instants[i] = SplitJd{jd1[i], jd2[i]};
        }
        return make_time(reinterpret_cast<PyTypeObject *>(cls), instants, scale, format).release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

PyObject *time_reduce(PyObject *self, PyObject *) {
    const TimeObject *time = as_time(self);
    // Looked up on the object's own type, so that a subclass is rebuilt as that subclass.
    OwnedRef from_parts(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), "_from_parts"));
    OwnedRef jd1(jd1_array(time));
    OwnedRef jd2(jd2_array(time));
    if (!from_parts || !jd1 || !jd2) {
        return nullptr;
    }
    // The form that pickle expects: a callable and the tuple of its arguments. Scale and format go
    // in as names and not as enum numbers, so stored pickles do not depend on the order of the
    // enums. Py_BuildValue takes references of its own; the local ones are released on return.
    return Py_BuildValue("O(OOss)", from_parts.get(), jd1.get(), jd2.get(),
                         scale_names[time->scale], format_names[time->format]);
}

// ---------------------------------------------------------------------------
// Attributes

PyObject *get_size(PyObject *self, void *) {
    return PyLong_FromSsize_t(as_time(self)->size);
}
PyObject *get_shape(PyObject *self, void *) {
    return Py_BuildValue("(n)", as_time(self)->size);
}
PyObject *get_ndim(PyObject *, void *) {
    return PyLong_FromLong(1);
}
PyObject *get_scale(PyObject *self, void *) {
    return PyUnicode_FromString(scale_names[as_time(self)->scale]);
}
PyObject *get_format(PyObject *self, void *) {
    return PyUnicode_FromString(format_names[as_time(self)->format]);
}
PyObject *get_jd(PyObject *self, void *) {
    return jd_array(as_time(self));
}
PyObject *get_jd1(PyObject *self, void *) {
    return jd1_array(as_time(self));
}
PyObject *get_jd2(PyObject *self, void *) {
    return jd2_array(as_time(self));
}
PyObject *get_mjd(PyObject *self, void *) {
    return mjd_array(as_time(self));
}
PyObject *get_isot(PyObject *self, void *) {
    return isot_array(as_time(self));
}
PyObject *get_datetime64(PyObject *self, void *) {
    return datetime64_array(as_time(self));
}
PyObject *get_datetime(PyObject *self, void *) {
    return datetime_array(as_time(self));
}
PyObject *get_unix(PyObject *self, void *) {
    return unix_array(as_time(self));
}
PyObject *get_value(PyObject *self, void *) {
    return value_in_format(as_time(self), as_time(self)->format);
}

PyObject *in_scale(PyObject *self, int scale) {
    const TimeObject *time = as_time(self);
    if (time->scale == scale) {
        return Py_NewRef(self);  // immutable: the same object serves
    }
    try {
        std::vector<SplitJd> converted;
        if (!instants_in_scale(time, scale, converted)) {
            return nullptr;
        }
        // Built with the object's own type, so a subclass is kept, and with the old format, so
        // `value` has the same form in the new scale.
        return make_time(Py_TYPE(self), converted, scale, time->format).release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

PyObject *get_utc(PyObject *self, void *) {
    return in_scale(self, scale_utc);
}
PyObject *get_tai(PyObject *self, void *) {
    return in_scale(self, scale_tai);
}
PyObject *get_tt(PyObject *self, void *) {
    return in_scale(self, scale_tt);
}

PyObject *time_repr(PyObject *self) {
    const TimeObject *time = as_time(self);
    // The value is written out in the Time's own format, so its limits apply here as well: a leap
    // second in format 'datetime' makes repr() raise ValueError.
    OwnedRef value(value_in_format(time, time->format));
    if (!value) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<Time object: scale='%s' format='%s' value=%S>",
                                scale_names[time->scale], format_names[time->format], value.get());
}

// ---------------------------------------------------------------------------
// Sequence behaviour

Py_ssize_t time_length(PyObject *self) {
    return as_time(self)->size;
}

// Copies the chosen instants bit for bit into a new Time with the same type, scale and format. The
// indices are not checked here, so callers must pass values from 0 to size - 1. They may repeat
// and come in any order, and an empty list gives an empty Time.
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

PyObject *time_item(PyObject *self, Py_ssize_t index) {
    // The sequence protocol has already added the length to negative indices.
    if (index < 0 || index >= as_time(self)->size) {
        // IndexError is also what ends a for loop over a Time: the type has no iterator of its
        // own, so Python asks for items 0, 1, 2 and so on until this exception comes.
        return fail(PyExc_IndexError, index_range_message);
    }
    // The braces build a list with one index, not a vector of `index` zeros, so the result is a
    // Time of size 1.
    return gather(self, {index}).release();
}

// True for a Python int or a NumPy integer scalar (not an array, which
// selects like NumPy's fancy indexing).
bool is_integer_index(PyObject *key) {
    // A Python bool is an int as well, so True selects item 1 and is not taken as a mask.
    if (PyLong_Check(key)) {
        return true;
    }
    if (!PyIndex_Check(key)) {
        return false;
    }
    // NumPy's array type offers __index__ for arrays of every shape, so PyIndex_Check alone would
    // take [0, 2] as an array for a single integer. The number of dimensions decides: 0 is a
    // scalar, anything more goes to array selection. An object without "ndim" is an integer of
    // some other kind.
    OwnedRef ndim(PyObject_GetAttrString(key, "ndim"));
    if (!ndim) {
        PyErr_Clear();
        return true;
    }
    return PyLong_Check(ndim.get()) && PyLong_AsLong(ndim.get()) == 0;
}

PyObject *time_subscript(PyObject *self, PyObject *key) {
    const TimeObject *time = as_time(self);
    try {
        if (is_integer_index(key)) {
            Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
            if (index == -1 && PyErr_Occurred()) {
                return nullptr;
            }
            // mp_subscript receives negative indices unchanged. With size 5, -2 becomes 3; -7
            // becomes -2, which time_item refuses.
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
            // Clips start and stop to the size and returns how many items the slice has. For size
            // 10 and [8:2:-3] that is 2, and the loop gives 8 and 5. A slice out of range gives 0
            // and so an empty Time.
            const Py_ssize_t count = PySlice_AdjustIndices(time->size, &start, &stop, step);
            indices.resize(static_cast<size_t>(count));
            for (Py_ssize_t i = 0; i < count; i++) {
                indices[i] = start + i * step;
            }
            return gather(self, indices).release();
        }
        // Integer arrays and boolean masks select as NumPy selects.
        OwnedRef length(PyLong_FromSsize_t(time->size));
        OwnedRef positions = length ? call_numpy("arange", length.get()) : OwnedRef();
        // NumPy applies the key to the positions 0 to size - 1, so its own rules decide: with size
        // 4 the key [-1, 0] gives 3 and 0, and a mask gives the places where it is true. Positions
        // out of range raise NumPy's IndexError, so what reaches gather lies within the array.
        OwnedRef selected =
            positions ? OwnedRef(PyObject_GetItem(positions.get(), key)) : OwnedRef();
        if (!selected) {
            return nullptr;
        }
        // A single position becomes an array of one item, and a key that would give a result with
        // two dimensions is refused here.
        OwnedRef flat = one_dimensional_array(selected.get());
        std::vector<long long> chosen;
        if (!flat || !copy_items(flat.get(), "int64", chosen)) {
            return nullptr;
        }
        indices.assign(chosen.begin(), chosen.end());
        return gather(self, indices).release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

// ---------------------------------------------------------------------------
// Comparison

// Elementwise comparison of two Times in the first one's scale, as a NumPy
// bool array (one-to-one, or one instant against all).
PyObject *time_richcompare(PyObject *self, PyObject *other, int op) {
    // Python then tries the other operand. When both decline, == and != fall back to comparing
    // identity, and the ordering operators raise TypeError.
    if (!is_time(self) || !is_time(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const TimeObject *left = as_time(self);
    try {
        std::vector<SplitJd> right;
        if (!instants_in_scale(as_time(other), left->scale, right)) {
            return nullptr;
        }
        const Py_ssize_t left_size = left->size;
        const Py_ssize_t right_size = static_cast<Py_ssize_t>(right.size());
        // Different sizes raise an error for == as well and do not simply give False.
        if (left_size != right_size && left_size != 1 && right_size != 1) {
            PyErr_Format(PyExc_ValueError, compare_sizes_message, left_size, right_size);
            return nullptr;
        }
        // A single instant takes on the size of the other side, even if that is 0, so comparing it
        // with an empty Time gives an empty array and the loop reads nothing.
        const Py_ssize_t count = left_size == 1 ? right_size : left_size;
        NewArray result;
        if (!new_array(count, "bool", result)) {
            return nullptr;
        }
        bool *flags = static_cast<bool *>(result.data);
        for (Py_ssize_t i = 0; i < count; i++) {
            const Py_ssize_t l = left_size == 1 ? 0 : i;
            const SplitJd &r = right[right_size == 1 ? 0 : i];
            // Subtracting part by part keeps differences that would vanish if jd1 and jd2 were
            // added up first. It also treats two splits of one instant as equal: (0, 0.5) and (1,
            // -0.5) give -1 + 1 = 0. Equality is exact, without a tolerance.
            const double difference = (left->jd1[l] - r.jd1) + (left->jd2[l] - r.jd2);
            bool flag = false;
            switch (op) {
                case Py_LT:
                    flag = difference < 0.0;
                    break;
                case Py_LE:
                    flag = difference <= 0.0;
                    break;
                case Py_EQ:
                    flag = difference == 0.0;
                    break;
                case Py_NE:
                    // For an instant that is not a number the difference is NaN: != is then true
                    // and the other five comparisons are false, as for ordinary floats.
                    flag = !(difference == 0.0);
                    break;
                case Py_GT:
                    flag = difference > 0.0;
                    break;
                default:
                    flag = difference >= 0.0;
                    break;
            }
            flags[i] = flag;
        }
        result.view.release();
        return result.array.release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

// ---------------------------------------------------------------------------
// Adding durations

// Reads a datetime.timedelta or numpy.timedelta64 (scalar or array) as
// durations in days. Returns 1 if read, 0 if `value` is not a duration,
// -1 with an exception set.
int read_durations(PyObject *value, std::vector<SplitJd> &durations) {
    if (PyDelta_Check(value)) {
        const long long microseconds = PyDateTime_DELTA_GET_SECONDS(value) * 1000000LL +
                                       PyDateTime_DELTA_GET_MICROSECONDS(value);
        // Python keeps the seconds and microseconds of a timedelta non-negative and puts the sign
        // in the days: -6 h is day -1 plus 0.75 of a day. The pair is used in that form, and
        // shift_time normalises only the sum.
        durations.assign(1, SplitJd{static_cast<double>(PyDateTime_DELTA_GET_DAYS(value)),
                                    static_cast<double>(microseconds) / 86400e6});
        return 1;
    }
    // Common operands that cannot be durations are turned away at once, without the cost of making
    // an array.
    if (PyFloat_Check(value) || PyLong_Check(value) || PyUnicode_Check(value)) {
        return 0;
    }
    OwnedRef array = call_numpy("asarray", value);
    if (!array) {
        // An object that NumPy cannot take is simply no duration. The exception has to be cleared,
        // because shift_time answers 0 with NotImplemented, which must not be returned with an
        // exception set.
        PyErr_Clear();
        return 0;
    }
    if (array_kind(array.get()) != 'm') {
        PyErr_Clear();
        return 0;
    }
    // From here on the value is known to be a timedelta64, so problems such as two dimensions are
    // real errors and give -1, not 0.
    OwnedRef flat = one_dimensional_array(array.get());
    if (!flat) {
        return -1;
    }
    TickUnit unit;
    std::vector<long long> ticks;
    if (!fixed_unit_ticks(flat, unit, ticks)) {
        return -1;
    }
    durations.resize(ticks.size());
    for (size_t i = 0; i < ticks.size(); i++) {
        if (ticks[i] == not_a_time) {
            PyErr_Format(PyExc_ValueError, duration_not_a_time_message, static_cast<Py_ssize_t>(i));
            return -1;
        }
        const DaySecondTicks parts = split_ticks(ticks[i], unit);
        double fraction;
        // second_of_day * 10^9 + ticks stays below 8.64 * 10^13, which a double holds exactly, as
        // it does the divisor. For finer units that no longer holds in general, so the two parts
        // are divided separately and added.
        if (unit.ticks_per_second <= 1000000000LL) {
            // Exact numerator, one rounding.
            fraction =
                static_cast<double>(parts.second_of_day * unit.ticks_per_second + parts.ticks) /
                (86400.0 * static_cast<double>(unit.ticks_per_second));
        } else {
            fraction = static_cast<double>(parts.second_of_day) / 86400.0 +
                       static_cast<double>(parts.ticks) /
                           (86400.0 * static_cast<double>(unit.ticks_per_second));
        }
        // The fraction runs from 0 up to 1 and is not yet within half a day, so the pair must be
        // normalised after it has been added to an instant.
        durations[i] = SplitJd{static_cast<double>(parts.days), fraction};
    }
    return 1;
}

// time + sign * durations. UTC instants are shifted in TAI, so that a
// duration counts SI seconds across leap seconds.
PyObject *shift_time(PyObject *time_object, PyObject *duration_object, double sign) {
    const TimeObject *time = as_time(time_object);
    try {
        std::vector<SplitJd> durations;
        const int read = read_durations(duration_object, durations);
        // 0 leaves the operation to the other operand, and Python raises TypeError if that
        // declines too. -1 passes on the exception that read_durations has set.
        if (read <= 0) {
            if (read == 0) {
                Py_RETURN_NOTIMPLEMENTED;
            }
            return nullptr;
        }
        const Py_ssize_t time_size = time->size;
        const Py_ssize_t duration_size = static_cast<Py_ssize_t>(durations.size());
        if (time_size != duration_size && time_size != 1 && duration_size != 1) {
            PyErr_Format(PyExc_ValueError, add_sizes_message, duration_size, time_size);
            return nullptr;
        }
        // TAI has no leap seconds, so a plain addition of days is right there. Adding 2 s to
        // 2016-12-31T23:59:59 UTC gives 2017-01-01T00:00:00, since 23:59:60 lies between them;
        // added to the UTC date directly, it would give one second later. TAI and TT are worked on
        // as they are.
        const int work_scale = time->scale == scale_utc ? static_cast<int>(scale_tai) : time->scale;
        std::vector<SplitJd> instants;
        if (!instants_in_scale(time, work_scale, instants)) {
            return nullptr;
        }
        const Py_ssize_t count = time_size == 1 ? duration_size : time_size;
        std::vector<SplitJd> shifted(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; i++) {
            const SplitJd &instant = instants[time_size == 1 ? 0 : i];
            const SplitJd &duration = durations[duration_size == 1 ? 0 : i];
            // The sign applies to both parts. Taking away -6 h, held as -1 and 0.75, adds +1 and
            // -0.75, which is 6 h later. Normalising then brings the fraction back to half a day
            // or less.
            shifted[i] = ts::normalise_days(instant.jd1 + sign * duration.jd1,
                                            instant.jd2 + sign * duration.jd2);
        }
        std::vector<SplitJd> result;
        // For TAI and TT the two scales are the same and this only copies. For UTC it goes back
        // from TAI and can fail if the shifted date lies outside the calendar.
        if (!convert_scale(shifted, work_scale, time->scale, result)) {
            return nullptr;
        }
        return make_time(Py_TYPE(time_object), result, time->scale, time->format).release();
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    }
}

// Python calls this slot for either operand but keeps their order, so the Time may be on the
// right, as in timedelta + Time. Two Times cannot be added.
PyObject *time_add(PyObject *left, PyObject *right) {
    if (is_time(left) && !is_time(right)) {
        return shift_time(left, right, 1.0);
    }
    if (is_time(right) && !is_time(left)) {
        return shift_time(right, left, 1.0);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// Only Time minus duration is defined here. A duration minus a Time and the difference of two
// Times are both left as unsupported.
PyObject *time_subtract(PyObject *left, PyObject *right) {
    if (is_time(left) && !is_time(right)) {
        return shift_time(left, right, -1.0);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// ---------------------------------------------------------------------------
// Type and module definitions

PyGetSetDef time_getset[] = {
    {"size", get_size, nullptr, "Number of instants.", nullptr},
    {"shape", get_shape, nullptr, "(size,): a Time is always one-dimensional.", nullptr},
    {"ndim", get_ndim, nullptr, "Number of dimensions: always 1.", nullptr},
    {"scale", get_scale, nullptr, "Time scale: 'utc', 'tai' or 'tt'.", nullptr},
    {"format", get_format, nullptr, "Format the values were given in; the form of `value`.",
     nullptr},
    {"value", get_value, nullptr, "The instants in the Time's format.", nullptr},
    {"jd", get_jd, nullptr,
     "Julian dates jd1 + jd2 in the Time's scale: a new writable float64 array at each access.",
     nullptr},
    {"jd1", get_jd1, nullptr, "Whole-day parts of the Julian dates (float64 array, a copy).",
     nullptr},
    {"jd2", get_jd2, nullptr,
     "Day fractions of the Julian dates, |jd2| <= 0.5 (float64 array, a copy).", nullptr},
    {"mjd", get_mjd, nullptr, "Modified Julian dates, JD - 2400000.5 (float64 array).", nullptr},
    {"isot", get_isot, nullptr,
     "ISO 8601 text 'YYYY-MM-DDThh:mm:ss.sss' in the Time's scale (str array).", nullptr},
    {"datetime64", get_datetime64, nullptr,
     "numpy.datetime64[ns] values in the Time's scale; a leap second raises ValueError.", nullptr},
    {"datetime", get_datetime, nullptr,
     "Naive datetime.datetime values (microseconds) in the Time's scale, as an object array; a "
     "leap second "
     "raises ValueError.",
     nullptr},
    {"unix", get_unix, nullptr,
     "Seconds since 1970-01-01 00:00 UTC counting 86400 s per UTC day (leap seconds not counted).",
     nullptr},
    {"utc", get_utc, nullptr, "The same instants in UTC.", nullptr},
    {"tai", get_tai, nullptr, "The same instants in TAI.", nullptr},
    {"tt", get_tt, nullptr, "The same instants in TT.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// now and _from_parts are class methods and receive the class they are called on, which is how
// results get the type of a subclass.
PyMethodDef time_methods[] = {
    {"now", time_now, METH_CLASS | METH_NOARGS,
     "now()\n--\n\nThe current instant from the system clock, in UTC."},
    {"_from_parts", time_from_parts, METH_CLASS | METH_VARARGS,
     "_from_parts(jd1, jd2, scale, format)\n--\n\nRebuild a Time from its exact two-part Julian "
     "dates "
     "(used by pickling)."},
    {"__reduce__", time_reduce, METH_NOARGS,
     "Pickle support: the exact jd1/jd2 parts, scale and format."},
    {nullptr, nullptr, 0, nullptr},
};

// Python reads this specially named member when it creates the type and learns from it where the
// list of weak references is kept. Without it, a Time could not be weakly referenced.
PyMemberDef time_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(TimeObject, weak_references), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

constexpr const char *time_doc =
    "Time(val, val2=None, format=None, scale=None)\n"
    "--\n\n"
    "An immutable one-dimensional array of instants.\n\n"
    "Each instant is a Julian date kept as two doubles, jd1 (a whole number) and\n"
    "jd2 (|jd2| <= 0.5), so that precision is kept far below a nanosecond. The\n"
    "conventions are those of astropy's Time.\n\n"
    "val, val2\n"
    "    The instants: a scalar (which gives one instant) or a one-dimensional\n"
    "    sequence or array; more dimensions raise ValueError. val2, for numeric\n"
    "    formats only, is added to val (e.g. the day fraction of a JD).\n"
    "format\n"
    "    'jd', 'mjd', 'unix' (numbers: required for them), 'isot' (ISO 8601\n"
    "    'YYYY-MM-DD[Thh:mm[:ss[.sss]]][Z]', 'T' or a blank between date and time;\n"
    "    second 60 in a UTC leap second), 'datetime64' (numpy.datetime64),\n"
    "    'datetime' (datetime.datetime: naive ones are in `scale`, aware ones are\n"
    "    converted to UTC). Guessed for strings, datetime64 and datetime values.\n"
    "    'unix' counts seconds since 1970-01-01 00:00 UTC at 86400 s per UTC day.\n"
    "scale\n"
    "    'utc' (default), 'tai' or 'tt'. A Time as val is converted to `scale`.\n\n"
    "UTC Julian dates are quasi-JDs: a day that ends with a leap second has\n"
    "86401 s, and its fraction of the day counts them. The built-in leap-second\n"
    "table runs from 1960-01-01 (with the drifting offsets of 1960-1971) to its\n"
    "last entry, 2017-01-01 (TAI-UTC = 37 s); later instants keep 37 s, since no\n"
    "leap second has been announced after it. Before 1960 UTC is not defined:\n"
    "converting such instants between UTC and TAI takes TAI-UTC = 0 s and issues\n"
    "a RuntimeWarning. TT = TAI + 32.184 s.\n\n"
    "Attributes: size, shape, scale, format, value, jd (a new writable float64\n"
    "array each time), jd1, jd2, mjd, isot, datetime64, datetime, unix, and utc,\n"
    "tai, tt (the same instants in that scale). len(), indexing (an integer gives\n"
    "a Time of size 1), slicing, integer and boolean array selection, elementwise\n"
    "comparison, pickling, Time.now(). Adding or subtracting a datetime.timedelta\n"
    "or numpy.timedelta64 (scalar or array) gives a new Time; UTC instants are\n"
    "shifted in TAI, so durations count SI seconds across leap seconds.\n";

// Hashing is switched off because == gives an array, not the single truth value that a dict or set
// needs. The sequence slots serve iteration and PySequence_GetItem, and the mapping slot takes
// every t[key]. The sequence length slot matters for time_item too, since Python uses it to turn
// negative indices into positive ones.
PyType_Slot time_slots[] = {
    {Py_tp_doc, const_cast<char *>(time_doc)},
    {Py_tp_new, reinterpret_cast<void *>(time_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(time_dealloc)},
    {Py_tp_repr, reinterpret_cast<void *>(time_repr)},
    {Py_tp_richcompare, reinterpret_cast<void *>(time_richcompare)},
    {Py_tp_hash, reinterpret_cast<void *>(PyObject_HashNotImplemented)},
    {Py_tp_getset, time_getset},
    {Py_tp_methods, time_methods},
    {Py_tp_members, time_members},
    {Py_sq_length, reinterpret_cast<void *>(time_length)},
    {Py_sq_item, reinterpret_cast<void *>(time_item)},
    {Py_mp_length, reinterpret_cast<void *>(time_length)},
    {Py_mp_subscript, reinterpret_cast<void *>(time_subscript)},
    {Py_nb_add, reinterpret_cast<void *>(time_add)},
    {Py_nb_subtract, reinterpret_cast<void *>(time_subtract)},
    {0, nullptr},
};

// The text before the last dot becomes the type's __module__, by which pickle finds the class
// again, so it has to match the place the module is imported from. The type can be subclassed, but
// its attributes cannot be set from Python.
PyType_Spec time_spec = {
    "vantorel.time.time.Time",
    static_cast<int>(sizeof(TimeObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE,
    time_slots,
};

int time_module_exec(PyObject *module) {
    // Objects of an interpreter that may have ended: forgotten, not released.
    numpy_cache = NumpyCache();
    // Fills the PyDateTimeAPI pointer of this source file. The PyDateTime and PyDelta macros used
    // above read through it, so it has to be done before the first Time is made. The macro returns
    // nothing, and a pointer that is still null shows that it failed.
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) {
        return -1;
    }
    OwnedRef type(PyType_FromModuleAndSpec(module, &time_spec, nullptr));
    if (!type) {
        return -1;
    }
    // NumPy arrays and scalars defer binary operations with a Time to it, so
    // that timedelta64 + Time reaches the Time's own addition.
    PyTypeObject *time_type_object = reinterpret_cast<PyTypeObject *>(type.get());
    // Written straight into the type's dictionary, because setting an attribute on an immutable
    // type is refused. A value of None is NumPy's agreed sign that its operators should return
    // NotImplemented for this type.
    if (PyDict_SetItemString(time_type_object->tp_dict, "__array_ufunc__", Py_None) != 0) {
        return -1;
    }
    // Needed after a direct change to the dictionary, so that Python drops attribute lookups it
    // may have cached for the type.
    PyType_Modified(time_type_object);
    // PyModule_AddObjectRef takes a reference of its own, so `type` still holds one, which goes to
    // time_type below.
    if (PyModule_AddObjectRef(module, "Time", type.get()) != 0) {
        return -1;
    }
    // Reached only when all the steps above have worked. If the module is initialised a second
    // time, the reference to the earlier type is given up, and is_time then knows only the new
    // one.
    Py_XDECREF(reinterpret_cast<PyObject *>(time_type));
    time_type = reinterpret_cast<PyTypeObject *>(type.release());
    return 0;
}

PyModuleDef_Slot time_module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(time_module_exec)},
    {0, nullptr},
};

// The 0 is the size of the per-module state: there is none, because the type and the NumPy cache
// are kept in globals of this file.
PyModuleDef time_module_def = {
    PyModuleDef_HEAD_INIT,
    "vantorel.time.time",
    "Instants and time scales: the Time type (UTC, TAI, TT; two-part Julian dates).",
    0,
    nullptr,
    time_module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Returns only the definition. Python creates the module from it and then runs time_module_exec,
// so errors while the type is being set up appear at that later step of the import.
PyMODINIT_FUNC PyInit_time(void) {
    return PyModuleDef_Init(&time_module_def);
}
