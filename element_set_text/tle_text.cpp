// The two-line element text format: checks with reasons, field reading and
// the reader of texts holding many element sets. See tle_text.hpp.
#include "tle_text.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <charconv>

namespace vantorel::tle_text {

namespace {

// ---------------------------------------------------------------------------
// Reasons, written once. The caller adds the line and the column.

constexpr const char *reason_not_ascii = "non-ASCII character";
constexpr const char *reason_not_printable = "character 0x%02X is not printable ASCII";
constexpr const char *reason_too_long = "line is longer than 69 characters";
constexpr const char *reason_not_normalised = "line is not 69 characters long";
constexpr const char *reason_line_number = "line number is '%c', expected '%c'";
constexpr const char *reason_not_blank = "expected a blank, found '%c'";
constexpr const char *reason_catalog_number =
    "catalogue number '%s' is neither five digits nor a letter and four digits";
constexpr const char *reason_catalog_mismatch =
    "catalogue number '%s' does not match '%s' of the first line";
constexpr const char *reason_classification = "classification '%c' is not U, C or S";
constexpr const char *reason_designator =
    "international designator '%s' is not a five-digit launch year and number "
    "followed by one to three letters";
constexpr const char *reason_epoch_year = "epoch year '%s' is not two digits";
constexpr const char *reason_not_a_number = "%s '%s' is not a number";
constexpr const char *reason_not_in_range = "%s %s is not in %s";
constexpr const char *reason_no_decimal_point = "%s '%s' has no decimal point";
constexpr const char *reason_not_positive = "%s %s is not positive";
constexpr const char *reason_exponent_form =
    "%s '%s' is not a sign, five digits, an exponent sign and an exponent digit";
constexpr const char *reason_ephemeris_type = "ephemeris type '%c' is not a digit";
constexpr const char *reason_eccentricity = "eccentricity '%s' is not seven digits";
constexpr const char *reason_mean_motion_start =
    "mean motion '%s' does not start in column 53 or 54";
constexpr const char *reason_checksum_not_digit = "checksum '%c' is not a digit";
constexpr const char *reason_checksum = "checksum is %d, expected %d";

constexpr const char *reason_line2_without_line1 = "line 2 of an element set without its line 1";
constexpr const char *reason_expected_line1 =
    "expected line 1 of an element set after the name on line %d";
constexpr const char *reason_expected_line2 =
    "expected line 2 of the element set that begins on line %d";
constexpr const char *reason_name_at_end = "name line is not followed by line 1 of an element set";
constexpr const char *reason_line1_at_end = "line 1 is not followed by line 2 of its element set";
constexpr const char *reason_name_carriage_return = "name holds a carriage return";
constexpr const char *reason_wide_encoding = "the text is %s, not ASCII or UTF-8";

// The byte-order mark of UTF-8 that some editors write at the start.
constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Blank columns between the fields.
constexpr int line1_blank_columns[] = {2, 9, 18, 33, 44, 53, 62, 64};
constexpr int line2_blank_columns[] = {2, 8, 17, 26, 34, 43, 52};

// printf-style formatting into a std::string.
std::string format(const char *pattern, ...) {
    char buffer[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, arguments);
    va_end(arguments);
    return buffer;
}

bool fail(TextError &error, int line, int column, std::string reason) {
    error.line = line;
    error.column = column;
    error.reason = std::move(reason);
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view strip_trailing_space(std::string_view text) {
    while (!text.empty() && is_trailing_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view strip_leading_blanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    return text;
}

// Text of columns first..first+width-1 of a 69-character line.
std::string_view columns(std::string_view line, int first, int width) {
    return line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(width));
}

// Reads a decimal number written as [+|-]digits[.digits] (at least one
// digit, no exponent) that fills the rest of `text`. The double is the
// correctly rounded value of the text, the same as the C library's scanning
// of it gives.
bool read_decimal(std::string_view text, double &value) {
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    const std::size_t number_start = position;
    int digit_count = 0;
    while (position < text.size() && is_digit(text[position])) {
        ++position;
        ++digit_count;
    }
    if (position < text.size() && text[position] == '.') {
        ++position;
        while (position < text.size() && is_digit(text[position])) {
            ++position;
            ++digit_count;
        }
    }
    if (digit_count == 0 || position != text.size()) {
        return false;
    }
    const char *first = text.data() + number_start;
    const char *last = text.data() + text.size();
    double magnitude = 0.0;
    const auto result = std::from_chars(first, last, magnitude, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != last) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

// The epoch day field split at its point: the whole day, and the fraction
// of the day its digits state, rounded once from that decimal (not the
// difference of two rounded numbers), so that an epoch made from the two is
// the instant the text states. The text is one that read_decimal took, and
// in [1, 367).
void split_epoch_day(std::string_view text, int &whole_day, double &fraction) {
    text = strip_leading_blanks(text);
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    int day = 0;
    for (char c : whole) {
        day = day * 10 + (c - '0');
    }
    whole_day = day;
    fraction = 0.0;
    if (point != std::string_view::npos && point + 1 < text.size()) {
        std::string digits = "0.";
        digits.append(text.substr(point + 1));
        std::from_chars(digits.data(), digits.data() + digits.size(), fraction,
                        std::chars_format::fixed);
    }
}

// Reads a whole number written right-justified: leading blanks, then at
// least one digit. Fields hold at most five digits, so the value fits.
bool read_whole_number(std::string_view text, int &value) {
    text = strip_leading_blanks(text);
    if (text.empty()) {
        return false;
    }
    int number = 0;
    for (char c : text) {
        if (!is_digit(c)) {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    value = number;
    return true;
}

// A decimal field of columns first..first+width-1, right-justified (leading
// blanks allowed).
bool read_decimal_field(std::string_view line, int line_number, int first, int width,
                        const char *field_name, double &value, TextError &error) {
    const std::string_view text = columns(line, first, width);
    if (!read_decimal(strip_leading_blanks(text), value)) {
        return fail(error, line_number, first,
                    format(reason_not_a_number, field_name, std::string(text).c_str()));
    }
    return true;
}

// An angle field in degrees, written with its decimal point, whose value must
// lie in [0, upper_deg]. The point is required because the model's reader
// finds the end of a number by its width or by the next character that
// cannot continue it: without a point, the node runs on through the point
// that the reader's repair writes into column 26 and into the eccentricity.
bool read_angle_field(std::string_view line, int line_number, int first, const char *field_name,
                      double upper_deg, const char *range_text, double &value, TextError &error) {
    if (!read_decimal_field(line, line_number, first, 8, field_name, value, error)) {
        return false;
    }
    const std::string number(strip_leading_blanks(columns(line, first, 8)));
    if (number.find('.') == std::string::npos) {
        return fail(error, line_number, first,
                    format(reason_no_decimal_point, field_name, number.c_str()));
    }
    if (!(value >= 0.0 && value <= upper_deg)) {
        return fail(error, line_number, first,
                    format(reason_not_in_range, field_name, number.c_str(), range_text));
    }
    return true;
}

// A field of eight columns in the exponent form: sign (blank, "+" or "-"),
// five digits with an implied leading decimal point, exponent sign (blank,
// "+" or "-") and one exponent digit. The value is 10^exponent times the
// mantissa, the power taken with pow as the orbit model takes it.
bool read_exponent_field(std::string_view line, int first, const char *field_name, double &value,
                         TextError &error) {
    const std::string_view text = columns(line, first, 8);
    const char sign = text[0];
    const char exponent_sign = text[6];
    bool well_formed = (sign == ' ' || sign == '+' || sign == '-') &&
                       (exponent_sign == ' ' || exponent_sign == '+' || exponent_sign == '-') &&
                       is_digit(text[7]);
    for (int i = 1; i <= 5; ++i) {
        well_formed = well_formed && is_digit(text[static_cast<std::size_t>(i)]);
    }
    if (!well_formed) {
        return fail(error, 1, first,
                    format(reason_exponent_form, field_name, std::string(text).c_str()));
    }
    // The mantissa as the decimal fraction it stands for, e.g. "-.12345".
    const char mantissa_text[6] = {'.', text[1], text[2], text[3], text[4], text[5]};
    double mantissa = 0.0;
    read_decimal(std::string_view(mantissa_text, 6), mantissa);
    if (sign == '-') {
        mantissa = -mantissa;
    }
    int exponent = text[7] - '0';
    if (exponent_sign == '-') {
        exponent = -exponent;
    }
    value = std::pow(10.0, exponent) * mantissa;
    return true;
}

bool is_alpha5_letter(char c) {
    return c >= 'A' && c <= 'Z' && c != 'I' && c != 'O';
}

// Catalogue number of columns 3-7: five digits, or the alpha-5 form (a letter
// other than I and O, then four digits).
bool read_catalog_number(std::string_view line, int line_number, std::string &catalog,
                         TextError &error) {
    const std::string_view text = columns(line, catalog_number_column, catalog_number_width);
    bool valid = is_digit(text[0]) || is_alpha5_letter(text[0]);
    for (int i = 1; i < catalog_number_width; ++i) {
        valid = valid && is_digit(text[static_cast<std::size_t>(i)]);
    }
    if (!valid) {
        return fail(error, line_number, catalog_number_column,
                    format(reason_catalog_number, std::string(text).c_str()));
    }
    catalog.assign(text);
    return true;
}

bool check_line_frame(std::string_view line, int line_number, const int *blank_columns,
                      std::size_t blank_count, TextError &error) {
    const char expected = static_cast<char>('0' + line_number);
    if (line[0] != expected) {
        return fail(error, line_number, 1, format(reason_line_number, line[0], expected));
    }
    for (std::size_t i = 0; i < blank_count; ++i) {
        const char c = line[static_cast<std::size_t>(blank_columns[i] - 1)];
        if (c != ' ') {
            return fail(error, line_number, blank_columns[i], format(reason_not_blank, c));
        }
    }
    return true;
}

bool check_checksum(std::string_view line, int line_number, TextError &error) {
    const char written = line[68];
    if (!is_digit(written)) {
        return fail(error, line_number, 69, format(reason_checksum_not_digit, written));
    }
    const int computed = checksum(line);
    if (written - '0' != computed) {
        return fail(error, line_number, 69, format(reason_checksum, written - '0', computed));
    }
    return true;
}

bool read_line1_fields(std::string_view line, TleFields &fields, TextError &error) {
    if (!read_catalog_number(line, 1, fields.catalog_number, error)) {
        return false;
    }

    const char classification = line[7];
    if (classification == ' ') {
        fields.classification = 'U';
    } else if (classification == 'U' || classification == 'C' || classification == 'S') {
        fields.classification = classification;
    } else {
        return fail(error, 1, 8, format(reason_classification, classification));
    }

    // International designator: launch year (2 digits), launch number of the
    // year (3 digits), piece (1 to 3 letters, left-justified); or all blank.
    const std::string_view designator = columns(line, 10, 8);
    const std::string_view designator_text = strip_trailing_space(designator);
    if (!designator_text.empty()) {
        bool valid = designator_text.size() >= 6;
        for (std::size_t i = 0; valid && i < 5; ++i) {
            valid = is_digit(designator_text[i]);
        }
        for (std::size_t i = 5; valid && i < designator_text.size(); ++i) {
            valid = designator_text[i] >= 'A' && designator_text[i] <= 'Z';
        }
        if (!valid) {
            return fail(error, 1, 10, format(reason_designator, std::string(designator).c_str()));
        }
    }
    fields.intl_designator.assign(designator_text);

    const std::string_view year_text = columns(line, 19, 2);
    if (!is_digit(year_text[0]) || !is_digit(year_text[1])) {
        return fail(error, 1, 19, format(reason_epoch_year, std::string(year_text).c_str()));
    }
    fields.epoch_year = (year_text[0] - '0') * 10 + (year_text[1] - '0');

    if (!read_decimal_field(line, 1, 21, 12, "epoch day", fields.epoch_days, error)) {
        return false;
    }
    if (!(fields.epoch_days >= 1.0 && fields.epoch_days < 367.0)) {
        const std::string text(strip_leading_blanks(columns(line, 21, 12)));
        return fail(error, 1, 21,
                    format(reason_not_in_range, "epoch day", text.c_str(), "[1, 367)"));
    }
    split_epoch_day(columns(line, 21, 12), fields.epoch_whole_day, fields.epoch_day_fraction);

    if (!read_decimal_field(line, 1, 34, 10, "first derivative of the mean motion", fields.ndot,
                            error) ||
        !read_exponent_field(line, 45, "second derivative of the mean motion", fields.nddot,
                             error) ||
        !read_exponent_field(line, 54, "B* drag term", fields.bstar, error)) {
        return false;
    }

    const char ephemeris_type = line[62];
    if (ephemeris_type == ' ') {
        fields.ephemeris_type = 0;
    } else if (is_digit(ephemeris_type)) {
        fields.ephemeris_type = ephemeris_type - '0';
    } else {
        return fail(error, 1, 63, format(reason_ephemeris_type, ephemeris_type));
    }

    const std::string_view element_text = columns(line, 65, 4);
    if (!read_whole_number(element_text, fields.element_number)) {
        return fail(
            error, 1, 65,
            format(reason_not_a_number, "element set number", std::string(element_text).c_str()));
    }
    return true;
}

bool read_line2_fields(std::string_view line, TleFields &fields, TextError &error) {
    std::string catalog_number;
    if (!read_catalog_number(line, 2, catalog_number, error)) {
        return false;
    }
    if (!read_angle_field(line, 2, 9, "inclination", 180.0, "[0, 180] degrees",
                          fields.inclination_deg, error) ||
        !read_angle_field(line, 2, 18, "right ascension of the ascending node", 360.0,
                          "[0, 360] degrees", fields.raan_deg, error)) {
        return false;
    }

    const std::string_view eccentricity_text = columns(line, 27, 7);
    for (char c : eccentricity_text) {
        if (!is_digit(c)) {
            return fail(error, 2, 27,
                        format(reason_eccentricity, std::string(eccentricity_text).c_str()));
        }
    }
    // The digits follow an implied decimal point.
    const std::string fraction_text = "." + std::string(eccentricity_text);
    read_decimal(fraction_text, fields.eccentricity);

    if (!read_angle_field(line, 2, 35, "argument of perigee", 360.0, "[0, 360] degrees",
                          fields.arg_perigee_deg, error) ||
        !read_angle_field(line, 2, 44, "mean anomaly", 360.0, "[0, 360] degrees",
                          fields.mean_anomaly_deg, error)) {
        return false;
    }

    // The mean motion runs up to column 63 with no blank before the
    // revolution number, so a reader that scans the text finds its end only
    // by its width: it must start in column 53 (10 rev/day or more) or 54.
    const std::string_view mean_motion_text = columns(line, 53, 11);
    if (mean_motion_text.size() - strip_leading_blanks(mean_motion_text).size() > 1) {
        return fail(error, 2, 53,
                    format(reason_mean_motion_start, std::string(mean_motion_text).c_str()));
    }
    if (!read_decimal_field(line, 2, 53, 11, "mean motion", fields.mean_motion_rev_per_day,
                            error)) {
        return false;
    }
    if (!(fields.mean_motion_rev_per_day > 0.0)) {
        const std::string text(strip_leading_blanks(mean_motion_text));
        return fail(error, 2, 53, format(reason_not_positive, "mean motion", text.c_str()));
    }

    const std::string_view rev_text = columns(line, 64, 5);
    if (!read_whole_number(rev_text, fields.rev_number)) {
        return fail(
            error, 2, 64,
            format(reason_not_a_number, "revolution number", std::string(rev_text).c_str()));
    }

    if (catalog_number != fields.catalog_number) {
        return fail(
            error, 2, 3,
            format(reason_catalog_mismatch, catalog_number.c_str(), fields.catalog_number.c_str()));
    }
    return true;
}

// The name of an encoding of two or four bytes per character that `text`
// starts in, by its byte-order mark or by a first character of ASCII next
// to zero bytes; null for any other text.
const char *wide_encoding(std::string_view text) {
    const auto starts_with = [text](std::string_view prefix) {
        return text.substr(0, prefix.size()) == prefix;
    };
    if (starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
        starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return "UTF-32";
    }
    if (starts_with("\xFF\xFE") || (text.size() >= 2 && text[0] != '\0' && text[1] == '\0')) {
        return "UTF-16 (little-endian)";
    }
    if (starts_with("\xFE\xFF") || (text.size() >= 2 && text[0] == '\0' && text[1] != '\0')) {
        return "UTF-16 (big-endian)";
    }
    return nullptr;
}

enum class LineKind { blank, line1, line2, name };

LineKind classify(std::string_view stripped) {
    if (stripped.empty()) {
        return LineKind::blank;
    }
    const bool number_alone = stripped.size() == 1 || stripped[1] == ' ';
    if (stripped[0] == '1' && number_alone) {
        return LineKind::line1;
    }
    if (stripped[0] == '2' && number_alone) {
        return LineKind::line2;
    }
    return LineKind::name;
}

}  // namespace

int checksum(std::string_view line) {
    int sum = 0;
    const std::size_t end = line.size() < 68 ? line.size() : 68;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = line[i];
        if (is_digit(c)) {
            sum += c - '0';
        } else if (c == '-') {
            sum += 1;
        }
    }
    return sum % 10;
}

bool normalise_line(std::string_view raw, int line_number, std::string &line, TextError &error) {
    const std::string_view text = strip_trailing_space(raw);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            return fail(error, line_number, static_cast<int>(i) + 1, reason_not_ascii);
        }
        if (c < 0x20 || c == 0x7F) {
            return fail(error, line_number, static_cast<int>(i) + 1,
                        format(reason_not_printable, static_cast<unsigned>(c)));
        }
    }
    if (text.size() > static_cast<std::size_t>(line_length)) {
        return fail(error, line_number, line_length + 1, reason_too_long);
    }
    line.assign(text);
    line.resize(static_cast<std::size_t>(line_length), ' ');
    return true;
}

bool read_fields(std::string_view line1, std::string_view line2, bool verify_checksum,
                 TleFields &fields, TextError &error) {
    if (line1.size() != static_cast<std::size_t>(line_length) ||
        line2.size() != static_cast<std::size_t>(line_length)) {
        const int line_number = line1.size() != static_cast<std::size_t>(line_length) ? 1 : 2;
        return fail(error, line_number, 0, reason_not_normalised);
    }
    if (!check_line_frame(line1, 1, line1_blank_columns, std::size(line1_blank_columns), error) ||
        !check_line_frame(line2, 2, line2_blank_columns, std::size(line2_blank_columns), error)) {
        return false;
    }
    TleFields read;
    if (!read_line1_fields(line1, read, error) ||
        (verify_checksum && !check_checksum(line1, 1, error)) ||
        !read_line2_fields(line2, read, error) ||
        (verify_checksum && !check_checksum(line2, 2, error))) {
        return false;
    }
    fields = std::move(read);
    return true;
}

bool check_pair(std::string_view raw1, std::string_view raw2, bool verify_checksum,
                std::string &line1, std::string &line2, TleFields &fields, TextError &error) {
    return normalise_line(raw1, 1, line1, error) && normalise_line(raw2, 2, line2, error) &&
           read_fields(line1, line2, verify_checksum, fields, error);
}

bool checksums_match(std::string_view line1, std::string_view line2) {
    const auto matches = [](std::string_view line) {
        return line.size() >= 69 && is_digit(line[68]) && line[68] - '0' == checksum(line);
    };
    return matches(line1) && matches(line2);
}

bool read_element_sets(std::string_view text, bool verify_checksum,
                       std::vector<ElementSetText> &sets, TextError &error) {
    if (const char *encoding = wide_encoding(text)) {
        return fail(error, 1, 0, format(reason_wide_encoding, encoding));
    }
    if (text.substr(0, utf8_byte_order_mark.size()) == utf8_byte_order_mark) {
        text.remove_prefix(utf8_byte_order_mark.size());
    }

    std::vector<ElementSetText> found;
    ElementSetText pending;   // the set being assembled
    bool have_name = false;   // pending holds a name line
    bool have_line1 = false;  // pending holds line 1
    std::string_view line1_raw;

    int line_number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++line_number;

        const std::string_view stripped = strip_trailing_space(raw);
        const LineKind kind = classify(stripped);
        if (kind == LineKind::blank) {
            continue;
        }
        if (have_line1) {
            if (kind != LineKind::line2) {
                return fail(error, line_number, 0,
                            format(reason_expected_line2, pending.line1_number));
            }
            pending.line2_number = line_number;
            TleFields fields;
            if (!check_pair(line1_raw, raw, verify_checksum, pending.line1, pending.line2, fields,
                            error)) {
                error.line = error.line == 1 ? pending.line1_number : pending.line2_number;
                return false;
            }
            found.push_back(std::move(pending));
            pending = ElementSetText();
            have_name = false;
            have_line1 = false;
        } else if (kind == LineKind::line1) {
            pending.line1_number = line_number;
            line1_raw = raw;
            have_line1 = true;
        } else if (have_name) {
            return fail(error, line_number, 0, format(reason_expected_line1, pending.name_line));
        } else if (kind == LineKind::line2) {
            return fail(error, line_number, 0, reason_line2_without_line1);
        } else {
            const std::size_t carriage_return = stripped.find('\r');
            if (carriage_return != std::string_view::npos) {
                return fail(error, line_number, static_cast<int>(carriage_return) + 1,
                            reason_name_carriage_return);
            }
            // "0 " alone (its blank lost or not) is the name line of a set
            // without a name.
            pending.has_name = stripped != "0";
            std::string_view name = stripped;
            if (name.size() >= 2 && name[0] == '0' && name[1] == ' ') {
                name.remove_prefix(2);
            }
            if (pending.has_name) {
                pending.name.assign(name);
            }
            pending.name_line = line_number;
            have_name = true;
        }
    }
    if (have_line1) {
        return fail(error, pending.line1_number, 0, reason_line1_at_end);
    }
    if (have_name) {
        return fail(error, pending.name_line, 0, reason_name_at_end);
    }
    sets = std::move(found);
    return true;
}

}  // namespace vantorel::tle_text
