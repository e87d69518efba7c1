// Calendar and time-scale arithmetic for the Time type: Julian dates kept as
// two doubles, the Gregorian calendar, the leap-second table (TAI-UTC), the
// conversions UTC <-> TAI <-> TT, and ISO 8601 text.
//
// Julian dates are split pairs (jd1, jd2) whose sum is the date; nothing here
// ever adds the two parts into one double where precision would be lost.
// UTC Julian dates follow the quasi-JD convention of the IAU's standard time
// routines: on a day that ends with a leap second the fraction of the day is
// seconds / 86401, so 23:59:60.5 is 86400.5 / 86401 of that day.
//
// Leap-second table: TAI-UTC from 1960-01-01 (with the drifting offsets of
// the years before 1972) to its last entry, 2017-01-01, TAI-UTC = 37 s.
// Later instants keep 37 s: no leap second has been announced after it.
// Before 1960-01-01 UTC is not defined; TAI-UTC is taken as 0 s and the
// functions report that with a "dubious" status of +1.
#pragma once

#include <cstddef>

#include "unit_conversions.hpp"

namespace vantorel::time {

using units::seconds_per_day;
constexpr double mjd_zero_jd = 2400000.5;    // JD of MJD 0.0
constexpr double unix_epoch_jd = 2440587.5;  // JD of 1970-01-01 00:00 UTC
constexpr double tt_minus_tai_seconds = 32.184;

// The status every routine here returns that can fail, one convention for
// all: zero when done; positive when done but the result is dubious; negative
// when refused, the value naming the reason (outputs are then unspecified
// unless a routine says otherwise).
enum TimeStatus : int {
    time_ok = 0,
    time_dubious_before_1960 = 1,         // UTC before 1960: TAI-UTC taken as 0 s
    time_bad_year = -1,                   // year before -4799
    time_bad_month = -2,                  // month not 1 to 12
    time_bad_day = -3,                    // day not in the month
    time_bad_hour = -4,                   // hour not 0 to 23
    time_bad_minute = -5,                 // minute not 0 to 59
    time_bad_second = -6,                 // second negative or not a number
    time_second_past_end_of_minute = -7,  // second 60 outside a UTC leap second
    time_bad_day_fraction = -8,           // fraction of the day not 0 to 1
    time_outside_calendar = -9,           // JD not finite or outside -68569.5 to 1e9
};

// A Julian date as two doubles whose sum is the date.
struct SplitJd {
    double jd1;
    double jd2;
};

// Exact sum of two doubles: returns sum with sum + error == a + b exactly.
//
// Given:    a, b     addends
// Returned: error    the rounding error of the double sum
//           (result) the double sum a + b
double two_sum(double a, double b, double &error);

// Sum of a split value, normalised: an integral part and a remainder with
// |remainder| <= 0.5 (integral part rounded half to even), no precision lost.
//
// Given:    val1, val2   the two parts (days)
// Returned:              jd1 integral, jd2 in [-0.5, 0.5], jd1 + jd2 == val1 + val2
SplitJd normalise_days(double val1, double val2);

// As normalise_days, of (val1 + val2) / divisor, computed to the precision
// of the two-double sum (used to turn seconds into days).
SplitJd normalise_days_divided(double val1, double val2, double divisor);

// Gregorian calendar date to Modified Julian Date of its 0h.
//
// Given:    year, month, day   the date (years from -4799)
// Returned: mjd                MJD of 0h of the date
//           (result)           time_ok, time_bad_year, time_bad_month or
//                              time_bad_day (mjd is still computed for a bad day)
TimeStatus calendar_to_mjd(int year, int month, int day, double &mjd);

// Split Julian date to Gregorian calendar date and fraction of the day.
//
// Given:    jd1, jd2              the date, in either order of magnitude
// Returned: year, month, day      the calendar date
//           day_fraction          0 <= fraction < 1
//           (result)              time_ok, or time_outside_calendar for a date
//                                 outside -68569.5 to 1e9 JD or not finite
TimeStatus jd_to_calendar(double jd1, double jd2, int &year, int &month, int &day,
                          double &day_fraction);

// TAI-UTC at an instant of a UTC calendar date.
//
// Given:    year, month, day   UTC calendar date
//           day_fraction       fraction of the day, 0 to 1 (only the pre-1972
//                              drifting offsets depend on it)
// Returned: seconds            TAI-UTC in seconds
//           (result)           time_ok, time_dubious_before_1960 (0 s returned),
//                              time_bad_day_fraction or a bad date's status
TimeStatus tai_minus_utc(int year, int month, int day, double day_fraction, double &seconds);

// UTC quasi-JD to TAI Julian date.
//
// Given:    utc      split UTC quasi-JD
// Returned: tai      split TAI Julian date (the larger part stays where it was)
//           (result) time_ok, time_dubious_before_1960 or time_outside_calendar
TimeStatus utc_to_tai(SplitJd utc, SplitJd &tai);

// TAI Julian date to UTC quasi-JD, the inverse of utc_to_tai by iteration;
// statuses as utc_to_tai.
TimeStatus tai_to_utc(SplitJd tai, SplitJd &utc);

// TAI <-> TT: TT = TAI + 32.184 s, added to the smaller part.
SplitJd tai_to_tt(SplitJd tai);
SplitJd tt_to_tai(SplitJd tt);

// A calendar date and time of day, with the seconds as a double.
struct CalendarTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    double second;
};

// Calendar date and time of day to a split Julian date.
//
// Given:    time     date and time; second < 60, or < 61 in the last minute of
//                    a UTC day that ends with a leap second
//           is_utc   true for UTC (leap-second days are 86401 s long)
// Returned: jd       split Julian date: JD of 0h and fraction of the day
//           (result) time_ok, or the status of the first field out of range
TimeStatus calendar_time_to_jd(const CalendarTime &time, bool is_utc, SplitJd &jd);

// Split Julian date to calendar date and time rounded to `decimals` digits of
// the second. On the leap second of a UTC day the second reads 60.
//
// Given:    jd         split Julian date
//           is_utc     true for UTC quasi-JDs
//           decimals   digits of the second, 0 to 9
// Returned: year, month, day, hour, minute, second, fraction (the digits as
//           an integer), result time_ok or time_outside_calendar
struct RoundedCalendarTime {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    long fraction;
};
TimeStatus jd_to_rounded_calendar_time(SplitJd jd, bool is_utc, int decimals,
                                       RoundedCalendarTime &out);

// Parses ISO 8601 text "YYYY-MM-DD", "YYYY-MM-DDThh:mm", "YYYY-MM-DDThh:mm:ss"
// or with fractional seconds "...:ss.sss", with "T" or one blank between date
// and time, optionally followed by "Z". Leading and trailing blanks are
// ignored. Checks the form only, not the ranges of the fields.
//
// Returned: time     the fields (missing ones are 0)
//           (result) true if the text has the form
bool parse_iso_text(const char *text, std::size_t length, CalendarTime &time);

// Days since 1970-01-01 to a Gregorian calendar date (proleptic).
// Returns time_ok, or time_outside_calendar when the year does not fit in an
// int (the date is then not set).
TimeStatus civil_from_unix_days(long long days, int &year, int &month, int &day);

// Gregorian calendar date to days since 1970-01-01 (proleptic).
long long unix_days_from_civil(int year, int month, int day);

}  // namespace vantorel::time
