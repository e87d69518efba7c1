// Calendar and time-scale arithmetic for the Time type (see time_scales.hpp).
#include "time_scales.hpp"

#include <cfloat>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vantorel::time {

namespace {

// Round half to even, the rounding of the current (default) mode.
double round_half_even(double value) {
    return std::nearbyint(value);
}

// Round half away from zero, to the nearest whole number.
double round_half_away(double value) {
    if (std::fabs(value) < 0.5) {
        return 0.0;
    }
    return value < 0.0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
}

// Truncate towards zero.
double truncate(double value) {
    return value < 0.0 ? std::ceil(value) : std::floor(value);
}

// Splits a double into two halves of 26 bits each, for exact products.
void split_double(double value, double &high, double &low) {
    const double scaled = 134217729.0 * value;  // 2**27 + 1
    const double big = scaled - value;
    high = scaled - big;
    low = value - high;
}

// Exact product of two doubles: returns a * b, with error the rounding error.
double two_product(double a, double b, double &error) {
    const double product = a * b;
    double a_high, a_low, b_high, b_low;
    split_double(a, a_high, a_low);
    split_double(b, b_high, b_low);
    double remainder = product - a_high * b_high;
    remainder -= a_low * b_high;
    remainder -= a_high * b_low;
    error = a_low * b_low - remainder;
    return product;
}

// The integral and remainder parts of an exact two-double sum.
SplitJd integral_and_remainder(double sum, double sum_error) {
    double day = round_half_even(sum);
    // The remainder can come out just beyond +-0.5, which would cost a bit of
    // precision; move the excess into the day, taking care of the case where
    // the remainder is exactly 0.5 and the error decides the direction.
    double check;
    const double remainder = two_sum(sum - day, sum_error, check);
    const double check_sign = check > 0.0 ? 1.0 : (check < 0.0 ? -1.0 : 0.0);
    const double excess = remainder * check_sign != 0.5 ? round_half_even(remainder)
                                                        : round_half_even(remainder + 2.0 * check);
    day += excess;
    double fraction = sum - day;
    fraction += sum_error;
    return SplitJd{day, fraction};
}

// One change of TAI-UTC: from the start of year/month on, TAI-UTC is
// offset_seconds, plus (MJD - drift_reference_mjd) * drift_seconds_per_day
// for the entries before 1972.
struct LeapSecondEntry {
    int year;
    int month;
    double offset_seconds;
    double drift_reference_mjd;
    double drift_seconds_per_day;
};

// TAI-UTC since the start of UTC (IERS / USNO table). Last entry 2017-01-01.
constexpr LeapSecondEntry leap_second_table[] = {
    {1960, 1, 1.4178180, 37300.0, 0.0012960},
    {1961, 1, 1.4228180, 37300.0, 0.0012960},
    {1961, 8, 1.3728180, 37300.0, 0.0012960},
    {1962, 1, 1.8458580, 37665.0, 0.0011232},
    {1963, 11, 1.9458580, 37665.0, 0.0011232},
    {1964, 1, 3.2401300, 38761.0, 0.0012960},
    {1964, 4, 3.3401300, 38761.0, 0.0012960},
    {1964, 9, 3.4401300, 38761.0, 0.0012960},
    {1965, 1, 3.5401300, 38761.0, 0.0012960},
    {1965, 3, 3.6401300, 38761.0, 0.0012960},
    {1965, 7, 3.7401300, 38761.0, 0.0012960},
    {1965, 9, 3.8401300, 38761.0, 0.0012960},
    {1966, 1, 4.3131700, 39126.0, 0.0025920},
    {1968, 2, 4.2131700, 39126.0, 0.0025920},
    {1972, 1, 10.0, 0.0, 0.0},
    {1972, 7, 11.0, 0.0, 0.0},
    {1973, 1, 12.0, 0.0, 0.0},
    {1974, 1, 13.0, 0.0, 0.0},
    {1975, 1, 14.0, 0.0, 0.0},
    {1976, 1, 15.0, 0.0, 0.0},
    {1977, 1, 16.0, 0.0, 0.0},
    {1978, 1, 17.0, 0.0, 0.0},
    {1979, 1, 18.0, 0.0, 0.0},
    {1980, 1, 19.0, 0.0, 0.0},
    {1981, 7, 20.0, 0.0, 0.0},
    {1982, 7, 21.0, 0.0, 0.0},
    {1983, 7, 22.0, 0.0, 0.0},
    {1985, 7, 23.0, 0.0, 0.0},
    {1988, 1, 24.0, 0.0, 0.0},
    {1990, 1, 25.0, 0.0, 0.0},
    {1991, 1, 26.0, 0.0, 0.0},
    {1992, 7, 27.0, 0.0, 0.0},
    {1993, 7, 28.0, 0.0, 0.0},
    {1994, 7, 29.0, 0.0, 0.0},
    {1996, 1, 30.0, 0.0, 0.0},
    {1997, 7, 31.0, 0.0, 0.0},
    {1999, 1, 32.0, 0.0, 0.0},
    {2006, 1, 33.0, 0.0, 0.0},
    {2009, 1, 34.0, 0.0, 0.0},
    {2012, 7, 35.0, 0.0, 0.0},
    {2015, 7, 36.0, 0.0, 0.0},
    {2017, 1, 37.0, 0.0, 0.0},
};
constexpr int leap_second_entries = sizeof(leap_second_table) / sizeof(leap_second_table[0]);
constexpr int first_whole_second_entry = 14;  // 1972-01-01: offsets stop drifting

// TAI-UTC at 0h of a date, at 12h of it, and at 0h of the next day, from
// which the length of the UTC day and any jump at its end follow.
struct DayOffsets {
    double at_start;
    double at_noon;
    double at_next_start;
};

TimeStatus day_offsets(int year, int month, int day, double jd_start, DayOffsets &offsets) {
    TimeStatus status = tai_minus_utc(year, month, day, 0.0, offsets.at_start);
    if (status < 0) {
        return status;
    }
    status = tai_minus_utc(year, month, day, 0.5, offsets.at_noon);
    if (status < 0) {
        return status;
    }
    int next_year, next_month, next_day;
    double unused_fraction;
    if (jd_to_calendar(jd_start, 1.5, next_year, next_month, next_day, unused_fraction) !=
        time_ok) {
        return time_outside_calendar;
    }
    return tai_minus_utc(next_year, next_month, next_day, 0.0, offsets.at_next_start);
}

// Sudden change of TAI-UTC at the end of the day (seconds): +1 at the end of
// a day with a positive leap second; the pre-1972 drift does not count.
double leap_at_end_of_day(const DayOffsets &offsets) {
    return offsets.at_next_start - (2.0 * offsets.at_noon - offsets.at_start);
}

}  // namespace

double two_sum(double a, double b, double &error) {
    const double sum = a + b;
    double b_virtual = sum - a;
    double a_virtual = sum - b_virtual;
    b_virtual = b - b_virtual;
    a_virtual = a - a_virtual;
    error = a_virtual + b_virtual;
    return sum;
}

SplitJd normalise_days(double val1, double val2) {
    double error;
    const double sum = two_sum(val1, val2, error);
    return integral_and_remainder(sum, error);
}

SplitJd normalise_days_divided(double val1, double val2, double divisor) {
    double error;
    const double sum = two_sum(val1, val2, error);
    const double quotient_high = sum / divisor;
    double product_error;
    const double product = two_product(quotient_high, divisor, product_error);
    double difference_error;
    const double difference = two_sum(sum, -product, difference_error);
    double remainder = difference_error + error;
    remainder -= product_error;
    const double quotient_low = (difference + remainder) / divisor;
    double quotient_error;
    const double quotient = two_sum(quotient_high, quotient_low, quotient_error);
    return integral_and_remainder(quotient, quotient_error);
}

TimeStatus calendar_to_mjd(int year, int month, int day, double &mjd) {
    static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < -4799) {
        return time_bad_year;
    }
    if (month < 1 || month > 12) {
        return time_bad_month;
    }
    const bool leap_february = month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const TimeStatus status = (day < 1 || day > days_in_month[month - 1] + (leap_february ? 1 : 0))
                                  ? time_bad_day
                                  : time_ok;
    const long month_shift = (month - 14) / 12;
    const long year_shifted = year + month_shift;
    mjd = static_cast<double>((1461L * (year_shifted + 4800L)) / 4L +
                              (367L * (month - 2 - 12 * month_shift)) / 12L -
                              (3L * ((year_shifted + 4900L) / 100L)) / 4L + day - 2432076L);
    return status;
}

TimeStatus jd_to_calendar(double jd1, double jd2, int &year, int &month, int &day,
                          double &day_fraction) {
    const double jd_min = -68569.5;
    const double jd_max = 1e9;
    const double whole = jd1 + jd2;
    if (!std::isfinite(whole) || whole < jd_min || whole > jd_max) {
        return time_outside_calendar;
    }
    // Separate days and fractions (-0.5 <= fraction <= 0.5) of both parts.
    double rounded = round_half_away(jd1);
    const double fraction1 = jd1 - rounded;
    long julian_day = static_cast<long>(rounded);
    rounded = round_half_away(jd2);
    const double fraction2 = jd2 - rounded;
    julian_day += static_cast<long>(rounded);

    // fraction1 + fraction2 + 0.5 by compensated summation, carrying whole
    // days into the day number.
    double sum = 0.5;
    double compensation = 0.0;
    const double terms[2] = {fraction1, fraction2};
    for (double term : terms) {
        const double next = sum + term;
        compensation +=
            std::fabs(sum) >= std::fabs(term) ? (sum - next) + term : (term - next) + sum;
        sum = next;
        if (sum >= 1.0) {
            julian_day++;
            sum -= 1.0;
        }
    }
    double fraction = sum + compensation;
    compensation = fraction - sum;
    if (fraction < 0.0) {
        fraction = sum + 1.0;
        compensation += (1.0 - fraction) + sum;
        sum = fraction;
        fraction = sum + compensation;
        compensation = fraction - sum;
        julian_day--;
    }
    // A fraction that rounds to 1.0 belongs to the next day.
    if ((fraction - 1.0) >= -DBL_EPSILON / 4.0) {
        const double reduced = sum - 1.0;
        compensation += (sum - reduced) - 1.0;
        sum = reduced;
        fraction = sum + compensation;
        if (-DBL_EPSILON / 2.0 < fraction) {
            julian_day++;
            fraction = fraction > 0.0 ? fraction : 0.0;
        }
    }

    // Day number to Gregorian calendar date.
    long l = julian_day + 68569L;
    const long n = (4L * l) / 146097L;
    l -= (146097L * n + 3L) / 4L;
    const long i = (4000L * (l + 1L)) / 1461001L;
    l -= (1461L * i) / 4L - 31L;
    const long k = (80L * l) / 2447L;
    day = static_cast<int>(l - (2447L * k) / 80L);
    l = k / 11L;
    month = static_cast<int>(k + 2L - 12L * l);
    year = static_cast<int>(100L * (n - 49L) + i + l);
    day_fraction = fraction;
    return time_ok;
}

TimeStatus tai_minus_utc(int year, int month, int day, double day_fraction, double &seconds) {
    seconds = 0.0;
    if (day_fraction < 0.0 || day_fraction > 1.0) {
        return time_bad_day_fraction;
    }
    double mjd;
    const TimeStatus status = calendar_to_mjd(year, month, day, mjd);
    if (status < 0) {
        return status;
    }
    if (year < leap_second_table[0].year) {
        return time_dubious_before_1960;
    }
    // The table starts in January of its first year, so from that year on
    // some entry applies.
    const int month_index = 12 * year + month;
    int entry = leap_second_entries - 1;
    while (entry > 0 &&
           month_index < 12 * leap_second_table[entry].year + leap_second_table[entry].month) {
        entry--;
    }
    const LeapSecondEntry &change = leap_second_table[entry];
    seconds = change.offset_seconds;
    if (entry < first_whole_second_entry) {
        seconds += (mjd + day_fraction - change.drift_reference_mjd) * change.drift_seconds_per_day;
    }
    return time_ok;
}

TimeStatus utc_to_tai(SplitJd utc, SplitJd &tai) {
    const bool first_is_larger = std::fabs(utc.jd1) >= std::fabs(utc.jd2);
    const double large = first_is_larger ? utc.jd1 : utc.jd2;
    const double small = first_is_larger ? utc.jd2 : utc.jd1;
    int year, month, day;
    double day_fraction;
    if (jd_to_calendar(large, small, year, month, day, day_fraction) != time_ok) {
        return time_outside_calendar;
    }
    double mjd;
    if (calendar_to_mjd(year, month, day, mjd) != time_ok) {
        return time_outside_calendar;
    }
    DayOffsets offsets;
    const TimeStatus status = day_offsets(year, month, day, mjd_zero_jd + mjd, offsets);
    if (status < 0) {
        return time_outside_calendar;
    }
    // Before 1972 a UTC second was not an SI second (the offset drifted by
    // length_of_day_change each day); a leap second makes the day longer.
    const double length_of_day_change = 2.0 * (offsets.at_noon - offsets.at_start);
    const double leap = offsets.at_next_start - (offsets.at_start + length_of_day_change);
    day_fraction *= (seconds_per_day + leap) / seconds_per_day;
    day_fraction *= (seconds_per_day + length_of_day_change) / seconds_per_day;
    // TAI = 0h of the day + the fraction in SI days + TAI-UTC at 0h, keeping
    // the larger part of the input as it was.
    double other = mjd_zero_jd - large;
    other += mjd;
    other += day_fraction + offsets.at_start / seconds_per_day;
    tai = first_is_larger ? SplitJd{large, other} : SplitJd{other, large};
    return status;
}

TimeStatus tai_to_utc(SplitJd tai, SplitJd &utc) {
    const bool first_is_larger = std::fabs(tai.jd1) >= std::fabs(tai.jd2);
    const double large = first_is_larger ? tai.jd1 : tai.jd2;
    const double small = first_is_larger ? tai.jd2 : tai.jd1;
    // Iterate UTC so that utc_to_tai(UTC) reproduces the TAI date.
    double utc_large = large;
    double utc_small = small;
    TimeStatus status = time_ok;
    for (int iteration = 0; iteration < 3; iteration++) {
        SplitJd guess_tai;
        status = utc_to_tai(SplitJd{utc_large, utc_small}, guess_tai);
        if (status < 0) {
            return status;
        }
        utc_small += large - guess_tai.jd1;
        utc_small += small - guess_tai.jd2;
    }
    utc = first_is_larger ? SplitJd{utc_large, utc_small} : SplitJd{utc_small, utc_large};
    return status;
}

SplitJd tai_to_tt(SplitJd tai) {
    const double offset_days = tt_minus_tai_seconds / seconds_per_day;
    if (std::fabs(tai.jd1) > std::fabs(tai.jd2)) {
        return SplitJd{tai.jd1, tai.jd2 + offset_days};
    }
    return SplitJd{tai.jd1 + offset_days, tai.jd2};
}

SplitJd tt_to_tai(SplitJd tt) {
    const double offset_days = tt_minus_tai_seconds / seconds_per_day;
    if (std::fabs(tt.jd1) > std::fabs(tt.jd2)) {
        return SplitJd{tt.jd1, tt.jd2 - offset_days};
    }
    return SplitJd{tt.jd1 - offset_days, tt.jd2};
}

TimeStatus calendar_time_to_jd(const CalendarTime &time, bool is_utc, SplitJd &jd) {
    double mjd;
    const TimeStatus status = calendar_to_mjd(time.year, time.month, time.day, mjd);
    if (status != time_ok) {
        return status;
    }
    const double jd_start = mjd_zero_jd + mjd;
    double day_length = seconds_per_day;
    double last_minute_length = 60.0;
    if (is_utc) {
        // A leap-second day is 86401 s long, and its last minute 61 s.
        DayOffsets offsets;
        if (day_offsets(time.year, time.month, time.day, jd_start, offsets) < 0) {
            return time_bad_year;
        }
        const double leap = leap_at_end_of_day(offsets);
        day_length += leap;
        if (time.hour == 23 && time.minute == 59) {
            last_minute_length += leap;
        }
    }
    if (time.hour < 0 || time.hour > 23) {
        return time_bad_hour;
    }
    if (time.minute < 0 || time.minute > 59) {
        return time_bad_minute;
    }
    if (!(time.second >= 0.0)) {
        return time_bad_second;
    }
    if (time.second >= last_minute_length) {
        return time_second_past_end_of_minute;
    }
    const double seconds_of_day =
        60.0 * static_cast<double>(60 * time.hour + time.minute) + time.second;
    jd = SplitJd{jd_start, seconds_of_day / day_length};
    return time_ok;
}

TimeStatus jd_to_rounded_calendar_time(SplitJd jd, bool is_utc, int decimals,
                                       RoundedCalendarTime &out) {
    int year, month, day;
    double day_fraction;
    if (jd_to_calendar(jd.jd1, jd.jd2, year, month, day, day_fraction) != time_ok) {
        return time_outside_calendar;
    }
    bool leap_day = false;
    if (is_utc) {
        double mjd;
        calendar_to_mjd(year, month, day, mjd);
        DayOffsets offsets;
        if (day_offsets(year, month, day, mjd_zero_jd + mjd, offsets) < 0) {
            return time_outside_calendar;
        }
        const double leap = leap_at_end_of_day(offsets);
        leap_day = std::fabs(leap) > 0.5;
        // The quasi-JD fraction of a leap-second day counts 86401 s.
        if (leap_day) {
            day_fraction += day_fraction * leap / seconds_per_day;
        }
    }

    // Time of day rounded to the requested resolution.
    double resolution_per_second = 1.0;
    for (int digit = 0; digit < decimals; digit++) {
        resolution_per_second *= 10.0;
    }
    const double resolution_per_minute = resolution_per_second * 60.0;
    const double resolution_per_hour = resolution_per_minute * 60.0;
    double units =
        std::floor(resolution_per_second * (seconds_per_day * std::fabs(day_fraction)) + 0.5);
    const double hours = truncate(units / resolution_per_hour);
    units -= hours * resolution_per_hour;
    const double minutes = truncate(units / resolution_per_minute);
    units -= minutes * resolution_per_minute;
    const double seconds = truncate(units / resolution_per_second);
    const double fraction = units - seconds * resolution_per_second;
    out.hour = static_cast<int>(hours);
    out.minute = static_cast<int>(minutes);
    out.second = static_cast<int>(seconds);
    out.fraction = static_cast<long>(fraction);

    if (out.hour > 23) {
        // Rounded up to 24h: the next day, unless the rounded time is still
        // inside the leap second that ends a leap-second day.
        int next_year, next_month, next_day;
        double unused_fraction;
        if (jd_to_calendar(jd.jd1 + 1.5, jd.jd2 - day_fraction, next_year, next_month, next_day,
                           unused_fraction) != time_ok) {
            return time_outside_calendar;
        }
        if (!leap_day || out.second > 0) {
            year = next_year;
            month = next_month;
            day = next_day;
            out.hour = 0;
            out.minute = 0;
            out.second = 0;
        } else {
            out.hour = 23;
            out.minute = 59;
            out.second = 60;
        }
    }
    out.year = year;
    out.month = month;
    out.day = day;
    return time_ok;
}

namespace {

bool read_digits(const char *&cursor, const char *end, int count, int &value) {
    value = 0;
    for (int digit = 0; digit < count; digit++) {
        if (cursor == end || *cursor < '0' || *cursor > '9') {
            return false;
        }
        value = value * 10 + (*cursor - '0');
        cursor++;
    }
    return true;
}

bool expect(const char *&cursor, const char *end, char wanted) {
    if (cursor == end || *cursor != wanted) {
        return false;
    }
    cursor++;
    return true;
}

}  // namespace

bool parse_iso_text(const char *text, std::size_t length, CalendarTime &time) {
    const char *cursor = text;
    const char *end = text + length;
    while (cursor != end && *cursor == ' ') {
        cursor++;
    }
    while (end != cursor && end[-1] == ' ') {
        end--;
    }
    if (end != cursor && end[-1] == 'Z') {
        end--;
    }
    time = CalendarTime{0, 0, 0, 0, 0, 0.0};
    if (!read_digits(cursor, end, 4, time.year) || !expect(cursor, end, '-') ||
        !read_digits(cursor, end, 2, time.month) || !expect(cursor, end, '-') ||
        !read_digits(cursor, end, 2, time.day)) {
        return false;
    }
    if (cursor == end) {
        return true;
    }
    if (*cursor != 'T' && *cursor != ' ') {
        return false;
    }
    cursor++;
    if (!read_digits(cursor, end, 2, time.hour) || !expect(cursor, end, ':') ||
        !read_digits(cursor, end, 2, time.minute)) {
        return false;
    }
    if (cursor == end) {
        return true;
    }
    if (!expect(cursor, end, ':')) {
        return false;
    }
    // Seconds: two digits, then optionally a point and at least one digit.
    const char *seconds_start = cursor;
    int whole_seconds;
    if (!read_digits(cursor, end, 2, whole_seconds)) {
        return false;
    }
    if (cursor != end) {
        if (!expect(cursor, end, '.') || cursor == end) {
            return false;
        }
        while (cursor != end) {
            if (*cursor < '0' || *cursor > '9') {
                return false;
            }
            cursor++;
        }
    }
    // Correctly rounded decimal to double, independent of the C locale.
    const auto result = std::from_chars(seconds_start, end, time.second);
    return result.ec == std::errc() && result.ptr == end;
}

TimeStatus civil_from_unix_days(long long days, int &year, int &month, int &day) {
    // Beyond these counts the year no longer fits in an int.
    constexpr long long day_limit = 784000000000LL;
    if (days < -day_limit || days > day_limit) {
        return time_outside_calendar;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long month_index = (5 * day_of_year + 2) / 153;  // March = 0
    day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const long long full_year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    if (full_year < INT_MIN || full_year > INT_MAX) {
        return time_outside_calendar;
    }
    year = static_cast<int>(full_year);
    return time_ok;
}

long long unix_days_from_civil(int year, int month, int day) {
    const long long shifted_year = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
    const long long era = (shifted_year >= 0 ? shifted_year : shifted_year - 399) / 400;
    const long long year_of_era = shifted_year - era * 400;
    const long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const long long day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

}  // namespace vantorel::time
