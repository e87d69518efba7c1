// Fuzz target: arbitrary text through the TLE checks and the reader of
// element-set texts.
//
// An input is read as one byte of flags (bit 0 set: verify checksums) and
// then the text. The text goes whole to read_element_sets, and its first two
// lines go to check_pair as a pair of raw lines. Besides the sanitizers'
// findings, two properties abort the run when they fail:
//
// - every element set that read_element_sets returns passes read_fields on
//   its normalised lines;
// - every pair of lines the checks accept reads to the same values through
//   the orbit model's parser (which scans the text rather than cutting it by
//   column): the same catalogue number, epoch, drag terms, angles,
//   eccentricity, mean motion and ephemeris type, and the record is
//   initialised unless the ephemeris type is not 0. A pair the checks pass
//   but the model reads differently would propagate a satellite other than
//   the one written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "orbit_model.hpp"
#include "tle_text.hpp"

namespace {

namespace tle_text = vantorel::tle_text;

// The model's unit conversions, as its parser applies them.
constexpr double rev_per_day_per_rad_per_min = 229.1831180523293;
constexpr double rev_per_day2_per_rad_per_min2 = 330023.68999535416;
constexpr double rev_per_day3_per_rad_per_min3 = 475234113.59331;
constexpr double radians_per_degree = 0.017453292519943295;

[[noreturn]] void disagree(const std::string &line1, const std::string &line2, const char *what,
                           double from_checks, double from_model) {
    std::fprintf(stderr,
                 "checks and model read the element set differently: %s is %.17g from the "
                 "checks, %.17g from the model\n  %s\n  %s\n",
                 what, from_checks, from_model, line1.c_str(), line2.c_str());
    std::abort();
}

void expect_same(const std::string &line1, const std::string &line2, const char *what,
                 double from_checks, double from_model) {
    if (!(from_checks == from_model)) {
        disagree(line1, line2, what, from_checks, from_model);
    }
}

// The last integer of a line as the model reads it: the field followed by
// the checksum digit of column 69 when that column holds one (a blank in
// column 69 of line 1 is repaired to '0').
long with_checksum_digit(long field, char column69, bool blank_reads_as_zero) {
    if (column69 >= '0' && column69 <= '9') {
        return field * 10 + (column69 - '0');
    }
    if (column69 == ' ' && blank_reads_as_zero) {
        return field * 10;
    }
    return field;
}

// Parses two accepted, normalised lines with the orbit model and compares
// what it read with the fields the checks read.
void check_model_agrees(const std::string &line1, const std::string &line2,
                        const tle_text::TleFields &fields) {
    char buffer1[tle_text::line_length + 1];
    char buffer2[tle_text::line_length + 1];
    std::memcpy(buffer1, line1.data(), tle_text::line_length);
    buffer1[tle_text::line_length] = '\0';
    std::memcpy(buffer2, line2.data(), tle_text::line_length);
    buffer2[tle_text::line_length] = '\0';

    orbit_model::SatelliteRecord record{};
    const orbit_model::ParseStatus status = orbit_model::parse_tle_lines(buffer1, buffer2, record);

    const orbit_model::ParseStatus expected =
        fields.ephemeris_type == 0 ? orbit_model::ParseStatus::initialised
                                   : orbit_model::ParseStatus::ephemeris_type_not_zero;
    if (status != expected) {
        disagree(line1, line2, "parse status", static_cast<double>(expected),
                 static_cast<double>(status));
    }
    if (fields.catalog_number != record.catalog_number) {
        disagree(line1, line2, "catalogue number", std::atof(fields.catalog_number.c_str()),
                 std::atof(record.catalog_number));
    }
    expect_same(line1, line2, "classification", fields.classification, record.classification);
    expect_same(line1, line2, "epoch year", fields.epoch_year, record.epoch_year);
    expect_same(line1, line2, "epoch day", fields.epoch_days, record.epoch_days);
    expect_same(line1, line2, "ephemeris type", fields.ephemeris_type, record.ephemeris_type);
    expect_same(line1, line2, "element set number",
                static_cast<double>(with_checksum_digit(fields.element_number, line1[68], true)),
                record.element_number);
    if (status != orbit_model::ParseStatus::initialised) {
        return;
    }

    expect_same(line1, line2, "first derivative of the mean motion",
                fields.ndot / rev_per_day2_per_rad_per_min2, record.ndot);
    expect_same(line1, line2, "second derivative of the mean motion",
                fields.nddot / rev_per_day3_per_rad_per_min3, record.nddot);
    expect_same(line1, line2, "B*", fields.bstar, record.bstar);
    expect_same(line1, line2, "inclination", fields.inclination_deg * radians_per_degree,
                record.inclination);
    expect_same(line1, line2, "right ascension of the ascending node",
                fields.raan_deg * radians_per_degree, record.raan);
    expect_same(line1, line2, "eccentricity", fields.eccentricity, record.eccentricity);
    expect_same(line1, line2, "argument of perigee", fields.arg_perigee_deg * radians_per_degree,
                record.arg_perigee);
    expect_same(line1, line2, "mean anomaly", fields.mean_anomaly_deg * radians_per_degree,
                record.mean_anomaly);
    expect_same(line1, line2, "mean motion",
                fields.mean_motion_rev_per_day / rev_per_day_per_rad_per_min, record.mean_motion);
    expect_same(line1, line2, "revolution number",
                static_cast<double>(with_checksum_digit(fields.rev_number, line2[68], false)),
                record.rev_number);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool verify_checksum = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    // The whole text as a file of element sets.
    std::vector<tle_text::ElementSetText> sets;
    tle_text::TextError error;
    if (tle_text::read_element_sets(text, verify_checksum, sets, error)) {
        for (const tle_text::ElementSetText &set : sets) {
            tle_text::TleFields fields;
            tle_text::TextError set_error;
            if (!tle_text::read_fields(set.line1, set.line2, verify_checksum, fields, set_error)) {
                std::fprintf(stderr, "a set read from a text fails its own checks: %s\n",
                             set_error.reason.c_str());
                std::abort();
            }
            check_model_agrees(set.line1, set.line2, fields);
        }
    }

    // The first two lines of the text as the two arguments of a TLE.
    const std::size_t first_end = text.find('\n');
    const std::string_view raw1 = text.substr(0, first_end);
    std::string_view raw2;
    if (first_end != std::string_view::npos) {
        raw2 = text.substr(first_end + 1);
        raw2 = raw2.substr(0, raw2.find('\n'));
    }
    std::string line1;
    std::string line2;
    tle_text::TleFields fields;
    tle_text::TextError pair_error;
    if (tle_text::check_pair(raw1, raw2, verify_checksum, line1, line2, fields, pair_error)) {
        check_model_agrees(line1, line2, fields);
    }

    // The checksum and line check of any bytes at all.
    tle_text::checksum(text);
    std::string normalised;
    tle_text::normalise_line(text, 1, normalised, error);
    return 0;
}
