// Tick counts of NumPy datetime64 instants and timedelta64 durations: the
// values in a unit of fixed length, and a count split into days, seconds of
// the day and ticks of the second.
#include "time_module.hpp"

#include <cstdio>
#include <utility>

namespace vantorel::time_module {

namespace {

constexpr const char *unit_not_fixed_message =
    "NumPy time unit '%s' has no fixed length in seconds";
constexpr const char *unit_not_converted_message =
    "NumPy time unit could not be converted to a fixed length";

// `array` (of datetime64 or timedelta64 values) in a unit of fixed length
// without a multiplier, with that unit: a multiple such as 3 ns is converted
// to its base unit, datetime64 in years or months to days (they start at a
// day boundary); a timedelta64 in years or months has no fixed length and
// is refused.
OwnedRef in_fixed_unit(NumpyCalls &numpy, PyObject *array, TickUnit &unit) {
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
    OwnedRef result = OwnedRef::borrow(array);
    const bool is_datetime = py::dtype_kind(array) == 'M';
    for (int attempt = 0; attempt < 2; attempt++) {
        OwnedRef dtype(PyObject_GetAttrString(result.get(), "dtype"));
        OwnedRef datetime_data = dtype ? numpy.attribute("datetime_data") : OwnedRef();
        OwnedRef unit_and_count =
            datetime_data ? OwnedRef(PyObject_CallOneArg(datetime_data.get(), dtype.get()))
                          : OwnedRef();
        const char *name = nullptr;
        long long count = 0;
        if (!unit_and_count || !PyArg_ParseTuple(unit_and_count.get(), "sL", &name, &count)) {
            return OwnedRef();
        }
        const bool calendar_unit = std::strcmp(name, "Y") == 0 || std::strcmp(name, "M") == 0;
        if (calendar_unit && is_datetime) {
            result.reset(PyObject_CallMethod(result.get(), "astype", "s", "datetime64[D]"));
            if (!result) {
                return result;
            }
            continue;
        }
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
        for (const Known &entry : known) {
            if (std::strcmp(name, entry.name) == 0) {
                unit = TickUnit{entry.seconds, entry.ticks_per_second};
                return result;
            }
        }
        PyErr_Format(PyExc_ValueError, unit_not_fixed_message, name);
        return OwnedRef();
    }
    PyErr_SetString(PyExc_ValueError, unit_not_converted_message);
    return OwnedRef();
}

}  // namespace

bool fixed_unit_ticks(NumpyCalls &numpy, OwnedRef &array, TickUnit &unit,
                      std::vector<long long> &ticks, const char *not_a_time_message) {
    // NaT first: it may come without a unit (numpy.datetime64("NaT")).
    OwnedRef raw(PyObject_CallMethod(array.get(), "view", "s", "int64"));
    if (!raw || !copy_int64s(numpy, raw.get(), ticks)) {
        return false;
    }
    for (size_t i = 0; i < ticks.size(); i++) {
        if (ticks[i] == not_a_time) {
            PyErr_Format(PyExc_ValueError, not_a_time_message, static_cast<Py_ssize_t>(i));
            return false;
        }
    }
    OwnedRef converted = in_fixed_unit(numpy, array.get(), unit);
    if (!converted) {
        return false;
    }
    if (converted.get() == array.get()) {
        return true;  // already in its unit: the ticks read are the ones
    }
    array = std::move(converted);
    OwnedRef integers(PyObject_CallMethod(array.get(), "view", "s", "int64"));
    return integers && copy_int64s(numpy, integers.get(), ticks);
}

bool split_ticks(long long value, const TickUnit &unit, DaySecondTicks &parts) {
    // Every base unit is a whole number of days (W, D), divides a day
    // (h, m, s), or divides a second.
    if (unit.seconds >= 86400) {
        long long days;
        if (__builtin_mul_overflow(value, unit.seconds / 86400, &days)) {
            return false;
        }
        parts = DaySecondTicks{days, 0, 0};
        return true;
    }
    if (unit.seconds > 0) {
        const long long ticks_per_day = 86400 / unit.seconds;
        const long long days = floor_divide(value, ticks_per_day);
        parts = DaySecondTicks{days, (value - days * ticks_per_day) * unit.seconds, 0};
        return true;
    }
    const long long whole_seconds = floor_divide(value, unit.ticks_per_second);
    const long long ticks = value - whole_seconds * unit.ticks_per_second;
    const long long days = floor_divide(whole_seconds, 86400);
    parts = DaySecondTicks{days, whole_seconds - days * 86400, ticks};
    return true;
}

}  // namespace vantorel::time_module
