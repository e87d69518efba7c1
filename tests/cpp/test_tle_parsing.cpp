// Reading two-line element sets: the repairs of the fixed-width text, the
// fields and units that come out, the status, and the epoch's calendar and
// Julian date.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "orbit_model.hpp"

namespace {

using orbit_model::ParseStatus;
using orbit_model::SatelliteRecord;

// A low-Earth-orbit element set; every other fixture differs from it in a
// few columns.
const std::string leo_line1 =
    "1 43210U 18045B   21123.45678912  .00001234  00000-0  12345-4 0  9998";
const std::string leo_line2 =
    "2 43210  51.6443 210.1234 0006703 130.5360 325.0288 15.49180374123457";

constexpr double rev_per_day_per_rad_per_min = 1440.0 / 6.283185307179586;
constexpr double degree = 0.017453292519943295;

// The TLE checksum: the digits of columns 1 to 68 plus one for each minus
// sign, modulo 10.
char checksum(const std::string &line) {
    int sum = 0;
    for (std::size_t i = 0; i < 68; ++i) {
        if (line[i] >= '0' && line[i] <= '9') {
            sum += line[i] - '0';
        } else if (line[i] == '-') {
            sum += 1;
        }
    }
    return static_cast<char>('0' + sum % 10);
}

// `line` with `text` written from column `column` on and the checksum redone.
std::string with_columns(std::string line, int column, const std::string &text) {
    line.replace(static_cast<std::size_t>(column - 1), text.size(), text);
    line[68] = checksum(line);
    return line;
}

struct Parsed {
    SatelliteRecord record{};
    ParseStatus status{};
    char line1[80]{};
    char line2[80]{};
};

// Parses fresh copies of the two lines into a cleared record.
Parsed parse(const std::string &line1, const std::string &line2) {
    Parsed parsed;
    std::strncpy(parsed.line1, line1.c_str(), sizeof parsed.line1 - 1);
    std::strncpy(parsed.line2, line2.c_str(), sizeof parsed.line2 - 1);
    parsed.status = orbit_model::parse_tle_lines(parsed.line1, parsed.line2, parsed.record);
    return parsed;
}

TEST(TleFixtures, ChecksumsAreRight) {
    EXPECT_EQ(leo_line1[68], checksum(leo_line1));
    EXPECT_EQ(leo_line2[68], checksum(leo_line2));
}

TEST(ParseTleLines, ReadsEveryFieldInModelUnits) {
    const Parsed parsed = parse(leo_line1, leo_line2);
    const SatelliteRecord &r = parsed.record;
    EXPECT_EQ(parsed.status, ParseStatus::initialised);
    EXPECT_STREQ(r.catalog_number, "43210");
    EXPECT_EQ(r.classification, 'U');
    EXPECT_STREQ(r.intl_designator, "18045B_");  // column 17 is the blank that ends it
    EXPECT_EQ(r.epoch_year, 21);
    EXPECT_EQ(r.epoch_days, 123.45678912);
    EXPECT_DOUBLE_EQ(r.ndot, 0.00001234 / (rev_per_day_per_rad_per_min * 1440.0));
    EXPECT_EQ(r.nddot, 0.0);
    EXPECT_DOUBLE_EQ(r.bstar, 0.12345e-4);
    EXPECT_EQ(r.ephemeris_type, 0);
    EXPECT_EQ(r.element_number, 9998);  // element set 999, checksum 8
    EXPECT_DOUBLE_EQ(r.inclination, 51.6443 * degree);
    EXPECT_DOUBLE_EQ(r.raan, 210.1234 * degree);
    EXPECT_DOUBLE_EQ(r.eccentricity, 0.0006703);
    EXPECT_DOUBLE_EQ(r.arg_perigee, 130.5360 * degree);
    EXPECT_DOUBLE_EQ(r.mean_anomaly, 325.0288 * degree);
    EXPECT_DOUBLE_EQ(r.mean_motion, 15.49180374 / rev_per_day_per_rad_per_min);
    EXPECT_EQ(r.rev_number, 123457);  // revolution 12345, checksum 7
    // 2021 day 123.45678912 is 2021 May 3 plus 0.45678912 d; JD of 2021 May 3 0h
    // is 2459337.5.
    EXPECT_EQ(r.jd_epoch, 2459337.5);
    EXPECT_NEAR(r.jd_epoch_frac, 0.45678912, 1e-12);
    EXPECT_EQ(r.init_flag, 'n');
}

TEST(ParseTleLines, RepairsTheLinesInPlace) {
    const Parsed parsed = parse(leo_line1, leo_line2);
    // Designator blanks, second-derivative and B* decimal points (signs moved
    // one column left), eccentricity decimal point.
    EXPECT_EQ(std::string(parsed.line1),
              "1 43210U 18045B_  21123.45678912  .00001234 .00000-0 .12345-4 0  9998");
    EXPECT_EQ(std::string(parsed.line2),
              "2 43210  51.6443 210.1234.0006703 130.5360 325.0288 15.49180374123457");
}

// Repairs and fields of line 1: a text written at a column and what it gives.
struct Line1Case {
    const char *name;
    int column;
    const char *text;
    char classification;
    const char *designator;
    double nddot_tle;  // rev/day^3 as written, before the conversion
    double bstar;
};

// Failure messages name the case.
std::ostream &operator<<(std::ostream &out, const Line1Case &c) {
    return out << c.name;
}

class Line1Fields : public ::testing::TestWithParam<Line1Case> {};

TEST_P(Line1Fields, RepairsAndReads) {
    const Line1Case &c = GetParam();
    const Parsed parsed = parse(with_columns(leo_line1, c.column, c.text), leo_line2);
    const SatelliteRecord &r = parsed.record;
    EXPECT_EQ(parsed.status, ParseStatus::initialised);
    EXPECT_EQ(r.classification, c.classification);
    EXPECT_STREQ(r.intl_designator, c.designator);
    EXPECT_DOUBLE_EQ(r.nddot, c.nddot_tle / (rev_per_day_per_rad_per_min * 1440.0 * 1440.0));
    EXPECT_DOUBLE_EQ(r.bstar, c.bstar);
}

INSTANTIATE_TEST_SUITE_P(
    ParseTleLines, Line1Fields,
    ::testing::Values(
        Line1Case{"classification_blank", 8, " ", 'U', "18045B_", 0.0, 0.12345e-4},
        Line1Case{"classification_secret", 8, "S", 'S', "18045B_", 0.0, 0.12345e-4},
        Line1Case{"designator_two_blanks", 10, "00001A  ", 'U', "00001A_", 0.0, 0.12345e-4},
        Line1Case{"designator_blank", 10, "        ", 'U', ".______", 0.0, 0.12345e-4},
        Line1Case{"nddot_negative", 45, "-00123-5", 'U', "18045B_", -0.00123e-5, 0.12345e-4},
        Line1Case{"nddot_positive_exponent", 45, " 12345+1", 'U', "18045B_", 0.12345e1, 0.12345e-4},
        Line1Case{"nddot_blank_digits", 45, "- 12 3-5", 'U', "18045B_", -0.01203e-5, 0.12345e-4},
        Line1Case{"nddot_blank_exponent_digit", 45, "-00123- ", 'U', "18045B_", -0.00123,
                  0.12345e-4},
        Line1Case{"bstar_negative", 54, "-00123-4", 'U', "18045B_", 0.0, -0.00123e-4},
        Line1Case{"bstar_positive", 54, " 00123-4", 'U', "18045B_", 0.0, 0.00123e-4},
        Line1Case{"bstar_zero", 54, " 00000+0", 'U', "18045B_", 0.0, 0.0}),
    [](const ::testing::TestParamInfo<Line1Case> &info) { return std::string(info.param.name); });

// Eccentricity: seven digits with an implied leading decimal point; blanks
// read as zeros.
struct EccentricityCase {
    const char *text;
    double eccentricity;
};

class EccentricityField : public ::testing::TestWithParam<EccentricityCase> {};

TEST_P(EccentricityField, ReadsImpliedDecimalPoint) {
    const Parsed parsed = parse(leo_line1, with_columns(leo_line2, 27, GetParam().text));
    EXPECT_EQ(parsed.status, ParseStatus::initialised);
    EXPECT_DOUBLE_EQ(parsed.record.eccentricity, GetParam().eccentricity);
}

INSTANTIATE_TEST_SUITE_P(ParseTleLines, EccentricityField,
                         ::testing::Values(EccentricityCase{"0000123", 0.0000123},
                                           EccentricityCase{"7123456", 0.7123456},
                                           EccentricityCase{"   1234", 0.0001234},
                                           EccentricityCase{"12 45 7", 0.1204507}));

// Mean motion under 10 rev/day leaves column 53 blank and is read with width
// 10; from 10 rev/day it starts in column 53 and is read with width 11. The
// revolution number right after it is read whole in both cases.
struct MeanMotionCase {
    const char *text;  // columns 53 to 68
    double rev_per_day;
    int rev_number_with_checksum_times_ten;  // revolution number * 10
};

class MeanMotionField : public ::testing::TestWithParam<MeanMotionCase> {};

TEST_P(MeanMotionField, ReadsMeanMotionAndRevolutionNumber) {
    const MeanMotionCase &c = GetParam();
    const std::string line2 = with_columns(leo_line2, 53, c.text);
    const Parsed parsed = parse(leo_line1, line2);
    EXPECT_EQ(parsed.status, ParseStatus::initialised);
    EXPECT_DOUBLE_EQ(parsed.record.mean_motion, c.rev_per_day / rev_per_day_per_rad_per_min);
    EXPECT_EQ(parsed.record.rev_number, c.rev_number_with_checksum_times_ten + (line2[68] - '0'));
}

INSTANTIATE_TEST_SUITE_P(ParseTleLines, MeanMotionField,
                         ::testing::Values(MeanMotionCase{" 2.0056173012345", 2.00561730, 123450},
                                           MeanMotionCase{" 1.0027085099999", 1.00270850, 999990},
                                           MeanMotionCase{"10.0000000054321", 10.0, 543210},
                                           MeanMotionCase{"16.12345678    1", 16.12345678, 10}));

TEST(ParseTleLines, CatalogNumberOfLine2ReplacesLine1) {
    const Parsed parsed = parse(leo_line1, with_columns(leo_line2, 3, "54321"));
    EXPECT_STREQ(parsed.record.catalog_number, "54321");
}

TEST(ParseTleLines, BlankEphemerisTypeReadsAsZero) {
    const Parsed parsed = parse(with_columns(leo_line1, 63, " "), leo_line2);
    EXPECT_EQ(parsed.status, ParseStatus::initialised);
    EXPECT_EQ(parsed.record.ephemeris_type, 0);
    EXPECT_EQ(parsed.record.init_flag, 'n');
    EXPECT_GT(parsed.record.mean_motion_brouwer, 0.0);
}

TEST(ParseTleLines, NonzeroEphemerisTypeStopsAfterLine1) {
    const std::string line2_before = leo_line2;
    const Parsed parsed = parse(with_columns(leo_line1, 63, "2"), line2_before);
    const SatelliteRecord &r = parsed.record;
    EXPECT_EQ(parsed.status, ParseStatus::ephemeris_type_not_zero);
    EXPECT_EQ(r.ephemeris_type, 2);
    // Line 1 as read, in TLE units; nothing of line 2, no epoch, no initialisation.
    EXPECT_EQ(r.ndot, 0.00001234);
    EXPECT_EQ(r.bstar, 0.12345);
    EXPECT_EQ(r.mean_motion, 0.0);
    EXPECT_EQ(r.jd_epoch, 0.0);
    EXPECT_EQ(r.init_flag, '\0');
    EXPECT_EQ(r.mean_motion_brouwer, 0.0);
    EXPECT_EQ(r.error_code, 0);
    // Line 2 is still repaired (its eccentricity point), but not scanned.
    EXPECT_EQ(parsed.line2[25], '.');
}

// A letter where the last number of a line should be (line 1: the element
// set number; line 2: the revolution number) stops the last conversion of
// that line: the status says so, the number stays 0, and the record is
// still initialised from the rest.
struct IncompleteScanCase {
    const char *name;
    int line;
    int column;
    const char *text;
    ParseStatus status;
    std::int32_t SatelliteRecord::*last_number;
};

class IncompleteScan : public ::testing::TestWithParam<IncompleteScanCase> {};

TEST_P(IncompleteScan, StillInitialises) {
    const IncompleteScanCase c = GetParam();
    const Parsed parsed = c.line == 1 ? parse(with_columns(leo_line1, c.column, c.text), leo_line2)
                                      : parse(leo_line1, with_columns(leo_line2, c.column, c.text));
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.record.*c.last_number, 0);
    EXPECT_EQ(parsed.record.init_flag, 'n');
    EXPECT_DOUBLE_EQ(parsed.record.mean_motion, 15.49180374 / rev_per_day_per_rad_per_min);
}

INSTANTIATE_TEST_SUITE_P(
    ParseTleLines, IncompleteScan,
    ::testing::Values(IncompleteScanCase{"line1", 1, 65, "X99", ParseStatus::line1_incomplete,
                                         &SatelliteRecord::element_number},
                      IncompleteScanCase{"line2", 2, 64, "X2345", ParseStatus::line2_incomplete,
                                         &SatelliteRecord::rev_number}),
    [](const auto &info) { return std::string(info.param.name); });

// The calendar date takes the whole day (the floor of the epoch day) as an
// int: an epoch day whose whole day no int holds, or that is not finite, is
// refused before the date conversion, and nothing is initialised; every day
// whose whole day an int holds is read, up to both limits.
struct EpochDayCase {
    const char *days;  // columns 21 to 32
    bool accepted;
};

class EpochDayRange : public ::testing::TestWithParam<EpochDayCase> {};

TEST_P(EpochDayRange, IsRefusedExactlyWhenNoIntHoldsItsWholeDay) {
    const Parsed parsed = parse(with_columns(leo_line1, 21, GetParam().days), leo_line2);
    if (GetParam().accepted) {
        EXPECT_EQ(parsed.status, ParseStatus::initialised);
        EXPECT_EQ(parsed.record.init_flag, 'n');
        EXPECT_NE(parsed.record.jd_epoch, 0.0);
    } else {
        EXPECT_EQ(parsed.status, ParseStatus::epoch_day_out_of_range);
        EXPECT_EQ(parsed.record.init_flag, '\0');
        EXPECT_EQ(parsed.record.jd_epoch, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ParseTleLines, EpochDayRange,
    ::testing::Values(EpochDayCase{"2147483646.5", true},   // below the greatest int
                      EpochDayCase{"2147483647.0", true},   // the greatest int
                      EpochDayCase{"2147483647.9", true},   // its whole day is still that int
                      EpochDayCase{"2147483648.0", false},  // one beyond
                      EpochDayCase{"-2147483648.", true},   // the least int
                      EpochDayCase{"-2147483647.", true},
                      EpochDayCase{"-2147483649.", false},  // one below
                      EpochDayCase{"999999999999", false}, EpochDayCase{"         nan", false},
                      EpochDayCase{"        -inf", false}, EpochDayCase{"      1e+300", false}));

// Two-digit epoch years 57 to 99 are 1957 to 1999, 00 to 56 are 2000 to 2056.
struct EpochCase {
    const char *epoch;  // columns 19 to 32
    double jd_epoch;
    double jd_epoch_frac;
};

class EpochField : public ::testing::TestWithParam<EpochCase> {};

TEST_P(EpochField, GivesSplitJulianDate) {
    const Parsed parsed = parse(with_columns(leo_line1, 19, GetParam().epoch), leo_line2);
    EXPECT_EQ(parsed.record.jd_epoch, GetParam().jd_epoch);
    EXPECT_EQ(parsed.record.jd_epoch_frac, GetParam().jd_epoch_frac);
}

INSTANTIATE_TEST_SUITE_P(
    ParseTleLines, EpochField,
    ::testing::Values(EpochCase{"56001.00000000", 2471998.5, 0.0},   // 2056 January 1
                      EpochCase{"57001.00000000", 2435839.5, 0.0},   // 1957 January 1
                      EpochCase{"00001.00000000", 2451544.5, 0.0},   // 2000 January 1
                      EpochCase{"99365.00000000", 2451543.5, 0.0},   // 1999 December 31
                      EpochCase{"23032.50000000", 2459976.5, 0.5}),  // 2023 February 1, 12h
    [](const ::testing::TestParamInfo<EpochCase> &info) {
        return std::string("year_day_") + std::string(info.param.epoch).substr(0, 5);
    });

// Calendar date of a day of the year.
struct DayOfYearCase {
    int year;
    double days;
    int month, day, hour, minute;
    double second;
};

class DayOfYear : public ::testing::TestWithParam<DayOfYearCase> {};

TEST_P(DayOfYear, GivesCalendarDate) {
    const DayOfYearCase &c = GetParam();
    int month = -1, day = -1, hour = -1, minute = -1;
    double second = -1.0;
    orbit_model::day_of_year_to_date(c.year, c.days, month, day, hour, minute, second);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
    EXPECT_NEAR(second, c.second, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    ParseTleLines, DayOfYear,
    ::testing::Values(DayOfYearCase{2023, 1.0, 1, 1, 0, 0, 0.0},
                      DayOfYearCase{2023, 32.5, 2, 1, 12, 0, 0.0},
                      DayOfYearCase{2023, 60.0, 3, 1, 0, 0, 0.0},   // common year
                      DayOfYearCase{2024, 60.0, 2, 29, 0, 0, 0.0},  // leap year
                      DayOfYearCase{2024, 366.0, 12, 31, 0, 0, 0.0},
                      DayOfYearCase{2023, 366.0, 12, 32, 0, 0, 0.0},  // stays in December
                      DayOfYearCase{2023, 0.25, 1, 0, 6, 0, 0.0},     // January 0
                      DayOfYearCase{2023, 100.75, 4, 10, 18, 0, 0.0},
                      DayOfYearCase{2023, 200.0 + 45296.5 / 86400.0, 7, 19, 12, 34, 56.5}));

TEST(JulianDate, ReferenceEpochJ2000) {
    double whole = 0.0, fraction = 0.0;
    orbit_model::julian_date(2000, 1, 1, 12, 0, 0.0, whole, fraction);
    EXPECT_EQ(whole, 2451544.5);
    EXPECT_EQ(fraction, 0.5);
}

TEST(JulianDate, DecemberThirtySecondIsNextJanuaryFirst) {
    double december_whole = 0.0, december_fraction = 0.0;
    double january_whole = 0.0, january_fraction = 0.0;
    orbit_model::julian_date(2023, 12, 32, 6, 0, 0.0, december_whole, december_fraction);
    orbit_model::julian_date(2024, 1, 1, 6, 0, 0.0, january_whole, january_fraction);
    EXPECT_EQ(december_whole, 2460310.5);
    EXPECT_EQ(december_whole, january_whole);
    EXPECT_EQ(december_fraction, january_fraction);
}

TEST(JulianDate, TimeOfDayBeyondADayCarriesIntoWholePart) {
    double whole = 0.0, fraction = 0.0;
    orbit_model::julian_date(2000, 1, 1, 36, 0, 0.0, whole, fraction);
    EXPECT_EQ(whole, 2451545.5);
    EXPECT_EQ(fraction, 0.5);
    // Exactly one day is not carried.
    orbit_model::julian_date(2000, 1, 1, 24, 0, 0.0, whole, fraction);
    EXPECT_EQ(whole, 2451544.5);
    EXPECT_EQ(fraction, 1.0);
}

}  // namespace
