// The extension module vantorel.time.time: declarations shared by its
// sources, one per concern.
//
//   time_type.cpp        the module, its state, the type and its slots
//   time_instants.cpp    the instance record, scale conversion, arrays in and out
//   time_ticks.cpp       tick counts of datetime64 and timedelta64 values
//   time_readers.cpp     Time(...): numbers, text, datetime64, datetime,
//                        astropy Time, sequences of Times
//   time_outputs.cpp     jd, mjd, isot, datetime64, datetime, unix, value, repr
//   time_arithmetic.cpp  durations added and subtracted, differences, comparison
//   time_sequence.cpp    length, indexing, slicing, joining
//   time_pickling.cpp    pickling
//
// Each instant is a Julian date held as two doubles, jd1 (a whole number)
// and jd2 (|jd2| <= 0.5), so that the sum keeps far better than nanosecond
// precision. The type follows the conventions of astropy's Time: UTC Julian
// dates are quasi-JDs (a day that ends with a leap second lasts 86401 s),
// durations are added to UTC instants in TAI, "unix" counts 86400 s per UTC
// day. The arithmetic of dates and scales lives in time_scales.cpp. NumPy is
// used only through its Python interface, so one build serves every NumPy
// version from 1.20 on.
#pragma once

#include "py_helpers.hpp"

#include <cstddef>
#include <cstring>
#include <vector>

#include "numpy_calls.hpp"
#include "time_scales.hpp"

namespace vantorel::time_module {

using py::NumpyCalls;
using py::OwnedRef;
using vantorel::time::SplitJd;
namespace ts = vantorel::time;

// ---------------------------------------------------------------------------
// Scales and formats

enum Scale { scale_utc = 0, scale_tai = 1, scale_tt = 2 };
inline constexpr const char *scale_names[] = {"utc", "tai", "tt"};
inline constexpr int scale_count = 3;

enum Format {
    format_jd = 0,
    format_mjd,
    format_isot,
    format_datetime64,
    format_datetime,
    format_unix,
};
inline constexpr const char *format_names[] = {"jd",         "mjd",      "isot",
                                               "datetime64", "datetime", "unix"};
inline constexpr int format_count = 6;

inline constexpr const char *scale_choices_message =
    "scale must be one of 'utc', 'tai', 'tt', got %R";
inline constexpr const char *format_choices_message =
    "format must be one of 'jd', 'mjd', 'isot', 'datetime64', 'datetime', 'unix', got %R";
inline constexpr const char *dimensions_message =
    "Time holds a one-dimensional array of instants; the input has %d dimensions";
inline constexpr const char *calendar_range_message =
    "instant at index %zd (JD %s) is outside the range of the calendar";

// Reads `value` (a str) as one of `count` `names` into `choice`, or raises
// ValueError with `message` (one %R for the value).
bool parse_choice(PyObject *value, const char *const *names, int count, const char *message,
                  int &choice);

// ---------------------------------------------------------------------------
// The instance record

// Instants up to this number live in the record itself (most Time objects,
// like the epoch of an element set, hold one instant).
inline constexpr Py_ssize_t inline_capacity = 14;

struct TimeObject {
    PyObject_HEAD double *jd1;  // whole-day parts, `size` values
    double *jd2;                // day fractions, |jd2| <= 0.5, `size` values
    Py_ssize_t size;            // number of instants
    int scale;                  // a Scale
    int format;                 // a Format: the form of `value` and of the repr
    PyObject *weak_references;
    double inline_values[2 * inline_capacity];  // jd1 then jd2 for small arrays
};

// The instance size is a binary contract with the propagator, which checks it
// when it is imported.
static_assert(sizeof(TimeObject) == 280, "Time instance record must be 280 bytes");
static_assert(offsetof(TimeObject, jd1) == 16, "jd1 follows the object header");

inline TimeObject *as_time(PyObject *object) {
    return reinterpret_cast<TimeObject *>(object);
}

// ---------------------------------------------------------------------------
// The module state

// What one execution of the module owns: its Time type and its NumPy calls.
// A second execution (the module imported again after being removed from
// sys.modules) makes a state and a type of its own; instances of either type
// share the instance record, so every operation accepts both.
struct ModuleState {
    PyObject *time_type = nullptr;
    NumpyCalls numpy;
};

// The state of the module whose Time type `type` is or derives from, or
// null (no exception set) when `type` is no Time type.
ModuleState *state_of_type(PyTypeObject *type);

// True for an instance of a Time type (of any execution of the module) or of
// a subclass of one.
inline bool is_time(PyObject *object) {
    return state_of_type(Py_TYPE(object)) != nullptr;
}

// The NumPy calls of the module of `time`, which must be a Time.
inline NumpyCalls &numpy_of(PyObject *time) {
    return state_of_type(Py_TYPE(time))->numpy;
}

// ---------------------------------------------------------------------------
// Instants (time_instants.cpp)

// A Time of `type` with `size` instants whose values are left to the caller.
OwnedRef allocate_time(PyTypeObject *type, Py_ssize_t size, int scale, int format);

// A Time of `type` holding `instants`.
OwnedRef make_time(PyTypeObject *type, const std::vector<SplitJd> &instants, int scale, int format);

std::vector<SplitJd> instants_of(const TimeObject *time);

// Converts instants between scales, normalising the result. Instants that are
// not finite stay not finite. Warns once if UTC before 1960 was involved.
// Returns false with an exception set.
bool convert_scale(const std::vector<SplitJd> &from, int from_scale, int to_scale,
                   std::vector<SplitJd> &to);

// The instants of a Time in another scale.
bool instants_in_scale(const TimeObject *time, int scale, std::vector<SplitJd> &out);

// Raises ValueError with `message` (%zd then %s), filled with the index of
// an instant and its Julian date written out in full.
void raise_at_instant(const char *message, Py_ssize_t index, const SplitJd &instant);

// The whole-second Unix epoch as a normalised split JD.
SplitJd unix_epoch();

// Seconds since 1970-01-01 (86400 per UTC day) to a UTC quasi-JD.
SplitJd utc_from_unix(double seconds1, double seconds2);

long long floor_divide(long long numerator, long long denominator);

// numpy.asarray(value[, dtype]) as a one-dimensional array: a scalar becomes
// one item; more than one dimension is refused.
OwnedRef one_dimensional_array(NumpyCalls &numpy, PyObject *value, const char *dtype = nullptr);

// The items of a one-dimensional array converted to `dtype` ("float64" or
// "int64") and copied out.
bool copy_doubles(NumpyCalls &numpy, PyObject *array, std::vector<double> &items);
bool copy_int64s(NumpyCalls &numpy, PyObject *array, std::vector<long long> &items);

// The items of an array as a Python list (TypeError if tolist() gives
// anything else).
OwnedRef list_of(PyObject *array);

// ---------------------------------------------------------------------------
// Tick counts of datetime64 and timedelta64 values (time_ticks.cpp)

inline constexpr long long not_a_time = -9223372036854775807LL - 1;  // NaT as int64

// A tick count split into whole days since the zero of the count, whole
// seconds of the day and ticks of the second.
struct DaySecondTicks {
    long long days;
    long long second_of_day;
    long long ticks;
};

struct TickReading {
    std::vector<DaySecondTicks> parts;  // one per value
    long long ticks_per_second = 1;     // of `ticks`: 1 for units of a second or more
};

// Reads the values of `array` (one-dimensional, datetime64 or timedelta64)
// exactly, whatever their unit and multiplier. Refuses with ValueError: a NaT
// (`not_a_time_message`, one %zd: its index), a duration in years or months,
// and a value whose day count leaves the int64 range (the calendar-range
// message, at `origin`'s instant of that index for durations, or from
// 1970-01-01 for instants when `origin` is null). Returns false with the
// exception set.
bool read_ticks(NumpyCalls &numpy, PyObject *array, const char *not_a_time_message,
                const TimeObject *origin, TickReading &out);

// ---------------------------------------------------------------------------
// Entry points, gathered into the type's tables by time_type.cpp

PyObject *time_new(PyTypeObject *type, PyObject *args, PyObject *kwds);  // time_readers.cpp
PyObject *time_now(PyObject *cls, PyObject *unused);
PyObject *time_concatenate(PyObject *cls, PyObject *times);  // time_sequence.cpp
Py_ssize_t time_length(PyObject *self);
PyObject *time_item(PyObject *self, Py_ssize_t index);
PyObject *time_subscript(PyObject *self, PyObject *key);
PyObject *time_richcompare(PyObject *self, PyObject *other, int op);  // time_arithmetic.cpp
PyObject *time_add(PyObject *left, PyObject *right);
PyObject *time_subtract(PyObject *left, PyObject *right);
PyObject *time_reduce(PyObject *self, PyObject *unused);  // time_pickling.cpp
PyObject *time_from_parts(PyObject *cls, PyObject *args);
PyObject *time_repr(PyObject *self);                           // time_outputs.cpp
PyObject *time_to_value(PyObject *self, PyObject *format);     // time_outputs.cpp
PyObject *time_to_datetime(PyObject *self, PyObject *unused);  // time_outputs.cpp
PyObject *time_array(PyObject *self, PyObject *args, PyObject *kwds);
extern PyGetSetDef time_getset[];

// The joined instants of a sequence of Times (time_sequence.cpp), in the
// first one's scale or in `scale` when it is not negative; `format` gets the
// first one's format. Returns false with an exception set.
bool join_times(PyObject *sequence, int scale, std::vector<SplitJd> &instants, int &joined_scale,
                int &format);

// datetime.h gives each source its own pointer to the datetime C API: the
// module's execution has each source that uses it import it.
bool import_datetime_in_readers();
bool import_datetime_in_outputs();
bool import_datetime_in_arithmetic();

// Output arrays used beside the getters.
PyObject *jd1_array(const TimeObject *time);
PyObject *jd2_array(const TimeObject *time);

}  // namespace vantorel::time_module
