// Time(...): instants read from numbers (jd, mjd, unix), ISO 8601 text,
// numpy.datetime64, datetime.datetime, an astropy Time, another Time or a
// list or tuple of Times; and Time.now().
#include "time_module.hpp"

#include <datetime.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace vantorel::time_module {

// PyDateTime_IMPORT fills a PyDateTimeAPI pointer that is static to each source file that includes
// datetime.h, so importing it elsewhere does not serve this one. This must have succeeded before
// PyDateTime_Check or PyDelta_Check runs here, since both read through that pointer; on false the
// import's exception is set.
bool import_datetime_in_readers() {
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

namespace {

// The messages with conversions are PyErr_Format templates, so an edit must keep the order and C
// type of the arguments: %zd takes a Py_ssize_t, %R an object whose repr is shown, %s a C string.
constexpr const char *numbers_need_format_message =
    "numeric time values need a format: one of 'jd', 'mjd', 'unix'";
constexpr const char *iso_form_message =
    "time string %R at index %zd is not ISO 8601 (YYYY-MM-DD[Thh:mm[:ss[.sss]]][Z])";
constexpr const char *needs_numbers_message = "format '%s' needs numbers, got %R";
constexpr const char *val2_length_message = "val2 has %zd values where val has %zd";
constexpr const char *val2_with_time_message = "val2 is not accepted with a Time value";
constexpr const char *val2_format_message =
    "val2 is accepted only with formats 'jd', 'mjd', 'unix', not '%s'";
constexpr const char *not_a_string_message = "time value %R at index %zd is not a string";
constexpr const char *not_a_datetime_message =
    "time value %R at index %zd is not a datetime.datetime";
constexpr const char *offset_type_message =
    "time value %R at index %zd: utcoffset() returned %.200s, not a datetime.timedelta or None";
constexpr const char *offset_range_message =
    "time value %R at index %zd: utcoffset() returned %R, not strictly between -24 h and 24 h";
constexpr const char *needs_datetime64_message =
    "format 'datetime64' needs numpy.datetime64 values, got %R";
constexpr const char *not_a_time_message = "time value NaT at index %zd is not an instant";
constexpr const char *calendar_field_message = "time %R at index %zd: %s";
constexpr const char *unknown_format_message =
    "cannot tell the format of %R: give one of 'jd', 'mjd', 'isot', 'datetime64', 'datetime', "
    "'unix'";
// Raised through parse_choice, which passes the refused value as the one argument, so this text
// must hold exactly one %R and no other conversion.
constexpr const char *astropy_scale_message =
    "an astropy Time in scale %R cannot be read exactly: Time holds 'utc', 'tai' or 'tt'; "
    "convert it first (for example t.tai or t.tt)";
constexpr const char *astropy_parts_message = "the astropy Time's jd1 and jd2 differ in length";

constexpr long long microseconds_per_day = 86400000000LL;

// Numbers in format jd, mjd or unix, with an optional second part.
bool read_numbers(NumpyCalls &numpy, PyObject *value, PyObject *value2, int format, int scale,
                  std::vector<SplitJd> &instants) {
    std::vector<double> first, second;
    for (int part = 0; part < 2; part++) {
        PyObject *source = part == 0 ? value : value2;
        if (source == Py_None) {
            continue;
        }
        OwnedRef array = one_dimensional_array(numpy, source);
        if (!array) {
            return false;
        }
        const char kind = py::dtype_kind(array.get());
        // A kind of 0 means that an exception is already set. It has to leave before the strchr
        // test, because strchr also finds the terminating null of "iuf" and would let 0 through as
        // a number.
        if (kind == 0) {
            return false;
        }
        // Signed integers, unsigned integers and floats pass. Booleans, complex numbers, objects
        // and text are refused, so the string '2451545' is not read as a Julian date even with
        // format 'jd'.
        if (std::strchr("iuf", kind) == nullptr) {
            PyErr_Format(PyExc_ValueError, needs_numbers_message, format_names[format], source);
            return false;
        }
        if (!copy_doubles(numpy, array.get(), part == 0 ? first : second)) {
            return false;
        }
    }
    if (value2 == Py_None) {
        second.assign(first.size(), 0.0);
    } else if (second.size() != first.size()) {
        if (second.size() == 1) {
            second.assign(first.size(), second[0]);
        } else if (first.size() == 1) {
            first.assign(second.size(), first[0]);
        } else {
            // Lengths 3 and 2 end here, for example: two parts pair up when their lengths agree or
            // when one of them holds a single value.
            PyErr_Format(PyExc_ValueError, val2_length_message,
                         static_cast<Py_ssize_t>(second.size()),
                         static_cast<Py_ssize_t>(first.size()));
            return false;
        }
    }
    instants.resize(first.size());
    for (size_t i = 0; i < first.size(); i++) {
        if (format == format_jd) {
            instants[i] = ts::normalise_days(first[i], second[i]);
        } else if (format == format_mjd) {
            // The parts are normalised before the offset is added. Added straight to
            // 60000.123456789, it would round the fraction to the spacing of doubles near 2460000,
            // about 4.7e-10 day, where near 60000 the spacing is about 7e-12. The sum is
            // normalised again because the offset changes the first part.
            const SplitJd days = ts::normalise_days(first[i], second[i]);
            instants[i] = ts::normalise_days(days.jd1 + ts::mjd_zero_jd, days.jd2);
        } else {
            // Here both parts are seconds, not days: val is the larger count and val2 is added to
            // it, the same split that time_now passes.
            instants[i] = utc_from_unix(first[i], second[i]);
        }
    }
    // Unix time counts UTC days whatever the scale asked for.
    if (format == format_unix && scale != scale_utc) {
        // The temporary copy keeps the input apart from `instants`, which convert_scale writes its
        // output to.
        return convert_scale(std::vector<SplitJd>(instants), scale_utc, scale, instants);
    }
    return true;
}

// Turns a calendar date and time into a split JD, or raises ValueError
// naming `text` (the input as the user wrote it) and its index.
bool calendar_time_to_instant(const ts::CalendarTime &fields, int scale, PyObject *text,
                              Py_ssize_t index, SplitJd &instant) {
    SplitJd jd;
    const char *reason = nullptr;
    // The flag tells the conversion whether UTC rules apply, which decides if a second of 60 can
    // be accepted. 2016-12-31T23:59:60 is a real UTC leap second, but the same text in 'tai' names
    // no instant.
    switch (ts::calendar_time_to_jd(fields, scale == scale_utc, jd)) {
        case ts::time_ok:
            instant = ts::normalise_days(jd.jd1, jd.jd2);
            return true;
        case ts::time_bad_year:
            reason = "year out of range";
            break;
        case ts::time_bad_month:
            reason = "month out of range";
            break;
        case ts::time_bad_day:
            reason = "day out of range for the month";
            break;
        case ts::time_bad_hour:
            reason = "hour out of range";
            break;
        case ts::time_bad_minute:
            reason = "minute out of range";
            break;
        case ts::time_bad_second:
            reason = "second out of range";
            break;
        // What remains concerns a second of 60, whose explanation depends on the scale: in UTC it
        // is in the wrong place, elsewhere it does not exist.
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
bool read_iso_strings(NumpyCalls &numpy, PyObject *value, int scale,
                      std::vector<SplitJd> &instants) {
    OwnedRef array = one_dimensional_array(numpy, value);
    if (!array) {
        return false;
    }
    // As a list, the array's elements are Python str or bytes objects, so numpy's fixed-width text
    // and object arrays go through the same type checks below.
    OwnedRef items = list_of(array.get());
    if (!items) {
        return false;
    }
    const Py_ssize_t count = PyList_GET_SIZE(items.get());
    instants.resize(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; i++) {
        // Borrowed from `items`, which must outlive `text`: the character pointer taken below
        // points into this object.
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        const char *text = nullptr;
        Py_ssize_t length = 0;
        if (PyUnicode_Check(item)) {
            // This can fail, for example on a lone surrogate that has no UTF-8 form. The null
            // check after the branches then returns with Python's own exception in place.
            text = PyUnicode_AsUTF8AndSize(item, &length);
        } else if (PyBytes_Check(item)) {
            text = PyBytes_AS_STRING(item);
            length = PyBytes_GET_SIZE(item);
        } else {
            PyErr_Format(PyExc_TypeError, not_a_string_message, item, i);
            return false;
        }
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

// Raises the calendar-range error for the instant `days` after 1970-01-01.
bool refuse_unix_days(Py_ssize_t index, double days) {
    raise_at_instant(calendar_range_message, index, SplitJd{ts::unix_epoch_jd, days});
    return false;
}

// numpy.datetime64 values (no leap seconds; read in the given scale).
bool read_datetime64(NumpyCalls &numpy, PyObject *value, int scale,
                     std::vector<SplitJd> &instants) {
    OwnedRef array = one_dimensional_array(numpy, value);
    if (!array) {
        return false;
    }
    if (py::dtype_kind(array.get()) != 'M') {
        // dtype_kind may itself have failed and set an exception; that one is kept rather than
        // replaced by the message about the type.
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ValueError, needs_datetime64_message, value);
        }
        return false;
    }
    TickReading reading;
    if (!read_ticks(numpy, array.get(), not_a_time_message, nullptr, reading)) {
        return false;
    }
    const long long ticks_per_second = reading.ticks_per_second;
    instants.resize(reading.parts.size());
    for (size_t i = 0; i < reading.parts.size(); i++) {
        const Py_ssize_t index = static_cast<Py_ssize_t>(i);
        const DaySecondTicks &parts = reading.parts[i];
        ts::CalendarTime fields;
        if (ts::civil_from_unix_days(parts.days, fields.year, fields.month, fields.day) !=
            ts::time_ok) {
            return refuse_unix_days(index, static_cast<double>(parts.days));
        }
        // Second 45296 of the day gives hour 12 (45296 / 3600), minute 34 (754 % 60) and second 56
        // (45296 % 60).
        fields.hour = static_cast<int>(parts.second_of_day / 3600);
        fields.minute = static_cast<int>(parts.second_of_day / 60 % 60);
        const long long second = parts.second_of_day % 60;
        // The exact decimal seconds, correctly rounded to a double.
        if (ticks_per_second <= 1000000000LL) {
            // With at most 10^9 ticks per second the sum stays below 6 * 10^10, which a double
            // holds exactly, so the division is the one rounding step: 59 s and 123 ticks of a
            // millisecond give 59123 / 1000 = 59.123.
            fields.second = static_cast<double>(second * ticks_per_second + parts.ticks) /
                            static_cast<double>(ticks_per_second);
        } else {
            // In attoseconds 59 * 10^18 would overflow a long long, so for finer units the ticks
            // are divided alone and the whole seconds are added afterwards.
            fields.second = static_cast<double>(second) + static_cast<double>(parts.ticks) /
                                                              static_cast<double>(ticks_per_second);
        }
        SplitJd jd;
        // Tried first without a Python object, so one is built just for the value that is refused.
        if (ts::calendar_time_to_jd(fields, scale == scale_utc, jd) == ts::time_ok) {
            instants[i] = ts::normalise_days(jd.jd1, jd.jd2);
            continue;
        }
        // Refused (a date outside the calendar): raise, naming the value.
        OwnedRef item(PySequence_GetItem(array.get(), index));
        if (item) {
            // The same fields fail again, this time with the item at hand for the message, so the
            // return value is not needed. If the item could not be fetched, the exception from
            // that fetch stands instead.
            calendar_time_to_instant(fields, scale, item.get(), index, instants[i]);
        }
        return false;
    }
    return true;
}

// The UTC offset of an aware datetime in microseconds (`aware` false for a
// naive one). The offset comes from a hook the datetime's class or its
// tzinfo may define, so its type and range are checked here.
bool utc_offset_of(PyObject *item, Py_ssize_t index, bool &aware, long long &microseconds) {
    OwnedRef offset(PyObject_CallMethod(item, "utcoffset", nullptr));
    if (!offset) {
        return false;
    }
    aware = offset.get() != Py_None;
    if (!aware) {
        return true;
    }
    // This check has to come before the DELTA macros, which read the fields of the C struct
    // directly without looking at the type.
    if (!PyDelta_Check(offset.get())) {
        PyErr_Format(PyExc_TypeError, offset_type_message, item, index,
                     Py_TYPE(offset.get())->tp_name);
        return false;
    }
    // A timedelta keeps its sign in the days alone: -5 h is stored as -1 day and 68400 s, which
    // gives -86400 + 68400 = -18000 s, or -18000000000 microseconds.
    const long long days = PyDateTime_DELTA_GET_DAYS(offset.get());
    microseconds = (days * 86400LL + PyDateTime_DELTA_GET_SECONDS(offset.get())) * 1000000LL +
                   PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
    if (microseconds <= -microseconds_per_day || microseconds >= microseconds_per_day) {
        PyErr_Format(PyExc_ValueError, offset_range_message, item, index, offset.get());
        return false;
    }
    return true;
}

// The calendar fields of a datetime, moved back by `offset` microseconds in
// days of 86400 s (as datetime arithmetic counts them).
ts::CalendarTime datetime_fields(PyObject *item, long long offset) {
    const long long microseconds_of_day =
        ((PyDateTime_DATE_GET_HOUR(item) * 60LL + PyDateTime_DATE_GET_MINUTE(item)) * 60LL +
         PyDateTime_DATE_GET_SECOND(item)) *
            1000000LL +
        PyDateTime_DATE_GET_MICROSECOND(item) - offset;
    // Flooring, not C++ division, which truncates toward zero and would leave a negative rest. At
    // 01:30 with offset +05:00 the count is -12600 s: day_shift becomes -1 and rest 73800 s, which
    // is 20:30 on the day before. With an offset shorter than a day the shift is -1, 0 or 1.
    const long long day_shift = floor_divide(microseconds_of_day, microseconds_per_day);
    const long long rest = microseconds_of_day - day_shift * microseconds_per_day;
    ts::CalendarTime fields;
    const long long days =
        ts::unix_days_from_civil(PyDateTime_GET_YEAR(item), PyDateTime_GET_MONTH(item),
                                 PyDateTime_GET_DAY(item)) +
        day_shift;
    // A datetime's year is 1 to 9999: the day before or after stays in range.
    ts::civil_from_unix_days(days, fields.year, fields.month, fields.day);
    const long long seconds_of_day = rest / 1000000LL;
    fields.hour = static_cast<int>(seconds_of_day / 3600);
    fields.minute = static_cast<int>(seconds_of_day / 60 % 60);
    // Seconds and microseconds are joined as an integer and divided once, so there is a single
    // rounding: 56 s and 789012 microseconds give 56789012 / 1e6 = 56.789012.
    fields.second = static_cast<double>(seconds_of_day % 60 * 1000000LL + rest % 1000000LL) / 1e6;
    return fields;
}

// datetime.datetime values: naive ones are in the given scale, aware ones
// are converted to UTC (and then to the given scale).
bool read_datetimes(NumpyCalls &numpy, PyObject *value, int scale, std::vector<SplitJd> &instants) {
    OwnedRef items;
    if (PyDateTime_Check(value)) {
        items.reset(PyList_New(1));
        if (!items) {
            return false;
        }
        // PyList_SET_ITEM takes over a reference and `value` is borrowed from the caller, so one
        // is added first; without it the list would release a reference it does not own.
        Py_INCREF(value);
        PyList_SET_ITEM(items.get(), 0, value);
    } else {
        // An object array holds the datetimes themselves with their tzinfo, which utc_offset_of
        // needs.
        OwnedRef array = one_dimensional_array(numpy, value, "object");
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
    std::vector<bool> aware(static_cast<size_t>(count), false);
    for (Py_ssize_t i = 0; i < count; i++) {
        PyObject *item = PyList_GET_ITEM(items.get(), i);
        if (!PyDateTime_Check(item)) {
            PyErr_Format(PyExc_TypeError, not_a_datetime_message, item, i);
            return false;
        }
        bool item_aware = false;
        long long offset = 0;
        if (!utc_offset_of(item, i, item_aware, offset)) {
            return false;
        }
        aware[i] = item_aware;
        // An aware datetime names a UTC instant through its offset.
        const ts::CalendarTime fields = datetime_fields(item, offset);
        // The fields of an aware item are UTC by now, so they are read by UTC rules even when
        // another scale is asked for. With 'tai', 12:00+02:00 is first stored as 10:00 UTC.
        const int fields_scale = item_aware ? static_cast<int>(scale_utc) : scale;
        if (!calendar_time_to_instant(fields, fields_scale, item, i, instants[i])) {
            return false;
        }
    }
    if (scale != scale_utc) {
        // Converted one at a time because naive items are already in `scale`, and converting the
        // whole vector would shift them too. From 2017 on, 10:00:00 UTC becomes 10:00:37 TAI.
        for (Py_ssize_t i = 0; i < count; i++) {
            if (aware[i]) {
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

// The astropy Time class when astropy.time has been imported (borrowed), or
// null: an object can be an astropy Time only once its module is loaded.
PyObject *astropy_time_class(OwnedRef &holder) {
    PyObject *module = PyDict_GetItemString(PyImport_GetModuleDict(), "astropy.time");
    if (module == nullptr) {
        return nullptr;
    }
    holder.reset(PyObject_GetAttrString(module, "Time"));
    if (!holder) {
        // A module still in the middle of its import may lack the name; that counts as "not an
        // astropy Time" and must leave no exception behind.
        PyErr_Clear();
    }
    return holder.get();
}

// 1 when `value` is an astropy Time, 0 when not, -1 with an exception set.
int is_astropy_time(PyObject *value) {
    OwnedRef holder;
    PyObject *astropy_time = astropy_time_class(holder);
    // The instance check can run Python code and fail, which is where -1 comes from; callers must
    // test for it before using the answer as a yes or no.
    return astropy_time == nullptr ? 0 : PyObject_IsInstance(value, astropy_time);
}

// A masked astropy Time hides a value (often the last one set) under each
// masked instant: those instants are not finite here, NaN, as an instant
// with no place in time, so that nothing is computed at them.
bool blank_masked_instants(NumpyCalls &numpy, PyObject *value, std::vector<SplitJd> &instants) {
    OwnedRef masked(PyObject_GetAttrString(value, "masked"));
    if (!masked) {
        // An astropy Time of a version without masking has no mask.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return false;
        }
        PyErr_Clear();
        return true;
    }
    const int is_masked = PyObject_IsTrue(masked.get());
    // Zero means nothing is masked and the read goes on; -1 means the truth test raised, and the
    // function reports failure.
    if (is_masked <= 0) {
        return is_masked == 0;
    }
    OwnedRef mask_object(PyObject_GetAttrString(value, "mask"));
    // If the attribute could not be read, the empty reference falls through to the one test below,
    // which returns with that exception set.
    OwnedRef mask = mask_object ? one_dimensional_array(numpy, mask_object.get()) : OwnedRef();
    std::vector<double> flags;
    if (!mask || !copy_doubles(numpy, mask.get(), flags)) {
        return false;
    }
    if (flags.size() != instants.size()) {
        PyErr_SetString(PyExc_ValueError, "the astropy Time's mask and jd1 differ in length");
        return false;
    }
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    for (size_t i = 0; i < instants.size(); i++) {
        if (flags[i] != 0.0) {
            // Both parts become NaN, so the sum and each part alone are not finite.
            instants[i] = SplitJd{not_a_number, not_a_number};
        }
    }
    return true;
}

// An astropy Time: its own jd1 and jd2 in its scale (utc, tai or tt), read
// exactly; `scale` and `format` come from it unless given (not negative).
bool read_astropy(NumpyCalls &numpy, PyObject *value, int &scale, int &format,
                  std::vector<SplitJd> &instants) {
    OwnedRef scale_object(PyObject_GetAttrString(value, "scale"));
    if (!scale_object) {
        return false;
    }
    int own_scale = 0;
    // A scale such as 'tdb' is refused here even if the caller asked for 'utc', because the
    // starting scale must be one that convert_scale can be given.
    if (!parse_choice(scale_object.get(), scale_names, scale_count, astropy_scale_message,
                      own_scale)) {
        return false;
    }
    if (format < 0) {
        // Its format where this type knows it, else Julian dates.
        format = format_jd;
        OwnedRef format_object(PyObject_GetAttrString(value, "format"));
        const char *text = format_object ? PyUnicode_AsUTF8(format_object.get()) : nullptr;
        if (text == nullptr) {
            return false;
        }
        for (int i = 0; i < format_count; i++) {
            if (std::strcmp(text, format_names[i]) == 0) {
                format = i;
            }
        }
    }
    std::vector<double> parts[2];
    const char *names[2] = {"jd1", "jd2"};
    for (int part = 0; part < 2; part++) {
        OwnedRef values(PyObject_GetAttrString(value, names[part]));
        OwnedRef array = values ? one_dimensional_array(numpy, values.get()) : OwnedRef();
        if (!array || !copy_doubles(numpy, array.get(), parts[part])) {
            return false;
        }
    }
    if (parts[0].size() != parts[1].size()) {
        PyErr_SetString(PyExc_ValueError, astropy_parts_message);
        return false;
    }
    instants.resize(parts[0].size());
    for (size_t i = 0; i < instants.size(); i++) {
        instants[i] = ts::normalise_days(parts[0][i], parts[1][i]);
    }
    if (!blank_masked_instants(numpy, value, instants)) {
        return false;
    }
    if (scale < 0) {
        // With no scale asked for, the instants stay in astropy's own scale and the scale
        // conversion is skipped.
        scale = own_scale;
        return true;
    }
    return convert_scale(std::vector<SplitJd>(instants), own_scale, scale, instants);
}

// True for a non-empty list or tuple whose first item is a Time.
bool is_sequence_of_times(PyObject *value) {
    if (PyList_Check(value)) {
        return PyList_GET_SIZE(value) > 0 && is_time(PyList_GET_ITEM(value, 0));
    }
    return PyTuple_Check(value) && PyTuple_GET_SIZE(value) > 0 &&
           is_time(PyTuple_GET_ITEM(value, 0));
}

// The format a value without an explicit format is read in; numbers have
// none.
bool guess_format(NumpyCalls &numpy, PyObject *value, int &format) {
    if (PyUnicode_Check(value) || PyBytes_Check(value)) {
        format = format_isot;
        return true;
    }
    if (PyDateTime_Check(value)) {
        format = format_datetime;
        return true;
    }
    OwnedRef array = numpy.call("asarray", value);
    if (!array) {
        return false;
    }
    const char kind = py::dtype_kind(array.get());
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
            // The array may have no dimensions, as when `value` is a single arbitrary object;
            // ravel gives it one, so index 0 works. For None the first item is None, and the error
            // below names it.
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
            // Reached with an IndexError when the array is empty, or with no exception when the
            // first item is of another type; both end in the same message.
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, unknown_format_message, value);
            return false;
        }
        default:
            // A bare number is ambiguous: 60000 is a plausible MJD and also a Unix time on the
            // first day of 1970. No default is assumed.
            PyErr_SetString(PyExc_ValueError, numbers_need_format_message);
            return false;
    }
}

// Time(...) of a value that is itself instants with a scale: a Time, an
// astropy Time or a list or tuple of Times. Returns 1 with `result` set (or
// an exception), 0 when `value` is none of them.
int read_timelike(PyTypeObject *type, PyObject *value, PyObject *value2, int scale, int format,
                  OwnedRef &result) {
    const bool time = is_time(value);
    const int astropy = time ? 0 : is_astropy_time(value);
    if (astropy < 0) {
        return 1;
    }
    const bool joined = !time && astropy == 0 && is_sequence_of_times(value);
    if (!time && astropy == 0 && !joined) {
        return 0;
    }
    // A Time already carries its instants in two parts, so a second part is an error and is not
    // added.
    if (value2 != Py_None) {
        PyErr_SetString(PyExc_ValueError, val2_with_time_message);
        return 1;
    }
    std::vector<SplitJd> instants;
    bool read = false;
    if (time) {
        // The same instants, in the scale asked for (or the same one).
        const TimeObject *source = as_time(value);
        if (scale < 0) {
            scale = source->scale;
        }
        if (format < 0) {
            format = source->format;
        }
        read = instants_in_scale(source, scale, instants);
    } else if (astropy != 0) {
        read = read_astropy(state_of_type(type)->numpy, value, scale, format, instants);
    } else {
        int joined_scale = 0;
        int joined_format = 0;
        // The scale asked for, possibly negative, goes in, and the scale the joined instants are
        // in comes back separately, so `scale` is replaced only after the call.
        read = join_times(value, scale, instants, joined_scale, joined_format);
        scale = joined_scale;
        format = format < 0 ? joined_format : format;
    }
    if (read) {
        result = make_time(type, instants, scale, format);
    }
    return 1;
}

}  // namespace

// Matches exactly, with case, so 'UTC' does not match 'utc'. A value that is not a string gets the
// same error as an unknown name. `message` must take one object argument, and `choice` is left
// unchanged on failure.
bool parse_choice(PyObject *value, const char *const *names, int count, const char *message,
                  int &choice) {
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

// The steps depend on their order: names are parsed, Time-like values are taken with unset choices
// still at -1, and only then does the scale default to UTC and the format get guessed. Defaulting
// sooner would convert a TAI Time to UTC when no scale was asked for.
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
    int scale = -1;
    if (scale_object != Py_None &&
        !parse_choice(scale_object, scale_names, scale_count, scale_choices_message, scale)) {
        return nullptr;
    }
    int format = -1;
    if (format_object != Py_None &&
        !parse_choice(format_object, format_names, format_count, format_choices_message, format)) {
        return nullptr;
    }
    OwnedRef timelike;
    if (read_timelike(type, value, value2, scale, format, timelike) != 0) {
        return timelike.release();
    }
    if (scale < 0) {
        scale = scale_utc;
    }
    NumpyCalls &numpy = state_of_type(type)->numpy;
    if (format < 0 && !guess_format(numpy, value, format)) {
        return nullptr;
    }
    // guess_format does not yield these three formats, so a numeric read happens only when the
    // caller named one. The check below then refuses val2 for text, datetime64 and datetime input
    // before any value is read.
    const bool numeric = format == format_jd || format == format_mjd || format == format_unix;
    if (!numeric && value2 != Py_None) {
        PyErr_Format(PyExc_ValueError, val2_format_message, format_names[format]);
        return nullptr;
    }
    std::vector<SplitJd> instants;
    bool read = false;
    switch (format) {
        case format_isot:
            read = read_iso_strings(numpy, value, scale, instants);
            break;
        case format_datetime64:
            read = read_datetime64(numpy, value, scale, instants);
            break;
        case format_datetime:
            read = read_datetimes(numpy, value, scale, instants);
            break;
        default:
            read = read_numbers(numpy, value, value2, format, scale, instants);
            break;
    }
    if (!read) {
        return nullptr;
    }
    return make_time(type, instants, scale, format).release();
}

// Builds the result with `cls` as its type, so a call on a subclass asks make_time for that
// subclass.
PyObject *time_now(PyObject *cls, PyObject *) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const long long nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // Whole seconds and fraction are split as integers because nanoseconds since 1970 are near 1.7
    // * 10^18, where doubles lie 256 apart. Flooring keeps the fraction from 0 up to 1 even for a
    // clock before 1970: -0.25 s becomes -1 and 0.75.
    const long long whole_seconds = floor_divide(nanoseconds, 1000000000LL);
    const long long fraction_ns = nanoseconds - whole_seconds * 1000000000LL;
    const SplitJd now =
        utc_from_unix(static_cast<double>(whole_seconds), static_cast<double>(fraction_ns) / 1e9);
    return make_time(reinterpret_cast<PyTypeObject *>(cls), {now}, scale_utc, format_datetime)
        .release();
}

}  // namespace vantorel::time_module
