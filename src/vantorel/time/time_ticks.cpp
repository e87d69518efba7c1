// Tick counts of NumPy datetime64 instants and timedelta64 durations, read
// as whole days, seconds of the day and ticks of the second.
//
// The unit's multiplier and the calendar units (years and months of a
// datetime64) are applied here in 128-bit integers rather than by NumPy's
// astype, which wraps around silently beyond the int64 range; a value whose
// day count leaves that range is refused as outside the calendar.
#include "time_module.hpp"

#include <climits>

namespace vantorel::time_module {

namespace {

constexpr const char *unit_not_fixed_message =
    "NumPy time unit '%s' has no fixed length in seconds";

constexpr __int128 int64_min = -9223372036854775807LL - 1;
constexpr __int128 int64_max = 9223372036854775807LL;
// Counts of whole seconds or months beyond this are far outside the
// calendar; below it their products stay inside 128 bits.
constexpr __int128 count_limit = static_cast<__int128>(1) << 90;

// A NumPy time unit: `seconds` per tick for units of a second or more, or
// `ticks_per_second` for finer ones; months for the calendar units.
struct TimeUnit {
    const char *name;
    long long seconds;
    long long ticks_per_second;
    long long months;  // 12 for years, 1 for months, 0 for the fixed units
};

constexpr TimeUnit time_units[] = {
    {"Y", 0, 1, 12},
    {"M", 0, 1, 1},
    {"W", 604800, 1, 0},
    {"D", 86400, 1, 0},
    {"h", 3600, 1, 0},
    {"m", 60, 1, 0},
    {"s", 1, 1, 0},
    {"ms", 0, 1000LL, 0},
    {"us", 0, 1000000LL, 0},
    {"ns", 0, 1000000000LL, 0},
    {"ps", 0, 1000000000000LL, 0},
    {"fs", 0, 1000000000000000LL, 0},
    {"as", 0, 1000000000000000000LL, 0},
};

// The unit and multiplier of the dtype of `array`, e.g. ("ns", 3) for
// timedelta64[3ns]. Returns null with an exception set.
const TimeUnit *unit_of(NumpyCalls &numpy, PyObject *array, long long &multiplier) {
    OwnedRef dtype(PyObject_GetAttrString(array, "dtype"));
    OwnedRef datetime_data = dtype ? numpy.attribute("datetime_data") : OwnedRef();
    OwnedRef unit_and_count = datetime_data
                                  ? OwnedRef(PyObject_CallOneArg(datetime_data.get(), dtype.get()))
                                  : OwnedRef();
    const char *name = nullptr;
    if (!unit_and_count || !PyArg_ParseTuple(unit_and_count.get(), "sL", &name, &multiplier)) {
        return nullptr;
    }
    for (const TimeUnit &unit : time_units) {
        if (std::strcmp(name, unit.name) == 0) {
            return &unit;
        }
    }
    PyErr_Format(PyExc_ValueError, unit_not_fixed_message, name);
    return nullptr;
}

__int128 floor_divide_wide(__int128 numerator, __int128 denominator) {
    __int128 quotient = numerator / denominator;
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) {
        quotient--;
    }
    return quotient;
}

// Months since 1970-01 to the days since 1970-01-01 of the month's first
// day; false when the year does not fit in an int.
bool days_of_month(__int128 months, long long &days) {
    const __int128 years = floor_divide_wide(months, 12);
    const __int128 year = 1970 + years;
    if (year < INT_MIN || year > INT_MAX) {
        return false;
    }
    const int month = static_cast<int>(months - years * 12) + 1;
    days = ts::unix_days_from_civil(static_cast<int>(year), month, 1);
    return true;
}

}  // namespace

bool read_ticks(NumpyCalls &numpy, PyObject *array, const char *not_a_time_message,
                const TimeObject *origin, TickReading &out) {
    const bool is_datetime = py::dtype_kind(array) == 'M';
    OwnedRef raw(PyObject_CallMethod(array, "view", "s", "int64"));
    std::vector<long long> values;
    if (!raw || !copy_int64s(numpy, raw.get(), values)) {
        return false;
    }
    // NaT first: it may come without a unit (numpy.datetime64("NaT")).
    for (size_t i = 0; i < values.size(); i++) {
        if (values[i] == not_a_time) {
            PyErr_Format(PyExc_ValueError, not_a_time_message, static_cast<Py_ssize_t>(i));
            return false;
        }
    }
    long long multiplier = 1;
    const TimeUnit *unit = unit_of(numpy, array, multiplier);
    if (unit == nullptr) {
        return false;
    }
    if (unit->months != 0 && !is_datetime) {
        // A duration of years or months has no fixed length.
        PyErr_Format(PyExc_ValueError, unit_not_fixed_message, unit->name);
        return false;
    }
    out.ticks_per_second = unit->ticks_per_second;
    out.parts.resize(values.size());
    for (size_t i = 0; i < values.size(); i++) {
        const __int128 count = static_cast<__int128>(values[i]) * multiplier;
        DaySecondTicks &parts = out.parts[i];
        bool in_range = true;
        double days_roughly = 0.0;
        const bool coarse = unit->months != 0 || unit->seconds > 0;
        if (coarse && (count > count_limit || count < -count_limit)) {
            in_range = false;
            days_roughly = static_cast<double>(count) *
                           (unit->months != 0 ? 30.436875 * static_cast<double>(unit->months)
                                              : static_cast<double>(unit->seconds) / 86400.0);
        } else if (unit->months != 0) {
            // A datetime64 in years or months starts at a day boundary.
            parts.second_of_day = 0;
            parts.ticks = 0;
            in_range = days_of_month(count * unit->months, parts.days);
            days_roughly = static_cast<double>(count * unit->months) * (365.2425 / 12.0);
        } else {
            // Every fixed unit is a whole number of seconds or divides one.
            const __int128 ticks_per_day =
                unit->seconds > 0 ? 0 : static_cast<__int128>(unit->ticks_per_second) * 86400;
            __int128 days, rest;
            if (unit->seconds >= 86400) {
                days = count * (unit->seconds / 86400);
                rest = 0;
            } else if (unit->seconds > 0) {
                const __int128 seconds = count * unit->seconds;
                days = floor_divide_wide(seconds, 86400);
                rest = seconds - days * 86400;
            } else {
                days = floor_divide_wide(count, ticks_per_day);
                rest = count - days * ticks_per_day;
            }
            in_range = days >= int64_min && days <= int64_max;
            days_roughly = static_cast<double>(days);
            if (in_range) {
                parts.days = static_cast<long long>(days);
                if (unit->seconds > 0) {
                    parts.second_of_day = static_cast<long long>(rest);
                    parts.ticks = 0;
                } else {
                    parts.second_of_day = static_cast<long long>(rest / unit->ticks_per_second);
                    parts.ticks = static_cast<long long>(rest % unit->ticks_per_second);
                }
            }
        }
        if (!in_range) {
            const Py_ssize_t index = static_cast<Py_ssize_t>(i);
            SplitJd instant{ts::unix_epoch_jd, days_roughly};
            if (origin != nullptr) {
                const Py_ssize_t at = origin->size == 1 ? 0 : index;
                instant.jd1 = origin->jd1[at] + origin->jd2[at];
            }
            raise_at_instant(calendar_range_message, index, instant);
            return false;
        }
    }
    return true;
}

}  // namespace vantorel::time_module
