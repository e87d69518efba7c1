// The instants of a Time written out: new arrays of Julian dates, MJD, Unix
// seconds, ISO 8601 text, datetime64 and datetime; the same instants in
// another scale; the attributes and the repr.
#include "time_module.hpp"

#include <datetime.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace vantorel::time_module {

// PyDateTime_FromDateAndTime in datetime_array goes through this source's own PyDateTimeAPI
// pointer, which stays null until this has run.
bool import_datetime_in_outputs() {
    PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

namespace {

// Filled in by refuse_leap_second with the instant's text, its index and the name of the target
// type, in that order.
constexpr const char *leap_second_output_message =
    "instant %s at index %zd lies in a leap second, which %s cannot represent";
constexpr const char *no_calendar_date_message =
    "instant at index %zd (JD %s) has no calendar date";
constexpr const char *datetime64_range_message = "instant outside the range of datetime64[ns]";
constexpr const char *no_array_message =
    "a Time is not a NumPy array: read its instants as time.jd1 and time.jd2 (exact), or as "
    "time.jd, time.mjd, time.unix, time.datetime64, time.isot or time.datetime";

// Digits of the second in "isot" text, as astropy's default precision.
constexpr int isot_decimals = 3;

// This overload hides the one in time_module from unqualified calls in this namespace, so the call
// must be qualified to reach it. The const cast only serves the lookup of the object's type.
NumpyCalls &numpy_of(const TimeObject *time) {
    return time_module::numpy_of(reinterpret_cast<PyObject *>(const_cast<TimeObject *>(time)));
}

// The new float64 array f(i) for i in 0 .. count-1.
template <typename ValueOf>
PyObject *double_array(const TimeObject *time, ValueOf value_of) {
    // `result` owns the array until release() hands it to the caller. The callback sees only
    // indices below the size, so an empty Time gives an empty array.
    py::NewArray result;
    if (!numpy_of(time).new_array(time->size, "float64", result)) {
        return nullptr;
    }
    double *values = static_cast<double *>(result.data);
    for (Py_ssize_t i = 0; i < time->size; i++) {
        values[i] = value_of(i);
    }
    return result.release();
}

// Calendar fields of every instant in the Time's own scale, rounded to
// `decimals` digits of the second.
bool rounded_calendar_times(const TimeObject *time, int decimals,
                            std::vector<ts::RoundedCalendarTime> &out) {
    out.resize(static_cast<size_t>(time->size));
    for (Py_ssize_t i = 0; i < time->size; i++) {
        const SplitJd instant{time->jd1[i], time->jd2[i]};
        // Only UTC has leap seconds, so only there may a day run to 23:59:60. The first instant
        // without a calendar date ends the loop with ValueError, and callers then discard the
        // partly filled `out`.
        if (ts::jd_to_rounded_calendar_time(instant, time->scale == scale_utc, decimals, out[i]) !=
            ts::time_ok) {
            raise_at_instant(no_calendar_date_message, i, instant);
            return false;
        }
    }
    return true;
}

// The calendar fields as ISO 8601 text with `decimals` (at least one) digits
// of the second.
void format_iso(const ts::RoundedCalendarTime &fields, int decimals, char *text, size_t size) {
    // The star takes the field width from `decimals`, so the fraction keeps its leading zeros: a
    // fraction of 7 with 3 decimals prints as ".007", not ".7".
    std::snprintf(text, size, "%04d-%02d-%02dT%02d:%02d:%02d.%0*ld", fields.year, fields.month,
                  fields.day, fields.hour, fields.minute, fields.second, decimals, fields.fraction);
}

// ISO 8601 texts, with 'T' (isot) or a blank (iso) between date and time.
PyObject *iso_texts(const TimeObject *time, char separator) {
    std::vector<ts::RoundedCalendarTime> fields;
    // All instants are converted before any text is made, so a failure here leaves nothing to
    // undo.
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
        // Index 10 is the 'T' that follows a ten-character date such as 2024-01-31; the isot form
        // writes the same letter back.
        text[10] = separator;
        PyObject *item = PyUnicode_FromString(text);
        // Returning with a partly filled list is allowed: its remaining slots are null, which the
        // list's deallocation accepts.
        if (item == nullptr) {
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference to `item`, so it must not be released here.
        PyList_SET_ITEM(texts.get(), i, item);
    }
    // NumPy finds the text width from the items, but an empty list would become a float64 array.
    // "U23" is the width of 2024-01-31T12:34:56.789: 10 for the date, 1 for the separator, 12 for
    // the time.
    return numpy_of(time).call("array", texts.get(), time->size == 0 ? "U23" : nullptr).release();
}

PyObject *isot_array(const TimeObject *time) {
    return iso_texts(time, 'T');
}

// Returns true, with ValueError set, when the instant must be refused. The fields passed in are
// already rounded to the target's precision, so the decision concerns the very second that would
// be written.
bool refuse_leap_second(const ts::RoundedCalendarTime &fields, int decimals, Py_ssize_t index,
                        const char *target) {
    // A second of 60 occurs only within a leap second; datetime and datetime64 have no value for
    // it.
    if (fields.second < 60) {
        return false;
    }
    char text[64];
    format_iso(fields, decimals, text, sizeof text);
    PyErr_Format(PyExc_ValueError, leap_second_output_message, text, index, target);
    return true;
}

// The values are labelled in the Time's own scale with no conversion to UTC, so a TAI Time gives
// TAI clock readings.
PyObject *datetime64_array(const TimeObject *time) {
    // Nine digits make `fraction` a count of nanoseconds, which is added to the total below as it
    // stands.
    constexpr int decimals = 9;
    std::vector<ts::RoundedCalendarTime> fields;
    if (!rounded_calendar_times(time, decimals, fields)) {
        return nullptr;
    }
    py::NewArray result;
    if (!numpy_of(time).new_array(time->size, "int64", result)) {
        return nullptr;
    }
    long long *nanoseconds = static_cast<long long *>(result.data);
    for (Py_ssize_t i = 0; i < time->size; i++) {
        const ts::RoundedCalendarTime &f = fields[i];
        if (refuse_leap_second(f, decimals, i, "datetime64")) {
            return nullptr;
        }
        // Calendar years far from 1970 overflow 64-bit nanoseconds, so the sum is kept in 128 bits
        // until it is checked. For 1970-01-02T00:00:01.5 it runs: 1 day, 86401 s, 86401500000000
        // ns.
        const __int128 days = ts::unix_days_from_civil(f.year, f.month, f.day);
        const __int128 seconds = days * 86400 + (f.hour * 60 + f.minute) * 60 + f.second;
        const __int128 total = seconds * 1000000000 + f.fraction;
        // LLONG_MIN is excluded as well, since datetime64 reads it as NaT.
        if (total <= static_cast<__int128>(LLONG_MIN) || total > static_cast<__int128>(LLONG_MAX)) {
            PyErr_SetString(PyExc_ValueError, datetime64_range_message);
            return nullptr;
        }
        nanoseconds[i] = static_cast<long long>(total);
    }
    OwnedRef integers(result.release());
    return PyObject_CallMethod(integers.get(), "view", "s", "datetime64[ns]");
}

PyObject *datetime_array(const TimeObject *time) {
    // Six digits make `fraction` a count of microseconds, the form the datetime constructor takes.
    constexpr int decimals = 6;
    std::vector<ts::RoundedCalendarTime> fields;
    if (!rounded_calendar_times(time, decimals, fields)) {
        return nullptr;
    }
    OwnedRef length(PyLong_FromSsize_t(time->size));
    if (!length) {
        return nullptr;
    }
    OwnedRef result = numpy_of(time).call("empty", length.get(), "object");
    if (!result) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < time->size; i++) {
        const ts::RoundedCalendarTime &f = fields[i];
        if (refuse_leap_second(f, decimals, i, "datetime")) {
            return nullptr;
        }
        // The constructor raises ValueError for years outside 1 to 9999, and that error is passed
        // on unchanged.
        OwnedRef item(PyDateTime_FromDateAndTime(f.year, f.month, f.day, f.hour, f.minute, f.second,
                                                 static_cast<int>(f.fraction)));
        // PySequence_SetItem takes a reference of its own, unlike PyList_SET_ITEM in iso_texts, so
        // `item` may release its reference at the end of each turn.
        if (!item || PySequence_SetItem(result.get(), i, item.get()) != 0) {
            return nullptr;
        }
    }
    return result.release();
}

PyObject *unix_array(const TimeObject *time) {
    std::vector<SplitJd> utc;
    // Unix time is defined on UTC, so unlike the other array functions here this one converts from
    // the Time's scale first.
    if (!instants_in_scale(time, scale_utc, utc)) {
        return nullptr;
    }
    const SplitJd epoch = unix_epoch();
    // Each part is taken relative to the epoch before the two are joined, so the large day numbers
    // cancel before the fraction is added. An instant with jd1 one greater than the epoch's and
    // the same jd2 gives 86400.0. Capturing by reference is sound because double_array calls the
    // function before it returns.
    return double_array(time, [&](Py_ssize_t i) {
        return (utc[i].jd1 - epoch.jd1) * ts::seconds_per_day +
               (utc[i].jd2 - epoch.jd2) * ts::seconds_per_day;
    });
}

// The sum rounds to one double, about 40 microseconds apart at present-day dates. jd1 and jd2 give
// the unrounded parts.
PyObject *jd_array(const TimeObject *time) {
    return double_array(time, [time](Py_ssize_t i) { return time->jd1[i] + time->jd2[i]; });
}

// The offset is taken from the whole days first, which leaves a small number that holds the
// fraction more finely than a full Julian date does. With jd1 = 2460000 and jd2 = 0.25 this is
// 59999.5 + 0.25 = 59999.75.
PyObject *mjd_array(const TimeObject *time) {
    return double_array(
        time, [time](Py_ssize_t i) { return (time->jd1[i] - ts::mjd_zero_jd) + time->jd2[i]; });
}

// The default case is format_unix. A format added to the enum needs a case here, or it would come
// out as Unix seconds.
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
        default:
            return unix_array(time);
    }
}

// Returns a new reference in both cases. A converted Time keeps the type and format of the
// original, so `value` keeps its form while the scale changes.
PyObject *in_scale(PyObject *self, int scale) {
    const TimeObject *time = as_time(self);
    if (time->scale == scale) {
        return Py_NewRef(self);  // immutable: the same object serves
    }
    std::vector<SplitJd> converted;
    if (!instants_in_scale(time, scale, converted)) {
        return nullptr;
    }
    return make_time(Py_TYPE(self), converted, scale, time->format).release();
}

PyObject *get_size(PyObject *self, void *) {
    return PyLong_FromSsize_t(as_time(self)->size);
}
PyObject *get_shape(PyObject *self, void *) {
    return Py_BuildValue("(n)", as_time(self)->size);
}
PyObject *get_ndim(PyObject *, void *) {
    return PyLong_FromLong(1);
}
// The stored scale indexes the name table directly, so scale_names must keep the order of the
// Scale enum; get_format relies on format_names in the same way.
PyObject *get_scale(PyObject *self, void *) {
    return PyUnicode_FromString(scale_names[as_time(self)->scale]);
}
PyObject *get_format(PyObject *self, void *) {
    return PyUnicode_FromString(format_names[as_time(self)->format]);
}
PyObject *get_jd(PyObject *self, void *) {
    return jd_array(as_time(self));
}
// The caller gets a fresh array rather than a view, so writing to it cannot alter the Time.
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
PyObject *get_iso(PyObject *self, void *) {
    return iso_texts(as_time(self), ' ');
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
// Fails wherever the chosen format does: with format 'datetime64', for example, an instant in a
// leap second raises ValueError.
PyObject *get_value(PyObject *self, void *) {
    return value_in_format(as_time(self), as_time(self)->format);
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

// The names to_value takes, and what each gives.
PyObject *value_named(PyObject *self, const char *name) {
    const TimeObject *time = as_time(self);
    // These three names are not members of Format, so they are matched before the table of formats
    // is searched.
    if (std::strcmp(name, "iso") == 0) {
        return iso_texts(time, ' ');
    }
    if (std::strcmp(name, "jd1") == 0) {
        return jd1_array(time);
    }
    if (std::strcmp(name, "jd2") == 0) {
        return jd2_array(time);
    }
    // The position of a name in format_names is its Format value, which is why the loop index can
    // be passed on as the format.
    for (int format = 0; format < static_cast<int>(std::size(format_names)); format++) {
        if (std::strcmp(name, format_names[format]) == 0) {
            return value_in_format(time, format);
        }
    }
    PyErr_Format(PyExc_ValueError,
                 "to_value takes one of 'jd', 'jd1', 'jd2', 'mjd', 'unix', 'isot', 'iso', "
                 "'datetime64' or 'datetime', not '%s'",
                 name);
    return nullptr;
}

}  // namespace

PyObject *time_to_value(PyObject *self, PyObject *format) {
    if (!PyUnicode_Check(format)) {
        PyErr_Format(PyExc_TypeError, "to_value takes the name of a format, not %s",
                     Py_TYPE(format)->tp_name);
        return nullptr;
    }
    // The characters belong to the str object and last as long as it does, which covers this call.
    // Null means the text cannot be encoded as UTF-8, for example because of a lone surrogate.
    const char *name = PyUnicode_AsUTF8(format);
    if (name == nullptr) {
        return nullptr;
    }
    return value_named(self, name);
}

PyObject *time_to_datetime(PyObject *self, PyObject *) {
    // Unlike the `datetime` attribute, which stays in the Time's own scale, this converts to UTC
    // first. The results are still naive datetimes. For a Time already in UTC, `utc` is just
    // another reference to `self`.
    OwnedRef utc(in_scale(self, scale_utc));
    if (!utc) {
        return nullptr;
    }
    return datetime_array(as_time(utc.get()));
}

PyObject *jd1_array(const TimeObject *time) {
    return double_array(time, [time](Py_ssize_t i) { return time->jd1[i]; });
}

PyObject *jd2_array(const TimeObject *time) {
    return double_array(time, [time](Py_ssize_t i) { return time->jd2[i]; });
}

PyObject *time_repr(PyObject *self) {
    const TimeObject *time = as_time(self);
    // The repr shows the array that `value` would return, so it raises when that cannot be made,
    // such as for a leap second in 'datetime' format.
    OwnedRef value(value_in_format(time, time->format));
    if (!value) {
        return nullptr;
    }
    return PyUnicode_FromFormat("<Time object: scale='%s' format='%s' value=%S>",
                                scale_names[time->scale], format_names[time->format], value.get());
}

PyObject *time_array(PyObject *, PyObject *, PyObject *) {
    // Raised whatever the arguments are, so a Time is not silently turned into an array with its
    // scale and precision lost.
    PyErr_SetString(PyExc_TypeError, no_array_message);
    return nullptr;
}

// Each entry has a null setter, so Python refuses assignment to these attributes. The closing
// entry of nulls marks the end of the table and must stay last.
PyGetSetDef time_getset[] = {
    {"size", py::guarded<get_size>, nullptr, "Number of instants.", nullptr},
    {"shape", py::guarded<get_shape>, nullptr, "(size,): a Time is always one-dimensional.",
     nullptr},
    {"ndim", py::guarded<get_ndim>, nullptr, "Number of dimensions: always 1.", nullptr},
    {"scale", py::guarded<get_scale>, nullptr, "Time scale: 'utc', 'tai' or 'tt'.", nullptr},
    {"format", py::guarded<get_format>, nullptr,
     "Format the values were given in; the form of `value`.", nullptr},
    {"value", py::guarded<get_value>, nullptr, "The instants in the Time's format.", nullptr},
    {"jd", py::guarded<get_jd>, nullptr,
     "Julian dates jd1 + jd2 in the Time's scale: a new writable float64 array at each access.",
     nullptr},
    {"jd1", py::guarded<get_jd1>, nullptr,
     "Whole-day parts of the Julian dates (float64 array, a copy).", nullptr},
    {"jd2", py::guarded<get_jd2>, nullptr,
     "Day fractions of the Julian dates, |jd2| <= 0.5 (float64 array, a copy).", nullptr},
    {"mjd", py::guarded<get_mjd>, nullptr, "Modified Julian dates, JD - 2400000.5 (float64 array).",
     nullptr},
    {"isot", py::guarded<get_isot>, nullptr,
     "ISO 8601 text 'YYYY-MM-DDThh:mm:ss.sss' in the Time's scale (str array).", nullptr},
    {"iso", py::guarded<get_iso>, nullptr,
     "ISO 8601 text with a blank, 'YYYY-MM-DD hh:mm:ss.sss', in the Time's scale (str array), as "
     "astropy's iso format.",
     nullptr},
    {"datetime64", py::guarded<get_datetime64>, nullptr,
     "numpy.datetime64[ns] values in the Time's scale; a leap second raises ValueError.", nullptr},
    {"datetime", py::guarded<get_datetime>, nullptr,
     "Naive datetime.datetime values (microseconds) in the Time's scale, as an object array; a "
     "leap second raises ValueError.",
     nullptr},
    {"unix", py::guarded<get_unix>, nullptr,
     "Seconds since 1970-01-01 00:00 UTC counting 86400 s per UTC day (leap seconds not counted).",
     nullptr},
    {"utc", py::guarded<get_utc>, nullptr, "The same instants in UTC.", nullptr},
    {"tai", py::guarded<get_tai>, nullptr, "The same instants in TAI.", nullptr},
    {"tt", py::guarded<get_tt>, nullptr, "The same instants in TT.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace vantorel::time_module
