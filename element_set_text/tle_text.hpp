// The two-line element (TLE) text format, checked and read field by field.
//
// Plain C++ with no Python in it: the TLE extension type builds on it, and so
// can tests and fuzz targets. Nothing here throws on bad text; every check
// reports where the text is wrong (line, column) and why.
//
// Columns are counted from 1, as in the TLE format. A line holds 69
// characters; column 69 is the checksum digit. The fields, by column:
//
//   line 1:  1 line number "1"              line 2:  1 line number "2"
//            3-7 catalogue number                    3-7 catalogue number
//            8 classification                        9-16 inclination, deg
//            10-17 international designator          18-25 right ascension of
//            19-20 epoch year (two digits)                 the ascending node, deg
//            21-32 epoch day of year                 27-33 eccentricity, implied
//            34-43 first derivative of the                 leading decimal point
//                  mean motion / 2, rev/day^2        35-42 argument of perigee, deg
//            45-52 second derivative / 6,            44-51 mean anomaly, deg
//                  rev/day^3: sign, five digits      53-63 mean motion, rev/day
//                  with an implied leading decimal   64-68 revolution number
//                  point, exponent sign and digit    69 checksum
//            54-61 B*, per Earth radius, same form
//            63 ephemeris type
//            65-68 element set number
//            69 checksum
//
// Every other column up to 68 is a blank, which keeps the fields apart for
// any reader that scans the text rather than cutting it by column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::tle_text {

// Characters in a TLE line, checksum included.
constexpr int line_length = 69;

// Columns 3 to 7 of either line hold the catalogue number.
constexpr int catalog_number_column = 3;
constexpr int catalog_number_width = 5;

// The catalogue number as a line writes it, without blanks.
//
// Given:     line   columns 1 to 7 of a TLE line, or fewer ending in a NUL
// Returned:  text   the characters of columns 3 to 7 that are not blanks,
//                   up to a NUL, and a NUL (at most 5 characters)
inline void catalog_number_text(const char *line, char (&text)[catalog_number_width + 1]) {
    int length = 0;
    for (int column = 1; column < catalog_number_column + catalog_number_width; ++column) {
        const char character = line[column - 1];
        if (character == '\0') {
            break;
        }
        if (column >= catalog_number_column && character != ' ') {
            text[length++] = character;
        }
    }
    text[length] = '\0';
}

// Where and why a pair of lines (or a text of element sets) is refused.
//
//   line    which line: 1 or 2 for a pair of TLE lines, the line number of
//           the text (from 1) for the reader of element sets
//   column  first column the reason is about (from 1), or 0 when the reason
//           is about a line as a whole
//   reason  what is wrong, in words, without the line and column
struct TextError {
    int line = 0;
    int column = 0;
    std::string reason;
};

// The fields of one element set, in the TLE's own units.
struct TleFields {
    std::string catalog_number;       // as written, 5 characters (digits or alpha-5)
    char classification = 'U';        // 'U', 'C' or 'S'; a blank reads as 'U'
    std::string intl_designator;      // as written without trailing blanks; may be empty
    int epoch_year = 0;               // two digits, as written
    double epoch_days = 0.0;          // day of year with fraction, 1 <= days < 367
    int epoch_whole_day = 0;          // the digits of the day before the point
    double epoch_day_fraction = 0.0;  // the digits after it, rounded once
    double ndot = 0.0;                // first derivative of mean motion / 2, rev/day^2
    double nddot = 0.0;               // second derivative of mean motion / 6, rev/day^3
    double bstar = 0.0;               // B* drag term, per Earth radius
    int ephemeris_type = 0;           // a blank reads as 0
    int element_number = 0;           // element set number, without the checksum digit
    double inclination_deg = 0.0;
    double raan_deg = 0.0;  // right ascension of the ascending node
    double eccentricity = 0.0;
    double arg_perigee_deg = 0.0;
    double mean_anomaly_deg = 0.0;
    double mean_motion_rev_per_day = 0.0;
    int rev_number = 0;  // revolution number at epoch, without the checksum digit
};

// Checksum of a TLE line: the sum of the digits in columns 1-68, plus 1 for
// each minus sign, modulo 10.
//
// Given:     line   at least 68 characters
// Returned:         0 to 9
int checksum(std::string_view line);

// Prepares one raw line: strips trailing white space (blanks, tabs, CR, LF,
// VT, FF), refuses characters outside printable ASCII and lines longer than
// 69 characters, and pads a shorter line with blanks to 69.
//
// Given:     raw          the line as given (any bytes; UTF-8 text is refused
//                         at its first non-ASCII byte, whose column is the
//                         character's when all before it are ASCII)
//            line_number  1 or 2, for the error
// Returned:  line         69 characters on success
//            error        set on failure
//            result       true on success
bool normalise_line(std::string_view raw, int line_number, std::string &line, TextError &error);

// Checks a pair of normalised lines (69 characters each) and reads their
// fields: line numbers, blank separator columns, each field readable and in
// its range, the checksums (unless verify_checksum is false), and the same
// catalogue number on both lines.
//
// Given:     line1, line2       69 characters each (see normalise_line)
//            verify_checksum    false skips the checksum comparison only
// Returned:  fields             filled on success
//            error              set on failure (line 1 or 2)
//            result             true on success
bool read_fields(std::string_view line1, std::string_view line2, bool verify_checksum,
                 TleFields &fields, TextError &error);

// normalise_line on both raw lines, then read_fields.
//
// Given:     raw1, raw2         the two lines as given
//            verify_checksum    see read_fields
// Returned:  line1, line2       69 characters each on success
//            fields, error, result   see read_fields
bool check_pair(std::string_view raw1, std::string_view raw2, bool verify_checksum,
                std::string &line1, std::string &line2, TleFields &fields, TextError &error);

// True when both lines' checksum digits match their checksums.
//
// Given:     line1, line2   69 characters each
bool checksums_match(std::string_view line1, std::string_view line2);

// One element set found in a text.
struct ElementSetText {
    bool has_name = false;  // false also for a name line "0 " alone
    std::string name;       // name line without trailing white space and
                            // without a leading "0 "; bytes as in the text
    int name_line = 0;      // line number of the name in the text, or 0
    std::string line1;      // normalised, 69 characters
    std::string line2;
    int line1_number = 0;  // line numbers of the two lines in the text
    int line2_number = 0;
};

// Reads all element sets of a text.
//
// The text holds two-line sets, or three-line sets whose first line is a
// name (with or without a leading "0 "; "0 " alone is a set without a name).
// Lines end in LF or CR LF; blank lines are skipped. A line whose first
// character is "1" (respectively "2") followed by a blank or by nothing is a
// TLE line 1 (line 2); any other line that is not blank is a name line, and
// a name holding a carriage return is refused. A UTF-8 byte-order mark at
// the start is dropped; a text in UTF-16 or UTF-32 is refused, naming the
// encoding.
//
// Given:     text               the whole text
//            verify_checksum    see read_fields
// Returned:  sets               the element sets in text order, on success
//            error              set on failure; error.line is the line
//                               number in the text (from 1)
//            result             true on success
bool read_element_sets(std::string_view text, bool verify_checksum,
                       std::vector<ElementSetText> &sets, TextError &error);

}  // namespace vantorel::tle_text
