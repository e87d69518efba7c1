// Initialising a record from mean elements given as numbers: the same digits
// as a TLE's text propagate bit for bit as that TLE, in either epoch form,
// and sets the model cannot take get their status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "orbit_model.hpp"

namespace {

using orbit_model::EpochForm;
using orbit_model::MeanElementSet;
using orbit_model::ParseStatus;
using orbit_model::SatelliteRecord;

// A TLE writes B* and the second derivative as a five-digit mantissa and a
// power of ten; the number it stands for is their product.
double tle_exponent_field(double mantissa, int exponent) {
    // The product is computed, not written as a literal: for 0.29861 and -3 the rounding of pow
    // and of the multiplication can give a last bit that differs from the literal 2.9861e-4, and
    // the tests compare bstar and nddot exactly.
    return std::pow(10.0, exponent) * mantissa;
}

// One element set: its TLE lines and the same digits as numbers.
struct Fixture {
    const char *label;
    // Both lines need at least 69 characters, because record_of_tle copies that many without
    // looking for a terminator.
    const char *line1;
    const char *line2;
    // Kept in the units of the TLE text: degrees, revolutions per day, and the eccentricity with
    // its decimal point put back (0004923 is 0.0004923).
    MeanElementSet elements;
};

// googletest prints a failing parameter through this operator, which it finds by
// argument-dependent lookup, so it has to stay in the same namespace as Fixture.
std::ostream &operator<<(std::ostream &out, const Fixture &fixture) {
    return out << fixture.label;
}

// The argument order is not that of the TLE lines: mean motion and eccentricity come before the
// inclination. Nearly all the parameters are doubles, so two swapped values would still compile;
// the tests on the fixtures are what catch such a slip. The Julian-date fields are not assigned
// here, and tests that use that form set them on a copy.
MeanElementSet numbers(int year, double days, double mean_motion, double eccentricity,
                       double inclination, double raan, double arg_perigee, double mean_anomaly,
                       double bstar, double ndot, double nddot, long catalog_number) {
    MeanElementSet elements;
    elements.epoch_form = EpochForm::day_of_year;
    elements.epoch_year = year;
    // Days count from 1, so 1.0 is January 1 at midnight and 60.5 in a leap year is noon on
    // February 29.
    elements.epoch_days = days;
    elements.mean_motion = mean_motion;
    elements.eccentricity = eccentricity;
    elements.inclination = inclination;
    elements.raan = raan;
    elements.arg_perigee = arg_perigee;
    elements.mean_anomaly = mean_anomaly;
    elements.bstar = bstar;
    elements.ndot = ndot;
    elements.nddot = nddot;
    elements.catalog_number = catalog_number;
    return elements;
}

// Near-Earth with drag, sun-synchronous, deep space without resonance, the
// one-day and half-day resonances, a deep-space set with a second
// derivative, and a 1990s epoch.
const Fixture fixtures[] = {
    {"iss", "1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
     "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760",
     numbers(2026, 355.51782528, 15.49916724, 0.0004923, 51.6393, 172.8420, 106.1542, 313.4189,
             tle_exponent_field(0.29861, -3), 0.00016717, tle_exponent_field(0.0, 0), 25544)},
    {"noaa20", "1 43013U 17073A   26355.83625412  .00000112  00000-0  73621-4 0  9943",
     "2 43013  98.7405 292.5411 0001402  93.6127 266.5201 14.19544365468029",
     numbers(2026, 355.83625412, 14.19544365, 0.0001402, 98.7405, 292.5411, 93.6127, 266.5201,
             tle_exponent_field(0.73621, -4), 0.00000112, tle_exponent_field(0.0, 0), 43013)},
    {"gps", "1 41328U 16007A   26355.21340278 -.00000078  00000-0  00000+0 0  9984",
     "2 41328  54.8921 238.4125 0103817 228.1064 130.9840  2.00565871 79642",
     numbers(2026, 355.21340278, 2.00565871, 0.0103817, 54.8921, 238.4125, 228.1064, 130.9840,
             tle_exponent_field(0.0, 0), -0.00000078, tle_exponent_field(0.0, 0), 41328)},
    {"goes", "1 41866U 16071A   26355.60113426 -.00000254  00000-0  00000+0 0  9973",
     "2 41866   0.0673 262.1852 0001091 287.0468 190.3577  1.00273149 36902",
     numbers(2026, 355.60113426, 1.00273149, 0.0001091, 0.0673, 262.1852, 287.0468, 190.3577,
             tle_exponent_field(0.0, 0), -0.00000254, tle_exponent_field(0.0, 0), 41866)},
    {"molniya", "1 25485U 98054A   26354.89012731  .00000118  00000-0  10543-2 0  9952",
     "2 25485  64.1302 103.5627 7146512 282.4189  14.3105  2.00613474204418",
     numbers(2026, 354.89012731, 2.00613474, 0.7146512, 64.1302, 103.5627, 282.4189, 14.3105,
             tle_exponent_field(0.10543, -2), 0.00000118, tle_exponent_field(0.0, 0), 25485)},
    {"gto_with_nddot", "1 62211U 24234B   26355.14472963  .00004218  12345-5  21874-2 0  9993",
     "2 62211  27.4015 121.7340 7281260 179.6218 184.9203  2.27204315 16124",
     numbers(2026, 355.14472963, 2.27204315, 0.7281260, 27.4015, 121.7340, 179.6218, 184.9203,
             tle_exponent_field(0.21874, -2), 0.00004218, tle_exponent_field(0.12345, -5), 62211)},
    {"epoch_1998", "1 25544U 98067A   98324.90348090  .00024311  00000-0  31515-3 0  9998",
     "2 25544  51.5940 265.8713 0004997 200.8233 159.2519 15.54779376  8548",
     numbers(1998, 324.90348090, 15.54779376, 0.0004997, 51.5940, 265.8713, 200.8233, 159.2519,
             tle_exponent_field(0.31515, -3), 0.00024311, tle_exponent_field(0.0, 0), 25544)},
};

SatelliteRecord record_of_tle(const Fixture &fixture) {
    // Fresh, terminated copies: the parser repairs its text in place.
    char line1[70] = {};
    // 69 columns plus one byte that the initialiser leaves zero, which terminates the copy.
    char line2[70] = {};
    std::memcpy(line1, fixture.line1, 69);
    std::memcpy(line2, fixture.line2, 69);
    SatelliteRecord record{};
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void. After a failure the record is still returned and the calling test goes on with it.
    EXPECT_EQ(orbit_model::parse_tle_lines(line1, line2, record), ParseStatus::initialised);
    return record;
}

SatelliteRecord record_of_numbers(const MeanElementSet &elements) {
    SatelliteRecord record{};
    EXPECT_EQ(orbit_model::init_mean_elements(elements, record), ParseStatus::initialised);
    return record;
}

// Propagates both records over +-30 days, backwards and forwards in turn (so
// the resonance integrator restarts and continues), and expects the same
// bits and error codes at every instant.
void expect_same_propagation(SatelliteRecord &expected, SatelliteRecord &actual) {
    // The 87 values run from -43200 to 42542 and never hit 0. Each is used with both signs, so the
    // time mostly jumps across the epoch; around the middle the sequence is -329, 329, 668, -668,
    // where 329 to 668 moves on without changing sign. Both records must see the same sequence, as
    // propagation updates them.
    for (double t = -43200.0; t <= 43200.0; t += 997.0) {
        for (const double minutes : {t, -t}) {
            double r_expected[3], v_expected[3], r_actual[3], v_actual[3];
            orbit_model::propagate_orbit(expected, minutes, r_expected, v_expected);
            orbit_model::propagate_orbit(actual, minutes, r_actual, v_actual);
            // Checked before the vectors, so a differing status is reported as such and not as a
            // differing coordinate. A fatal failure returns from this helper only, not from the
            // test that called it.
            ASSERT_EQ(actual.error_code, expected.error_code) << "t = " << minutes;
            for (int k = 0; k < 3; ++k) {
                // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 as equal, and
                // it also lets two NaNs with the same bits match.
                ASSERT_EQ(std::memcmp(&r_actual[k], &r_expected[k], sizeof(double)), 0)
                    << "position " << k << " at t = " << minutes;
                ASSERT_EQ(std::memcmp(&v_actual[k], &v_expected[k], sizeof(double)), 0)
                    << "velocity " << k << " at t = " << minutes;
            }
        }
    }
}

// Holds no state of its own. Both TEST_P bodies below run once for each entry of the fixtures
// table.
class TleDigitsAsNumbers : public testing::TestWithParam<Fixture> {};

// Compares the initialised fields first and the propagated states last. Eccentricity and
// epoch_days are not compared here; FixturesStateTheirLinesDigits covers them.
TEST_P(TleDigitsAsNumbers, PropagateBitForBitAsTheTle) {
    SatelliteRecord from_text = record_of_tle(GetParam());
    SatelliteRecord from_numbers = record_of_numbers(GetParam().elements);
    EXPECT_EQ(from_numbers.model_kind, from_text.model_kind);
    EXPECT_EQ(from_numbers.resonance, from_text.resonance);
    EXPECT_EQ(from_numbers.jd_epoch, from_text.jd_epoch);
    EXPECT_EQ(from_numbers.jd_epoch_frac, from_text.jd_epoch_frac);
    EXPECT_EQ(from_numbers.epoch_year, from_text.epoch_year);
    EXPECT_STREQ(from_numbers.catalog_number, from_text.catalog_number);
    // The element fields in model units, also those propagation leaves unread.
    EXPECT_EQ(from_numbers.ndot, from_text.ndot);
    // Only gto_with_nddot has a value other than zero here (12345-5 in the text), so that fixture
    // alone would show a wrong conversion of this field.
    EXPECT_EQ(from_numbers.nddot, from_text.nddot);
    EXPECT_EQ(from_numbers.bstar, from_text.bstar);
    EXPECT_EQ(from_numbers.mean_motion, from_text.mean_motion);
    EXPECT_EQ(from_numbers.inclination, from_text.inclination);
    EXPECT_EQ(from_numbers.raan, from_text.raan);
    EXPECT_EQ(from_numbers.arg_perigee, from_text.arg_perigee);
    EXPECT_EQ(from_numbers.mean_anomaly, from_text.mean_anomaly);
    // Stays last because propagation writes to both records.
    expect_same_propagation(from_text, from_numbers);
}

TEST_P(TleDigitsAsNumbers, JulianDateEpochPropagatesAsTheDayOfYear) {
    SatelliteRecord from_text = record_of_tle(GetParam());
    MeanElementSet elements = GetParam().elements;
    elements.epoch_form = EpochForm::julian_date;
    // The two parts are handed over as they are, never summed: near 2461395.5 a double resolves
    // only about 4.7e-10 day, or 40 microseconds, so a sum would drop low bits of the fraction and
    // the states would no longer match.
    elements.epoch_jd_whole = from_text.jd_epoch;
    elements.epoch_jd_fraction = from_text.jd_epoch_frac;
    // NaN acts as a marker: if this form did read the field, the set would be refused or the
    // results spoiled.
    elements.epoch_days = std::numeric_limits<double>::quiet_NaN();  // not read in this form
    SatelliteRecord from_numbers = record_of_numbers(elements);
    expect_same_propagation(from_text, from_numbers);
}

INSTANTIATE_TEST_SUITE_P(MeanElements, TleDigitsAsNumbers, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<Fixture> &info) {
                             // The label becomes part of the test name, so labels must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(info.param.label);
                         });

TEST(MeanElements, FixturesStateTheirLinesDigits) {
    // The fixtures' numbers are the digits of their own lines (a slip in a
    // table would make the comparison above meaningless): compare with what
    // the text reads as, in TLE units.
    for (const Fixture &fixture : fixtures) {
        const SatelliteRecord record = record_of_tle(fixture);
        // These two fields are compared directly because the record keeps them as the text gives
        // them. The other elements are stored in model units and are compared between two records
        // in PropagateBitForBitAsTheTle.
        EXPECT_EQ(record.epoch_days, fixture.elements.epoch_days) << fixture;
        EXPECT_EQ(record.eccentricity, fixture.elements.eccentricity) << fixture;
    }
}

// A day-of-year epoch on the calendar: 2024 is a leap year, so day 60.5 is
// February 29 at noon, and its Julian date is 2460370.0.
TEST(MeanElements, DayOfYearEpochIsTheCalendarDate) {
    MeanElementSet elements = fixtures[0].elements;
    elements.epoch_year = 2024;
    elements.epoch_days = 60.5;
    const SatelliteRecord record = record_of_numbers(elements);
    // The whole part is the midnight that starts the day, hence the .5, and the fraction is the
    // time since then: 2460369.5 + 0.5 = 2460370.0. Both are exact in binary, so equality is a
    // fair test.
    EXPECT_EQ(record.jd_epoch, 2460369.5);
    EXPECT_EQ(record.jd_epoch_frac, 0.5);
    // The record keeps a two-digit year although the input has four.
    EXPECT_EQ(record.epoch_year, 24);
}

struct CatalogueText {
    long number;
    const char *text;
};

class CatalogueNumberText : public testing::TestWithParam<CatalogueText> {};

// Short numbers are padded with zeros (5 gives 00005). A number above 99999 gives an empty text,
// yet the set is still accepted, as record_of_numbers expects the initialised status.
TEST_P(CatalogueNumberText, FiveDigitsOrNone) {
    MeanElementSet elements = fixtures[0].elements;
    elements.catalog_number = GetParam().number;
    const SatelliteRecord record = record_of_numbers(elements);
    EXPECT_STREQ(record.catalog_number, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(MeanElements, CatalogueNumberText,
                         testing::Values(CatalogueText{5, "00005"}, CatalogueText{99999, "99999"},
                                         CatalogueText{100000, ""}, CatalogueText{123456789, ""}));

struct Refusal {
    const char *label;
    EpochForm form;
    // Read according to form: the day of the year, or the whole part of the Julian date. In the
    // day-of-year form jd_fraction is ignored.
    double days_or_jd_whole;
    double jd_fraction;
    int ephemeris_type;
    ParseStatus status;
};

std::ostream &operator<<(std::ostream &out, const Refusal &refusal) {
    return out << refusal.label;
}

class MeanElementsRefused : public testing::TestWithParam<Refusal> {};

// Starts from a set that initialises, so the refusal can only come from the fields replaced here.
TEST_P(MeanElementsRefused, StatusAndNoInitialisation) {
    MeanElementSet elements = fixtures[0].elements;
    const Refusal &refusal = GetParam();
    elements.epoch_form = refusal.form;
    elements.ephemeris_type = refusal.ephemeris_type;
    if (refusal.form == EpochForm::day_of_year) {
        elements.epoch_days = refusal.days_or_jd_whole;
    } else {
        elements.epoch_jd_whole = refusal.days_or_jd_whole;
        elements.epoch_jd_fraction = refusal.jd_fraction;
    }
    // Zeroed first, so that the check on ke below can tell whether anything was written.
    SatelliteRecord record{};
    EXPECT_EQ(orbit_model::init_mean_elements(elements, record), refusal.status);
    // init_orbit never ran: it would have set the gravity constants.
    EXPECT_EQ(record.ke, 0.0);
}

// Inside this namespace the name hides the C library function nan from cmath.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Each row spoils one input and keeps the rest valid; the two Julian-date rows do so for the whole
// part and the fraction separately. 2147483648.0 is 2^31, one more than a 32-bit int holds, and
// converting such a double to int is undefined in C++, so the range has to be checked before any
// conversion.
INSTANTIATE_TEST_SUITE_P(
    MeanElements, MeanElementsRefused,
    testing::Values(Refusal{"ephemeris_type_2", EpochForm::day_of_year, 355.5, 0.0, 2,
                            ParseStatus::ephemeris_type_not_zero},
                    Refusal{"day_nan", EpochForm::day_of_year, nan, 0.0, 0,
                            ParseStatus::epoch_day_out_of_range},
                    Refusal{"day_infinite", EpochForm::day_of_year, -inf, 0.0, 0,
                            ParseStatus::epoch_day_out_of_range},
                    Refusal{"day_beyond_int", EpochForm::day_of_year, 2147483648.0, 0.0, 0,
                            ParseStatus::epoch_day_out_of_range},
                    Refusal{"jd_whole_nan", EpochForm::julian_date, nan, 0.5, 0,
                            ParseStatus::epoch_day_out_of_range},
                    Refusal{"jd_fraction_infinite", EpochForm::julian_date, 2461395.5, inf, 0,
                            ParseStatus::epoch_day_out_of_range}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.label); });

}  // namespace
