// The keywords of an OMM set and their checks; see omm_text_fields.hpp.
#include "omm_text_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace vantorel::omm_text::fields {

// --- Keywords -----------------------------------------------------------------

constexpr std::array<std::string_view, key_count> key_names = {
    "OBJECT_NAME",     "OBJECT_ID",           "EPOCH",
    "MEAN_MOTION",     "ECCENTRICITY",        "INCLINATION",
    "RA_OF_ASC_NODE",  "ARG_OF_PERICENTER",   "MEAN_ANOMALY",
    "EPHEMERIS_TYPE",  "CLASSIFICATION_TYPE", "NORAD_CAT_ID",
    "ELEMENT_SET_NO",  "REV_AT_EPOCH",        "BSTAR",
    "MEAN_MOTION_DOT", "MEAN_MOTION_DDOT",    "CENTER_NAME",
    "REF_FRAME",       "TIME_SYSTEM",         "MEAN_ELEMENT_THEORY",
};

// The keywords every set must give.
constexpr std::array<Key, 11> mandatory_keys = {
    epoch,        mean_motion,  eccentricity, inclination,     ra_of_asc_node,   arg_of_pericenter,
    mean_anomaly, norad_cat_id, bstar,        mean_motion_dot, mean_motion_ddot,
};

// Exact, case-sensitive search through key_names. The index found is cast straight to Key, so
// key_names and standard_units must stay in the order of the enum. A miss gives unknown_key, which
// is -1 and must be tested before it is used as an index, as on_end does.
Key key_of(std::string_view name) {
    for (int i = 0; i < key_count; ++i) {
        if (key_names[i] == name) {
            return static_cast<Key>(i);
        }
    }
    return unknown_key;
}

// The standard's unit of each keyword (empty: the keyword takes none).
constexpr std::array<std::string_view, key_count> standard_units = {
    "", "", "", "rev/day", "",           "deg",        "deg", "deg", "deg", "", "",
    "", "", "", "1/er",    "rev/day**2", "rev/day**3", "",    "",    "",    "",
};

// --- Text -------------------------------------------------------------------------

bool is_ascii_space(unsigned char c) {
    // What Python's str.strip removes among ASCII characters.
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
}

// The code point of a UTF-8 sequence starting at text[at] (0 if malformed),
// and its length.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t &length) {
    // Bytes are widened as unsigned because char may be signed, and a negative value would upset
    // the comparisons and shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The length comes from the lead byte alone: 0xc2 gives 2, 0xe2 gives 3, 0xf0 gives 4.
    std::size_t count = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    // The sequence would run past the end of the text. Returning 0 is unambiguous for strip, which
    // asks only about bytes of 0x80 and above, so a real NUL never gets here from it.
    if (at + count > text.size()) {
        length = 1;
        return 0;
    }
    length = count;
    if (count == 1) {
        return lead;
    }
    // The mask keeps the payload bits of the lead byte, and each following byte adds six more. For
    // c2 a0 the mask is 0x1f, leaving 2, and 2 << 6 | 0x20 is 0xa0, the no-break space.
    char32_t value = lead & (0x7f >> count);
    for (std::size_t i = 1; i < count; ++i) {
        value = (value << 6) | (byte(at + i) & 0x3f);
    }
    return value;
}

// Whether a non-ASCII code point is one that str.strip removes.
bool is_unicode_space(char32_t c) {
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// A value stripped as str.strip strips it; false when the text starts or
// ends with a non-ASCII character that might be white space.
bool strip(std::string_view text, std::string_view &stripped) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    while (end > begin && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    // The result is a view into the caller's text, not a copy, so that text must outlive it. It is
    // set even when the function goes on to return false.
    stripped = text.substr(begin, end - begin);
    // Empty or all-blank text counts as a success with an empty result; the return also protects
    // front() and size() - 1 below.
    if (stripped.empty()) {
        return true;
    }
    std::size_t length = 0;
    // With ASCII white space gone, only the outermost characters matter, since str.strip stops at
    // the first character it keeps. A Unicode space there is not removed but reported as false;
    // one inside the text does no harm.
    if (static_cast<unsigned char>(stripped.front()) >= 0x80 &&
        (code_point_at(stripped, 0, length) == 0 ||
         is_unicode_space(code_point_at(stripped, 0, length)))) {
        return false;
    }
    // The last character: step back over continuation bytes.
    std::size_t last = stripped.size() - 1;
    // Continuation bytes have the form 10xxxxxx, so this stops at the lead byte of the last
    // character. For c3 a9 at the end, last moves from a9 back to c3.
    while (last > 0 && (static_cast<unsigned char>(stripped[last]) & 0xc0) == 0x80) {
        --last;
    }
    if (static_cast<unsigned char>(stripped[last]) >= 0x80) {
        const char32_t c = code_point_at(stripped, last, length);
        // The decoded sequence must end exactly where the text does. Stray continuation bytes
        // after a complete character make last + length fall short of the size, and the text is
        // left to the full reader.
        if (c == 0 || is_unicode_space(c) || last + length != stripped.size()) {
            return false;
        }
    }
    return true;
}

// True for empty text. The cast matters where char is signed, as bytes from 0x80 up would
// otherwise be negative and pass the test.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether a text holds a control character (C0, DEL, C1, U+2028, U+2029).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
        // U+0080 to U+009F are encoded as c2 80 to c2 9f. From c2 a0 on the characters are
        // printable or spaces, so the second byte has to be looked at.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
        // U+2028 and U+2029 are e2 80 a8 and e2 80 a9; other characters sharing the prefix e2 80,
        // such as dashes, are let through.
        if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last == 0xa8 || last == 0xa9) {
                return true;
            }
        }
    }
    return false;
}

// Compares character codes directly, so the locale plays no part and no digits outside ASCII are
// taken.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Folds the case of text but not of upper, which must therefore be in capitals already: "Teme"
// matches "TEME", while an expected "Teme" could never match its own spelling.
bool equals_upper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

// Folds the unit to lower case after stripping, so " Rev/Day " matches "rev/day". The standard
// text is compared as it stands and must be lower case. Spaces inside a unit count: "rev / day"
// fails on its length.
bool is_unit(std::string_view unit, std::string_view standard) {
    std::string_view stripped;
    if (!strip(unit, stripped) || stripped.size() != standard.size()) {
        return false;
    }
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        char c = stripped[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != standard[i]) {
            return false;
        }
    }
    return true;
}

// --- Values -------------------------------------------------------------------

// A finite double from decimal text [+-]?(d+.?d*|.d+)([eE][+-]?d+)?, the
// digits ASCII; false for any other text, or one beyond the doubles either
// way (an overflow, or an underflow the full reader decides on).
bool decimal_text(std::string_view text, double &result) {
    // The grammar is checked by hand before converting because from_chars alone would also take
    // words such as "inf" and "nan". That check is what lets callers rely on a finite result.
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // are refused. It also proves that the text is not empty before text[0] is read below.
    std::size_t digits = 0;
    while (i < n && is_digit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        const std::size_t exponent = i;
        while (i < n && is_digit(text[i])) {
            ++i;
        }
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == exponent) {
            return false;
        }
    }
    if (i != n || n > 300) {
        return false;
    }
    // from_chars takes no '+'; a '-' it reads itself.
    const char *first = text.data() + (text[0] == '+' ? 1 : 0);
    // from_chars ignores the locale and rounds to the nearest double. A value such as "1e400"
    // comes back as result_out_of_range, which the test below turns into false.
    const auto [end, error] = std::from_chars(first, text.data() + n, result);
    return error == std::errc() && end == text.data() + n;
}

// An integer from [+-]?d+ of at most 18 digits.
bool whole_text(std::string_view text, std::int64_t &result) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop can't overflow. Leading
    // zeros count towards the limit, and a sign without digits is refused.
    if (i == text.size() || text.size() - i > 18) {
        return false;
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    result = negative ? -value : value;
    return true;
}

// A JSON number literal (already of the JSON grammar) as Python reads it:
// an integer literal as an int, then as a float (so "-0" is 0.0).
bool json_number_value(std::string_view literal, double &result) {
    // The integer path is separate because decimal_text would keep the sign of "-0" and give -0.0.
    // It also brings the limit of 18 digits, so a longer integer literal returns false.
    if (literal.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t whole = 0;
        if (!whole_text(literal, whole)) {
            return false;
        }
        result = static_cast<double>(whole);
        return true;
    }
    return decimal_text(literal, result);
}

// A JSON literal is converted as it stands, while text is stripped first. The two differ on "-0":
// the literal gives 0.0, the text gives -0.0.
bool number_value(const RawValue &raw, double &result) {
    if (raw.json_number) {
        return json_number_value(raw.text, result);
    }
    std::string_view stripped;
    return strip(raw.text, stripped) && decimal_text(stripped, result);
}

// Both paths end in whole_text, so a point or an exponent is refused in text as well: " 25544 "
// gives 25544, but "25544.0" and "1e3" return false.
bool whole_value(const RawValue &raw, std::int64_t &result) {
    if (raw.json_number) {
        // A literal with a fraction or exponent (25544.0) is the full
        // reader's to judge.
        return raw.text.find_first_of(".eE") == std::string_view::npos &&
               whole_text(raw.text, result);
    }
    std::string_view stripped;
    return strip(raw.text, stripped) && whole_text(stripped, result);
}

// A JSON number is never taken as text, so an OBJECT_NAME written as a bare 123 returns false. The
// result is a view into raw.text.
bool text_value(const RawValue &raw, std::string_view &result) {
    return !raw.json_number && strip(raw.text, result);
}

// --- Epochs --------------------------------------------------------------------

bool is_leap_year(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table unchecked; epoch_value tests the month before
// calling.
int days_in_month(int year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

// Adds the lengths of the months before this one: 2024-03-01 gives 1 + 31 + 29 = 61. The date must
// already be valid.
int day_of_year(int year, int month, int day) {
    int result = day;
    for (int m = 1; m < month; ++m) {
        result += days_in_month(year, m);
    }
    return result;
}

// The proleptic Gregorian ordinal of a date (0001-01-01 is 1).
std::int64_t ordinal(int year, int day_of_the_year) {
    // Counts whole years before this one, with their leap days. For day 366 of 2016, y is 2015 and
    // the sum is 735475 + 503 - 20 + 5 + 366 = 736329, the number under which 2016-12-31 is looked
    // up in the leap-second list.
    const std::int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + day_of_the_year;
}

// Checks neither bounds nor characters: the caller must first have confirmed two digits at this
// position, as epoch_value does with digits_at.
int two_digits(std::string_view text, std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// Keeps the leading zero, so 5 becomes "05". The value must lie between 0 and 99 for both
// characters to be digits.
void append_two_digits(std::string &text, int value) {
    text.push_back(static_cast<char>('0' + value / 10));
    text.push_back(static_cast<char>('0' + value % 10));
}

// YYYY-MM-DDThh:mm:ss[.f*][Z] or YYYY-DDDThh:mm:ss[.f*][Z] (T and Z in
// either case), as the model's year and day of year: the day's fraction is
// the time of day over the day's length (86401 s on a day that ends with a
// leap second), rounded once; at most 8 decimals of the second.
bool epoch_value(std::string_view text, const LeapSecondDays &leap_second_days, ElementSet &set) {
    // Checks bounds as well as characters, so a true result lets two_digits read the same
    // positions.
    const auto digits_at = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size()) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!is_digit(text[at + i])) {
                return false;
            }
        }
        return true;
    };
    if (!digits_at(0, 4) || text.size() < 5 || text[4] != '-') {
        return false;
    }
    const int year = two_digits(text, 0) * 100 + two_digits(text, 2);
    if (year < 1901 || year > 2099) {
        return false;
    }
    int month = 0;
    int day = 0;
    int day_of_the_year = 0;
    std::size_t at = 5;
    // The calendar form is tried first. In "2024-061T..." the characters "06" pass the first test,
    // but text[7] is '1' and not '-', so the text falls through to the day-of-year form.
    if (digits_at(5, 2) && text.size() > 7 && text[7] == '-' && digits_at(8, 2)) {
        month = two_digits(text, 5);
        day = two_digits(text, 8);
        if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
            return false;
        }
        day_of_the_year = day_of_year(year, month, day);
        at = 10;
    } else if (digits_at(5, 3)) {
        day_of_the_year = (text[5] - '0') * 100 + two_digits(text, 6);
        if (day_of_the_year < 1 || day_of_the_year > (is_leap_year(year) ? 366 : 365)) {
            return false;
        }
        int rest = day_of_the_year;
        // Takes off whole months until the rest fits in one. Day 61 of 2024 leaves 30 after
        // January and 1 after February, giving March 1. The check against the year's length above
        // ensures that it ends by December.
        for (month = 1; rest > days_in_month(year, month); ++month) {
            rest -= days_in_month(year, month);
        }
        day = rest;
        at = 8;
    } else {
        return false;
    }
    // Thh:mm:ss is nine characters, and the length is tested first so that the fixed offsets after
    // it stay within the text.
    if (at + 9 > text.size() || (text[at] != 'T' && text[at] != 't') || !digits_at(at + 1, 2) ||
        text[at + 3] != ':' || !digits_at(at + 4, 2) || text[at + 6] != ':' ||
        !digits_at(at + 7, 2)) {
        return false;
    }
    const int hour = two_digits(text, at + 1);
    const int minute = two_digits(text, at + 4);
    const int second = two_digits(text, at + 7);
    at += 9;
    std::string_view fraction;
    // A point without digits is accepted and leaves the fraction empty, in which case the rebuilt
    // text has no point either.
    if (at < text.size() && text[at] == '.') {
        const std::size_t first = ++at;
        while (at < text.size() && is_digit(text[at])) {
            ++at;
        }
        fraction = text.substr(first, at - first);
    }
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    }
    // Nothing may follow the optional Z. Eight decimals is the most that keeps the integers below
    // exact as doubles: 367 * 86401 * 10^8 is about 3.2e15, under 2^53 (about 9.0e15), while a
    // ninth decimal would go past it.
    if (at != text.size() || fraction.size() > 8) {
        return false;
    }
    const bool leap_second = second == 60 && hour == 23 && minute == 59;
    if (hour > 23 || minute > 59 || (second > 59 && !leap_second)) {
        return false;
    }
    const std::int64_t day_ordinal = ordinal(year, day_of_the_year);
    // binary_search needs leap_second_days sorted in ascending order.
    const bool long_day =
        std::binary_search(leap_second_days.begin(), leap_second_days.end(), day_ordinal);
    // A second of 60 is well formed only at 23:59, and is accepted only on a listed day.
    if (leap_second && !long_day) {
        return false;
    }
    std::int64_t scale = 1;
    std::int64_t fraction_value = 0;
    // Turns the fraction into an integer over a power of ten: "25" gives 25 over a scale of 100.
    for (const char c : fraction) {
        scale *= 10;
        fraction_value = fraction_value * 10 + (c - '0');
    }
    const std::int64_t day_length = long_day ? 86401 : 86400;
    const std::int64_t seconds_scaled =
        ((hour * 60 + minute) * 60 + second) * scale + fraction_value;
    const std::int64_t whole = day_length * scale;
    // Both below 2^53, so exact as doubles: the quotient is rounded once.
    set.epoch_year = year;
    // Day and time are joined as integers before the one division. Noon on day 61 is (61 * 86400 +
    // 43200) / 86400 = 61.5. On a long day 23:59:60 is 86400 of 86401 seconds, so it still falls
    // before the next day.
    set.epoch_days =
        static_cast<double>(day_of_the_year * whole + seconds_scaled) / static_cast<double>(whole);
    std::string &iso = set.epoch_text;
    // The text is rebuilt rather than copied, so both date forms come out as YYYY-MM-DD with a
    // capital T and no Z. The decimals are kept as written, trailing zeros included.
    iso.clear();
    iso.append(text.substr(0, 4));
    iso.push_back('-');
    append_two_digits(iso, month);
    iso.push_back('-');
    append_two_digits(iso, day);
    iso.push_back('T');
    append_two_digits(iso, hour);
    iso.push_back(':');
    append_two_digits(iso, minute);
    iso.push_back(':');
    append_two_digits(iso, second);
    if (!fraction.empty()) {
        iso.push_back('.');
        iso.append(fraction);
    }
    return true;
}

// --- One set --------------------------------------------------------------------

bool name_value(const RawValue &raw, std::string &result) {
    // Cleared first, so a name that is not given leaves an empty string and succeeds. A blank name
    // ends the same way.
    result.clear();
    if (!raw.given) {
        return true;
    }
    std::string_view stripped;
    if (!text_value(raw, stripped) || has_control_character(stripped)) {
        return false;
    }
    result.assign(stripped);
    return true;
}

// The lower bound is inclusive; high_open excludes the upper one. An eccentricity of 1.0 is thus
// refused while an angle of 360.0 passes. The result is written before the range is tested, so it
// may hold a refused value.
bool in_range(const RawValue &raw, double low, double high, bool high_open, double &result) {
    return number_value(raw, result) && low <= result &&
           (high_open ? result < high : result <= high);
}

// An optional integer that is not given becomes 0 without a range test. build_set has already
// required NORAD_CAT_ID by the time it calls this, so that default serves the other keywords.
bool whole_in(const RawValue &raw, std::int64_t low, std::int64_t high, std::int64_t &result) {
    if (!raw.given) {
        result = 0;
        return true;
    }
    return whole_value(raw, result) && low <= result && result <= high;
}

// Checks presence, metadata and units before converting any value. On success each member of set
// has been written; on false set may be partly filled and must be discarded. The strings in set
// are copies, so it doesn't depend on the reader's buffers afterwards.
bool build_set(const RawFields &fields, const LeapSecondDays &leap_second_days,
               bool strict_metadata, ElementSet &set) {
    constexpr std::array<std::pair<Key, std::string_view>, 4> fixed = {{
        {center_name, "EARTH"},
        {ref_frame, "TEME"},
        {time_system, "UTC"},
        {mean_element_theory, "SGP4"},
    }};
    // Metadata that is given must name the one supported combination, in either case. When it is
    // absent this loop lets it pass, and strict_metadata decides below.
    for (const auto &[key, expected] : fixed) {
        std::string_view value;
        if (fields[key].given &&
            !(text_value(fields[key], value) && is_ascii(value) && equals_upper(value, expected))) {
            return false;
        }
    }
    for (const Key key : mandatory_keys) {
        if (!fields[key].given) {
            return false;
        }
    }
    if (strict_metadata) {
        for (const Key key :
             {object_name, object_id, center_name, ref_frame, time_system, mean_element_theory}) {
            if (!fields[key].given) {
                return false;
            }
        }
    }
    // Units: the fixed metadata's are not looked at; a value keyword's must
    // be the standard's, and one without a standard unit takes none.
    for (int key = 0; key < center_name; ++key) {
        if (fields[key].has_unit &&
            (standard_units[key].empty() || !is_unit(fields[key].unit, standard_units[key]))) {
            return false;
        }
    }
    std::string_view epoch_text;
    // The epoch is required to be ASCII before it is parsed, and epoch_value fills the year, the
    // day and the text of the epoch together.
    if (!name_value(fields[object_name], set.object_name) ||
        !name_value(fields[object_id], set.object_id) || !text_value(fields[epoch], epoch_text) ||
        !is_ascii(epoch_text) || !epoch_value(epoch_text, leap_second_days, set)) {
        return false;
    }
    // Mean motion must be strictly positive, so zero is refused. BSTAR and the two derivatives may
    // have either sign and are checked just for being finite numbers.
    if (!(number_value(fields[mean_motion], set.mean_motion) && set.mean_motion > 0.0) ||
        !in_range(fields[eccentricity], 0.0, 1.0, true, set.eccentricity) ||
        !in_range(fields[inclination], 0.0, 180.0, false, set.inclination) ||
        !in_range(fields[ra_of_asc_node], 0.0, 360.0, false, set.ra_of_asc_node) ||
        !in_range(fields[arg_of_pericenter], 0.0, 360.0, false, set.arg_of_pericenter) ||
        !in_range(fields[mean_anomaly], 0.0, 360.0, false, set.mean_anomaly) ||
        !number_value(fields[bstar], set.bstar) ||
        !number_value(fields[mean_motion_dot], set.mean_motion_dot) ||
        !number_value(fields[mean_motion_ddot], set.mean_motion_ddot)) {
        return false;
    }
    // The ephemeris type is checked but not stored: it must be 0 or not given.
    std::int64_t type = 0;
    if (!whole_in(fields[ephemeris_type], 0, 0, type) ||
        !whole_in(fields[norad_cat_id], 0, 999'999'999, set.norad_cat_id) ||
        !whole_in(fields[element_set_no], 0, 9999, set.element_set_no) ||
        !whole_in(fields[rev_at_epoch], 0, 999'999'999, set.rev_at_epoch)) {
        return false;
    }
    set.classification_type = 'U';
    // Not given means 'U', but a value given as blank is refused, since it strips to a length of 0
    // and not 1.
    if (fields[classification_type].given) {
        std::string_view value;
        if (!text_value(fields[classification_type], value) || value.size() != 1) {
            return false;
        }
        // Lower-case ASCII letters lie 32 above their capitals, so 'u' (117) becomes 'U' (85).
        const char c =
            value[0] >= 'a' && value[0] <= 'z' ? static_cast<char>(value[0] - 32) : value[0];
        if (c != 'U' && c != 'C' && c != 'S') {
            return false;
        }
        set.classification_type = c;
    }
    return true;
}

}  // namespace vantorel::omm_text::fields
