// Arithmetic of Times: durations added and subtracted, the elapsed time
// between two Times, and elementwise comparison.
//
// UTC instants are shifted and compared through TAI, so that durations count
// SI seconds across leap seconds.
#include "time_module.hpp"

#include <datetime.h>

#include <cmath>

namespace vantorel::time_module {

// PyDateTime_IMPORT fills the PyDateTimeAPI pointer of this source alone. PyDelta_Check in
// read_durations reads through it, so this must have succeeded before any Time is added or
// subtracted.
bool import_datetime_in_arithmetic() {
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

namespace {

constexpr const char *compare_sizes_message = "cannot compare Time arrays of sizes %zd and %zd";
constexpr const char *duration_not_a_time_message = "duration NaT at index %zd cannot be added";
constexpr const char *add_sizes_message = "cannot add %zd durations to a Time of size %zd";
constexpr const char *subtract_sizes_message = "cannot subtract a Time of size %zd from one of %zd";
constexpr const char *difference_range_message =
    "the time between the instants at index %zd is beyond the range of timedelta64[ns] "
    "(about 292 years)";

constexpr double nanoseconds_per_day = 86400e9;

// The sizes of two operands that broadcast one to one or one against all:
// the size of the result, or -1.
Py_ssize_t broadcast_size(Py_ssize_t left, Py_ssize_t right) {
    // A size of 1 yields to the other size, even to 0: sizes 1 and 0 give an empty result, while 3
    // and 2 give -1.
    if (left == right || right == 1) {
        return left;
    }
    return left == 1 ? right : -1;
}

// Reads a datetime.timedelta or numpy.timedelta64 (scalar or array) as
// durations in days, to be added to `time`. Returns 1 if read, 0 if `value`
// is not a duration, -1 with an exception set.
int read_durations(const TimeObject *time, PyObject *value, std::vector<SplitJd> &durations) {
    // A timedelta keeps its seconds and microseconds non-negative and carries the sign in its
    // days, so the fraction lies in [0, 1). Minus six hours is stored as -1 day and 64800 s, and
    // becomes (-1, 0.75).
    if (PyDelta_Check(value)) {
        // The LL factor forces 64-bit arithmetic: a day's worth of microseconds, up to
        // 86399999999, does not fit in 32 bits.
        const long long microseconds = PyDateTime_DELTA_GET_SECONDS(value) * 1000000LL +
                                       PyDateTime_DELTA_GET_MICROSECONDS(value);
        durations.assign(1, SplitJd{static_cast<double>(PyDateTime_DELTA_GET_DAYS(value)),
                                    static_cast<double>(microseconds) / 86400e6});
        return 1;
    }
    // Bare numbers and text carry no unit, so they are turned away here before NumPy could make an
    // array of them.
    if (PyFloat_Check(value) || PyLong_Check(value) || PyUnicode_Check(value)) {
        return 0;
    }
    NumpyCalls &numpy = numpy_of(reinterpret_cast<PyObject *>(const_cast<TimeObject *>(time)));
    // An astropy Quantity of a time unit: read as timedelta64[ns] (a Quantity
    // of another unit raises astropy's UnitConversionError).
    OwnedRef from_quantity;
    // Recognised by its two attributes, so astropy need not be imported. From here on `value` is
    // borrowed from `from_quantity`, which is declared outside this block to keep it alive until
    // the end of the function.
    if (PyObject_HasAttrString(value, "unit") && PyObject_HasAttrString(value, "to_value")) {
        OwnedRef nanoseconds(PyObject_CallMethod(value, "to_value", "s", "ns"));
        if (!nanoseconds) {
            return -1;
        }
        OwnedRef as_array = numpy.call("asarray", nanoseconds.get());
        if (!as_array) {
            return -1;
        }
        // astype cuts off the fraction of a float, so a product that comes out as 2.9999999999 ns
        // would become 2 ns without this rounding.
        OwnedRef rounded(PyObject_CallMethod(as_array.get(), "round", nullptr));
        if (!rounded) {
            return -1;
        }
        from_quantity =
            OwnedRef(PyObject_CallMethod(rounded.get(), "astype", "s", "timedelta64[ns]"));
        if (!from_quantity) {
            return -1;
        }
        value = from_quantity.get();
    }
    OwnedRef array = numpy.call("asarray", value);
    // A failed conversion counts as "not a duration" too. The exception has to be cleared because
    // 0 promises the caller that none is set.
    if (!array || py::dtype_kind(array.get()) != 'm') {
        PyErr_Clear();
        return 0;
    }
    OwnedRef flat = one_dimensional_array(numpy, array.get());
    if (!flat) {
        return -1;
    }
    TickReading reading;
    // `time` is passed as the origin so that a duration out of range is reported at the instant it
    // was to be added to.
    if (!read_ticks(numpy, flat.get(), duration_not_a_time_message, time, reading)) {
        return -1;
    }
    const long long ticks_per_second = reading.ticks_per_second;
    durations.resize(reading.parts.size());
    for (size_t i = 0; i < reading.parts.size(); i++) {
        const DaySecondTicks &parts = reading.parts[i];
        double fraction;
        // Up to nanosecond ticks the numerator stays below 86400e9, far under 2^53, so numerator
        // and denominator are both exact doubles. With finer units the product could overflow 64
        // bits (86399 s in attoseconds is about 8.6e22), so seconds and ticks are divided
        // separately.
        if (ticks_per_second <= 1000000000LL) {
            // Exact numerator, one rounding.
            fraction = static_cast<double>(parts.second_of_day * ticks_per_second + parts.ticks) /
                       (86400.0 * static_cast<double>(ticks_per_second));
        } else {
            fraction = static_cast<double>(parts.second_of_day) / 86400.0 +
                       static_cast<double>(parts.ticks) /
                           (86400.0 * static_cast<double>(ticks_per_second));
        }
        durations[i] = SplitJd{static_cast<double>(parts.days), fraction};
    }
    return 1;
}

// time + sign * durations.
PyObject *shift_time(PyObject *time_object, PyObject *duration_object, double sign) {
    const TimeObject *time = as_time(time_object);
    std::vector<SplitJd> durations;
    const int read = read_durations(time, duration_object, durations);
    if (read <= 0) {
        // NotImplemented lets Python try the other operand's method and raise its own TypeError if
        // that fails too. A duration that was recognised but refused, such as NaT, keeps its
        // ValueError instead.
        if (read == 0) {
            Py_RETURN_NOTIMPLEMENTED;
        }
        return nullptr;
    }
    const Py_ssize_t time_size = time->size;
    const Py_ssize_t duration_size = static_cast<Py_ssize_t>(durations.size());
    const Py_ssize_t count = broadcast_size(time_size, duration_size);
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, add_sizes_message, duration_size, time_size);
        return nullptr;
    }
    // Adding 86400 s to 2016-12-31T12:00:00 UTC must give 2017-01-01T11:59:59, because that day
    // lasts 86401 s. Adding a day to the UTC Julian date would miss the leap second.
    const int work_scale = time->scale == scale_utc ? static_cast<int>(scale_tai) : time->scale;
    std::vector<SplitJd> instants;
    if (!instants_in_scale(time, work_scale, instants)) {
        return nullptr;
    }
    std::vector<SplitJd> shifted(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; i++) {
        const SplitJd &instant = instants[time_size == 1 ? 0 : i];
        const SplitJd &duration = durations[duration_size == 1 ? 0 : i];
        // Whole days and fractions are added apart, so the large part does not round the small
        // one. The fractions can leave the range of jd2 (0.25 + 0.75 = 1.0), hence the
        // normalisation.
        shifted[i] = ts::normalise_days(instant.jd1 + sign * duration.jd1,
                                        instant.jd2 + sign * duration.jd2);
    }
    std::vector<SplitJd> result;
    if (!convert_scale(shifted, work_scale, time->scale, result)) {
        return nullptr;
    }
    // The result takes the type, scale and format of the Time operand, on whichever side of the
    // operator it stood.
    return make_time(Py_TYPE(time_object), result, time->scale, time->format).release();
}

// left - right as numpy.timedelta64[ns]: the SI time elapsed, rounded to
// the nearest nanosecond; NaT where either instant is not finite.
PyObject *time_difference(PyObject *left_object, PyObject *right_object) {
    const TimeObject *left = as_time(left_object);
    const TimeObject *right = as_time(right_object);
    const Py_ssize_t count = broadcast_size(left->size, right->size);
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, subtract_sizes_message, right->size, left->size);
        return nullptr;
    }
    // TAI and TT instants differ in their own scale; UTC goes through TAI.
    const int work_scale = left->scale == right->scale && left->scale != scale_utc
                               ? left->scale
                               : static_cast<int>(scale_tai);
    std::vector<SplitJd> minuends, subtrahends;
    if (!instants_in_scale(left, work_scale, minuends) ||
        !instants_in_scale(right, work_scale, subtrahends)) {
        return nullptr;
    }
    py::NewArray result;
    // Filled as int64 and viewed as timedelta64 at the end, which lets NaT be written as a plain
    // integer.
    if (!numpy_of(left_object).new_array(count, "int64", result)) {
        return nullptr;
    }
    long long *nanoseconds = static_cast<long long *>(result.data);
    for (Py_ssize_t i = 0; i < count; i++) {
        const SplitJd &a = minuends[left->size == 1 ? 0 : i];
        const SplitJd &b = subtrahends[right->size == 1 ? 0 : i];
        // Whole days exactly, then the difference of the day fractions.
        const double days = a.jd1 - b.jd1;
        const double fraction = a.jd2 - b.jd2;
        // Tested before the casts below, since converting NaN or infinity to an integer is
        // undefined in C++.
        if (!std::isfinite(days) || !std::isfinite(fraction)) {
            nanoseconds[i] = not_a_time;
            continue;
        }
        // A coarse bound that keeps the cast of `days` within range. The int64 limit, near 106751
        // days, is checked exactly on the total below.
        if (std::fabs(days) > 110000.0) {
            PyErr_Format(PyExc_ValueError, difference_range_message, i);
            return nullptr;
        }
        // 128 bits are needed because 110000 days are about 9.5e18 ns, beyond the int64 maximum of
        // about 9.22e18. With days = 1 and fraction = -0.25 the total is 86400e9 - 21600e9 =
        // 64800e9 ns, or 18 hours.
        const __int128 total =
            static_cast<__int128>(static_cast<long long>(days)) * 86400000000000LL +
            static_cast<long long>(std::nearbyint(fraction * nanoseconds_per_day));
        // The lowest int64 is refused along with everything below it, because that bit pattern
        // means NaT.
        if (total <= static_cast<__int128>(not_a_time) ||
            total > static_cast<__int128>(9223372036854775807LL)) {
            PyErr_Format(PyExc_ValueError, difference_range_message, i);
            return nullptr;
        }
        nanoseconds[i] = static_cast<long long>(total);
    }
    OwnedRef integers(result.release());
    // The view reinterprets the same eight bytes per item without copying, and holds its own
    // reference to the integer array.
    return PyObject_CallMethod(integers.get(), "view", "s", "timedelta64[ns]");
}

}  // namespace

// Elementwise comparison of two Times in the first one's scale, as a NumPy
// bool array (one-to-one, or one instant against all).
PyObject *time_richcompare(PyObject *self, PyObject *other, int op) {
    // For == and != Python then falls back to identity, so comparing with an unrelated object
    // gives a plain bool; the ordering operators raise TypeError.
    if (!is_time(self) || !is_time(other)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const TimeObject *left = as_time(self);
    std::vector<SplitJd> right;
    if (!instants_in_scale(as_time(other), left->scale, right)) {
        return nullptr;
    }
    const Py_ssize_t left_size = left->size;
    const Py_ssize_t right_size = static_cast<Py_ssize_t>(right.size());
    const Py_ssize_t count = broadcast_size(left_size, right_size);
    if (count < 0) {
        PyErr_Format(PyExc_ValueError, compare_sizes_message, left_size, right_size);
        return nullptr;
    }
    py::NewArray result;
    if (!numpy_of(self).new_array(count, "bool", result)) {
        return nullptr;
    }
    bool *flags = static_cast<bool *>(result.data);
    for (Py_ssize_t i = 0; i < count; i++) {
        const Py_ssize_t l = left_size == 1 ? 0 : i;
        const SplitJd &r = right[right_size == 1 ? 0 : i];
        // Subtracting part by part keeps differences that jd1 + jd2 would round away: near JD
        // 2460000 neighbouring doubles are about 40 microseconds apart. It also makes (2460000,
        // 0.5) equal to (2460001, -0.5), as -1 + 1 = 0.
        const double difference = (left->jd1[l] - r.jd1) + (left->jd2[l] - r.jd2);
        bool flag = false;
        // A NaN difference fails every test except Py_NE, so an instant that is not finite is
        // unequal to all others and neither before nor after them. The default case is Py_GE.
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
    return result.release();
}

// Python calls this slot with the operands in written order, also for duration + Time, so the Time
// may be on either side. Two Times have no sum and get NotImplemented.
PyObject *time_add(PyObject *left, PyObject *right) {
    if (is_time(left) && !is_time(right)) {
        return shift_time(left, right, 1.0);
    }
    if (is_time(right) && !is_time(left)) {
        return shift_time(right, left, 1.0);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// Only a Time on the left makes sense: Time - Time is a duration and Time - duration a Time, while
// duration - Time is left to Python to refuse.
PyObject *time_subtract(PyObject *left, PyObject *right) {
    if (!is_time(left)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    if (is_time(right)) {
        return time_difference(left, right);
    }
    return shift_time(left, right, -1.0);
}

}  // namespace vantorel::time_module
