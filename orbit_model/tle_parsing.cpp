// Reading a two-line element set: text repair, fixed-width scanning, unit
// conversion and the Julian date of the epoch.
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// The scans write the record's 32-bit integer fields through %d.
static_assert(std::is_same<std::int32_t, int>::value, "std::int32_t must be int for %d");

// Number of conversions in the scan formats of line 1 and line 2.
constexpr int line1_conversions = 13;
constexpr int line2_conversions = 9;

// The whole days an int holds; both are exact as doubles.
constexpr double least_whole_epoch_day = std::numeric_limits<int>::min();
constexpr double greatest_whole_epoch_day = std::numeric_limits<int>::max();

// Replaces a blank at column `column` (counted from 1) of `line` by `fill`.
void fill_blank(char *line, int column, char fill) {
    if (line[column - 1] == ' ') {
        line[column - 1] = fill;
    }
}

// Repairs both lines in place so that fixed-width scanning reads every field:
// blanks inside numbers become zeros, the implied decimal points of the
// second derivative, B* and the eccentricity are written in (the sign of the
// first two moves one column to the left to make room), and blanks in the
// classification, designator, ephemeris type and checksum get a filler that
// a %s or %d conversion reads as one field.
void repair_lines(char *line1, char *line2) {
    for (int column = 11; column <= 16; ++column) {
        fill_blank(line1, column, '_');
    }
    if (line1[44] != ' ') {
        line1[43] = line1[44];
    }
    line1[44] = '.';
    fill_blank(line1, 8, 'U');
    fill_blank(line1, 10, '.');
    for (int column = 46; column <= 50; ++column) {
        fill_blank(line1, column, '0');
    }
    fill_blank(line1, 52, '0');
    if (line1[53] != ' ') {
        line1[52] = line1[53];
    }
    line1[53] = '.';
    line2[25] = '.';
    for (int column = 27; column <= 33; ++column) {
        fill_blank(line2, column, '0');
    }
    fill_blank(line1, 63, '0');
    fill_blank(line1, 69, '0');
}

// The "C" locale for the calling thread while it lives, and the thread's
// own locale again when it goes: the scans read '.' as the decimal point
// whatever LC_NUMERIC the process has set (a program that called
// setlocale(LC_ALL, "") under a comma-decimal locale, as GUI toolkits do).
// Other threads are not affected. Where the locale cannot be made the scans
// run in the thread's locale.
class CNumericLocale {
  public:
    CNumericLocale() {
        static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
        if (c_locale != locale_t{}) {
            previous_ = uselocale(c_locale);
        }
    }
    CNumericLocale(const CNumericLocale &) = delete;
    CNumericLocale &operator=(const CNumericLocale &) = delete;
    ~CNumericLocale() {
        if (previous_ != locale_t{}) {
            uselocale(previous_);
        }
    }

  private:
    locale_t previous_{};
};

}  // namespace

ParseStatus parse_tle_lines(char *line1, char *line2, SatelliteRecord &record) {
    record.error_code = 0;
    repair_lines(line1, line2);

    // A conversion that is not reached leaves its destination as it was: the
    // scratch values start at 0 and the record fields keep what they held.
    int line_number = 0;
    int nddot_exponent = 0;
    int bstar_exponent = 0;
    long element_number = record.element_number;
    long rev_number = record.rev_number;

    // std::sscanf takes no destination sizes, so the field widths bound every
    // text conversion: %5s writes at most 5 characters and the terminator (6,
    // the size of catalog_number), %1c one character (classification), %10s
    // at most 10 and the terminator (11, the size of intl_designator).
    const CNumericLocale c_numeric;
    const int line1_count = std::sscanf(
        line1, "%2d %5s %1c %10s %2d %12lf %11lf %7lf %2d %7lf %2d %2d %6ld ", &line_number,
        record.catalog_number, &record.classification, record.intl_designator, &record.epoch_year,
        &record.epoch_days, &record.ndot, &record.nddot, &nddot_exponent, &record.bstar,
        &bstar_exponent, &record.ephemeris_type, &element_number);
    record.element_number = static_cast<std::int32_t>(element_number);

    if (record.ephemeris_type != 0) {
        return ParseStatus::ephemeris_type_not_zero;
    }

    // A mean motion under 10 rev/day leaves column 53 blank and fills columns
    // 54-63, so width 10 ends it at column 63, before the revolution number;
    // from 10 rev/day on it starts in column 53 and needs width 11.
    const char *line2_format = (line2[52] == ' ')
                                   ? "%2d %5s %9lf %9lf %8lf %9lf %9lf %10lf %6ld \n"
                                   : "%2d %5s %9lf %9lf %8lf %9lf %9lf %11lf %6ld \n";
    const int line2_count =
        std::sscanf(line2, line2_format, &line_number, record.catalog_number, &record.inclination,
                    &record.raan, &record.eccentricity, &record.arg_perigee, &record.mean_anomaly,
                    &record.mean_motion, &rev_number);
    record.rev_number = static_cast<std::int32_t>(rev_number);

    // B* and the second derivative are mantissa times a power of ten; then
    // everything to the model's units: radians, minutes, Earth radii.
    record.bstar = std::pow(10.0, bstar_exponent) * record.bstar;
    record.nddot = std::pow(10.0, nddot_exponent) * record.nddot;
    convert_element_units(record);

    // A day that has no calendar date (converting it would be undefined):
    // such an element set is not initialised.
    if (!epoch_day_has_date(record.epoch_days)) {
        return ParseStatus::epoch_day_out_of_range;
    }

    epoch_julian_date(record.epoch_year, record.epoch_days, record.jd_epoch, record.jd_epoch_frac);

    init_orbit_from_record(record);

    if (line1_count != line1_conversions) {
        return ParseStatus::line1_incomplete;
    }
    if (line2_count != line2_conversions) {
        return ParseStatus::line2_incomplete;
    }
    return ParseStatus::initialised;
}

void epoch_julian_date(int epoch_year, double epoch_days, double &whole, double &fraction) {
    // Two-digit years 57 to 99 are 1957 to 1999, 00 to 56 are 2000 to 2056.
    const int year = (epoch_year < 57) ? 2000 + epoch_year : 1900 + epoch_year;
    day_of_year_julian_date(year, epoch_days, whole, fraction);
}

bool epoch_day_has_date(double days) {
    // The calendar date takes the whole day (the floor of the day) as an int.
    const double whole_day = std::floor(days);
    return whole_day >= least_whole_epoch_day && whole_day <= greatest_whole_epoch_day;
}

void day_of_year_julian_date(int year, double days, double &whole, double &fraction) {
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    double second = 0.0;
    day_of_year_to_date(year, days, month, day, hour, minute, second);
    julian_date(year, month, day, hour, minute, second, whole, fraction);
}

void day_of_year_to_date(int year, double days, int &month, int &day, int &hour, int &minute,
                         double &second) {
    int month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Every fourth year is a leap year; the century rule never applies to
    // the years 1957 to 2056 that two-digit epoch years stand for.
    if (year % 4 == 0) {
        month_lengths[1] = 29;
    }

    const int whole_day = static_cast<int>(std::floor(days));
    int month_number = 1;
    int days_before = 0;
    while (whole_day > days_before + month_lengths[month_number - 1] && month_number < 12) {
        days_before = days_before + month_lengths[month_number - 1];
        month_number = month_number + 1;
    }
    month = month_number;
    day = whole_day - days_before;

    double time_of_day = (days - whole_day) * 24.0;
    hour = static_cast<int>(std::floor(time_of_day));
    time_of_day = (time_of_day - hour) * 60.0;
    minute = static_cast<int>(std::floor(time_of_day));
    second = (time_of_day - minute) * 60.0;
}

void julian_date(int year, int month, int day, int hour, int minute, double second, double &whole,
                 double &fraction) {
    whole = 367.0 * year - std::floor((year + std::floor((month + 9) / 12.0)) * 7.0 * 0.25) +
            std::floor((275 * month) / 9.0) + day + 1721013.5;
    fraction = ((minute * 60.0 + second) + hour * 3600.0) / 86400.0;

    // Carry whole days of a time of day beyond 24 h into the whole part.
    if (std::fabs(fraction) > 1.0) {
        const double whole_days = std::floor(fraction);
        whole = whole_days + whole;
        fraction = fraction - whole_days;
    }
}

}  // namespace orbit_model
