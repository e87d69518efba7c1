// Fast reading of OMM catalogues in JSON, CSV and KVN; see omm_text.hpp.
//
// Each reader gathers the raw values of one set's keywords (a RawFields)
// and hands them to build_set, which converts and checks them as the full
// reader's field checks do. Any doubt returns false: the full reader then
// decides, so these functions need only be right about what they accept.
#include "omm_text.hpp"

#include "omm_text_fields.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <system_error>

namespace vantorel::omm_text {
namespace {

using namespace fields;

// --- JSON -------------------------------------------------------------------------

class JsonScanner {
  public:
    // The scanner keeps a view and copies nothing, so the text must outlive both the scanner and
    // the views that string and number hand out.
    explicit JsonScanner(std::string_view text) : text_(text) {}

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool at_end() const { return at_ >= text_.size(); }
    // The '\0' at the end lets callers test the next character without a bounds check: it is
    // neither a digit nor a JSON delimiter, so their loops stop there.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool take(char c) {
        // A NUL byte inside the text looks like the end to peek, hence the separate at_end test
        // before advancing.
        if (peek() == c && !at_end()) {
            ++at_;
            return true;
        }
        return false;
    }

    // A string (at its opening quote): its text, decoded into storage when
    // it holds escapes. Raw control characters and lone surrogates are the
    // full reader's to refuse.
    bool string(std::string &storage, std::string_view &result) {
        if (!take('"')) {
            return false;
        }
        const std::size_t first = at_;
        // The first pass looks for a closing quote with no escape before it. Such a string is
        // returned as a view into the text, without touching storage.
        while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\') {
            // The cast matters where char is signed: the bytes of a UTF-8 sequence, 0x80 and up,
            // would otherwise be negative and pass for control characters.
            if (static_cast<unsigned char>(text_[at_]) < 0x20) {
                return false;
            }
            ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '"') {
            result = text_.substr(first, at_ - first);
            ++at_;
            return true;
        }
        // A backslash, or the end of the text, stopped the first pass. The plain part so far is
        // copied and decoding goes on from there; assign also drops what an earlier string left in
        // storage. At the end of the text the loop below doesn't run and the string is refused as
        // unclosed.
        storage.assign(text_.substr(first, at_ - first));
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                result = storage;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                storage.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    storage.push_back(escape);
                    break;
                case 'b':
                    storage.push_back('\b');
                    break;
                case 'f':
                    storage.push_back('\f');
                    break;
                case 'n':
                    storage.push_back('\n');
                    break;
                case 'r':
                    storage.push_back('\r');
                    break;
                case 't':
                    storage.push_back('\t');
                    break;
                case 'u': {
                    char32_t c32 = 0;
                    // hex4 moves past the four digits, so a following escape starts exactly at
                    // at_.
                    if (!hex4(c32)) {
                        return false;
                    }
                    if (c32 >= 0xd800 && c32 <= 0xdbff) {
                        char32_t low = 0;
                        if (!(take('\\') && take('u') && hex4(low) && low >= 0xdc00 &&
                              low <= 0xdfff)) {
                            return false;
                        }
                        c32 = 0x10000 + ((c32 - 0xd800) << 10) + (low - 0xdc00);
                    } else if (c32 >= 0xdc00 && c32 <= 0xdfff) {
                        return false;
                    }
                    append_utf8(storage, c32);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // A number literal of the JSON grammar.
    bool number(std::string_view &literal) {
        const std::size_t first = at_;
        // The sign is optional, so the result is ignored; a '-' without a digit after it fails
        // just below.
        take('-');
        // A leading zero stands alone. For 012 the literal ends after the 0, and json_object then
        // refuses the text because it finds 1 where a comma or closing brace must be.
        if (take('0')) {
        } else if (is_digit(peek())) {
            while (is_digit(peek())) {
                ++at_;
            }
        } else {
            return false;
        }
        if (take('.')) {
            // The grammar wants a digit after the point, so 1. is refused here, as 1e is further
            // down.
            if (!is_digit(peek())) {
                return false;
            }
            while (is_digit(peek())) {
                ++at_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            if (!is_digit(peek())) {
                return false;
            }
            while (is_digit(peek())) {
                ++at_;
            }
        }
        // The literal is a view of the characters as written; turning it into a value is left to
        // build_set.
        literal = text_.substr(first, at_ - first);
        // Python refuses integers of thousands of digits; long literals are
        // left to the full reader.
        return literal.size() <= 300;
    }

    bool word(std::string_view word) {
        // substr shortens itself near the end of the text, so a cut-off word simply compares
        // unequal. What follows the word isn't checked here: after nullx the caller meets the x
        // and refuses it.
        if (text_.substr(at_, word.size()) == word) {
            at_ += word.size();
            return true;
        }
        return false;
    }

  private:
    bool hex4(char32_t &value) {
        // All four characters must be there before any is read. A failure further down leaves at_
        // part of the way through the digits, which does no harm because callers give up on the
        // whole text.
        if (at_ + 4 > text_.size()) {
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            int digit = 0;
            if (is_digit(c)) {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return true;
    }

    static void append_utf8(std::string &text, char32_t c) {
        // The value's size picks one to four bytes, the lead byte taking the top bits and each
        // later byte six more. U+00E9 becomes 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29). Surrogates
        // never get here, since string pairs or refuses them first.
        if (c < 0x80) {
            text.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            text.push_back(static_cast<char>(0xc0 | (c >> 6)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            text.push_back(static_cast<char>(0xe0 | (c >> 12)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            text.push_back(static_cast<char>(0xf0 | (c >> 18)));
            text.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            text.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            text.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }

    // Not owned; see the constructor.
    std::string_view text_;
    // Index of the next character to read. It never passes text_.size(), which substr relies on,
    // as it throws for a start beyond the end.
    std::size_t at_ = 0;
};

// One JSON object (at its '{') of flat values: the keywords' raw values.
// A nested array or object, a key given twice, true or false for a keyword
// read, or NaN and the infinities are the full reader's.
bool json_object(JsonScanner &scanner, std::array<std::string, key_count> &storage,
                 std::vector<std::string> &other_keys, RawFields &fields) {
    // The caller reuses these containers from one object to the next, so what the previous set
    // left must go. The views put into fields point into the text or into storage, and hold only
    // until the next call.
    fields = RawFields{};
    other_keys.clear();
    std::array<bool, key_count> seen{};
    if (!scanner.take('{')) {
        return false;
    }
    scanner.skip_space();
    // An empty object is well formed and leaves no field given; whether that can be a set is for
    // build_set to say.
    if (scanner.take('}')) {
        return true;
    }
    std::string key_storage;
    std::string scratch;
    for (;;) {
        std::string_view key_text;
        if (!scanner.string(key_storage, key_text)) {
            return false;
        }
        const Key key = key_of(key_text);
        if (key == unknown_key) {
            // Keys that aren't read are still remembered, because a repeated one must also go to
            // the full reader. They are copied, since key_text may be a view into key_storage,
            // which the next key overwrites.
            if (std::find(other_keys.begin(), other_keys.end(), key_text) != other_keys.end()) {
                return false;
            }
            other_keys.emplace_back(key_text);
        } else {
            if (seen[key]) {
                return false;  // given twice, even as null
            }
            seen[key] = true;
        }
        scanner.skip_space();
        if (!scanner.take(':')) {
            return false;
        }
        scanner.skip_space();
        RawValue value;
        // Each known key has a string of its own, so a decoded value survives while later members
        // are read. Values of unknown keys are dropped, so they can share one scratch string.
        std::string &text_storage = key == unknown_key ? scratch : storage[key];
        const char first = scanner.peek();
        if (first == '"') {
            if (!scanner.string(text_storage, value.text)) {
                return false;
            }
            value.given = true;
        } else if (first == '-' || is_digit(first)) {
            if (!scanner.number(value.text)) {
                return false;
            }
            value.given = true;
            // Keeps the number 12 apart from the string "12", which have the same text once the
            // quotes are gone.
            value.json_number = true;
        } else if (scanner.word("null")) {
            // Not given.
        } else if (!(key == unknown_key && (scanner.word("true") || scanner.word("false")))) {
            return false;
        }
        if (key != unknown_key) {
            fields[key] = value;
        }
        scanner.skip_space();
        if (scanner.take('}')) {
            return true;
        }
        if (!scanner.take(',')) {
            return false;
        }
        // The next round starts with string, which needs an opening quote, so a comma right before
        // the closing brace is refused.
        scanner.skip_space();
    }
}

// --- CSV ------------------------------------------------------------------------

// The cells of one line (no line break in it): plain cells, or cells in
// double quotes ("" for a quote) closed before the next comma or the end.
// A quote anywhere else, or a quoted cell left open, is the full reader's.
bool csv_cells(std::string_view line, std::vector<std::string_view> &cells,
               std::deque<std::string> &unquoted) {
    // Both containers are reused from line to line. quoted_count starts again at zero, so strings
    // already in unquoted are overwritten, and the cells of the previous line must no longer be in
    // use.
    cells.clear();
    std::size_t quoted_count = 0;
    std::size_t at = 0;
    for (;;) {
        // Only a quote as the very first character opens a quoted cell; a space before it makes
        // the cell plain, and the quote inside is then refused.
        if (at < line.size() && line[at] == '"') {
            ++at;
            std::size_t first = at;
            std::string_view cell;
            bool doubled = false;
            for (;;) {
                const std::size_t quote = line.find('"', at);
                if (quote == std::string_view::npos) {
                    return false;
                }
                // Two quotes in a row stand for one and don't close the cell, so the search goes
                // on behind the pair.
                if (quote + 1 < line.size() && line[quote + 1] == '"') {
                    doubled = true;
                    at = quote + 2;
                    continue;
                }
                // Still the raw text between the outer quotes, pairs included: for "a""b" it is
                // a""b, which the doubled branch below turns into a"b.
                cell = line.substr(first, quote - first);
                at = quote + 1;
                break;
            }
            if (doubled) {
                // A new string is added only when this line has more such cells than any before
                // it. The deque keeps earlier strings in place as it grows, so views already in
                // cells stay valid.
                if (quoted_count == unquoted.size()) {
                    unquoted.emplace_back();
                }
                std::string &text = unquoted[quoted_count++];
                text.clear();
                for (std::size_t i = 0; i < cell.size(); ++i) {
                    text.push_back(cell[i]);
                    if (cell[i] == '"') {
                        // The first quote of a pair has just been copied; this skips the second.
                        ++i;
                    }
                }
                cell = text;
            }
            cells.push_back(cell);
            if (at == line.size()) {
                return true;
            }
            // After the closing quote only a comma or the end of the line may follow, so "a"b is
            // refused.
            if (line[at] != ',') {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t comma = line.find(',', at);
        // When the line ends in a comma, at equals its size and this yields a last, empty cell: a,
        // has two cells, and an empty line has one.
        const std::string_view cell =
            line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (cell.find('"') != std::string_view::npos) {
            return false;
        }
        cells.push_back(cell);
        if (comma == std::string_view::npos) {
            return true;
        }
        at = comma + 1;
    }
}

// Whether a text holds a character that ends a line for str.splitlines other
// than \n and \r\n (a lone \r, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029),
// or a NUL, which the csv module refuses.
bool has_other_line_break(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes are compared unsigned so that the lead bytes 0xc2 and 0xe2 below match their
        // cases. The text is searched as UTF-8, where U+0085 is c2 85 and U+2028 is e2 80 a8.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\0':
            case '\v':
            case '\f':
            case 0x1c:
            case 0x1d:
            case 0x1e:
                return true;
            case '\r':
                // A \r is accepted only directly before \n, because the readers split at \n and
                // then drop one \r from the end of the line.
                if (i + 1 >= text.size() || text[i + 1] != '\n') {
                    return true;
                }
                break;
            case 0xc2:
                if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
                    return true;
                }
                break;
            case 0xe2:
                if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                    (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                     static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return false;
}

// The csv module's limit on the length of a cell.
constexpr std::size_t longest_csv_line = 131072;

// --- KVN ------------------------------------------------------------------------

bool is_upper_or_digit(char c) {
    // The underscore is accepted too, since keywords and block names contain it.
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}

// A line that starts or stops a block: [A-Z][A-Z0-9_]*_(START|STOP), with
// white space around it.
bool is_block_line(std::string_view stripped) {
    if (stripped.empty() || !(stripped[0] >= 'A' && stripped[0] <= 'Z') ||
        !std::all_of(stripped.begin(), stripped.end(), is_upper_or_digit)) {
        return false;
    }
    const auto ends_with = [&](std::string_view end) {
        return stripped.size() > end.size() + 1 &&
               stripped.substr(stripped.size() - end.size()) == end;
    };
    return ends_with("_START") || ends_with("_STOP");
}

// Keywords whose values are text: a bracket in them is part of the text.
bool is_text_keyword(std::string_view keyword) {
    return keyword == "OBJECT_NAME" || keyword == "OBJECT_ID" || keyword == "ORIGINATOR" ||
           keyword == "MESSAGE_ID" || keyword == "COMMENT" || keyword == "EPOCH" ||
           keyword == "CREATION_DATE";
}

// A value and the unit in brackets after it: the unit is what stands between
// the first '[' after the last inner ']' and the closing ']'.
bool split_unit(std::string_view value, std::string_view &number, std::string_view &unit) {
    // Without a closing bracket at the very end there is no unit, and number and unit are left as
    // they were.
    if (value.empty() || value.back() != ']') {
        return false;
    }
    const std::string_view inner = value.substr(0, value.size() - 1);
    const std::size_t last_close = inner.rfind(']');
    const std::size_t from = last_close == std::string_view::npos ? 0 : last_close + 1;
    // Starting behind the last inner ']' makes 1 [a] [b] split into the number 1 [a] and the unit
    // b, not at the first bracket.
    const std::size_t open = inner.find('[', from);
    if (open == std::string_view::npos) {
        return false;
    }
    unit = inner.substr(open + 1);
    // White space before the bracket stays in number: 15.5 [rev/day] gives 15.5 with a trailing
    // space, which read_kvn trims.
    number = value.substr(0, open);
    return true;
}

}  // namespace

bool read_json(std::string_view text, const LeapSecondDays &leap_second_days,
               std::vector<ElementSet> &sets) {
    sets.clear();
    // A guess at the bytes per set, which affects only how often the vector has to grow.
    sets.reserve(text.size() / 256);
    JsonScanner scanner(text);
    // Declared outside one_set so that the strings keep their capacity between sets and the
    // decoded values outlive json_object until build_set has read them.
    std::array<std::string, key_count> storage;
    std::vector<std::string> other_keys;
    RawFields fields;
    const auto one_set = [&]() {
        if (!json_object(scanner, storage, other_keys, fields)) {
            return false;
        }
        // The set is appended before it is checked, so after a false return sets may end in a
        // half-built one; its content counts only when the reader returns true.
        ElementSet &set = sets.emplace_back();
        return build_set(fields, leap_second_days, false, set);
    };
    scanner.skip_space();
    if (scanner.peek() == '{') {
        if (!one_set()) {
            return false;
        }
    } else if (scanner.take('[')) {
        scanner.skip_space();
        // An empty array is accepted and gives no sets.
        if (!scanner.take(']')) {
            for (;;) {
                scanner.skip_space();
                // After a comma another object must follow, so a trailing comma in the array is
                // refused as well.
                if (scanner.peek() != '{' || !one_set()) {
                    return false;
                }
                scanner.skip_space();
                if (scanner.take(']')) {
                    break;
                }
                if (!scanner.take(',')) {
                    return false;
                }
            }
        }
    } else {
        return false;
    }
    scanner.skip_space();
    // Anything but white space behind the one object or array makes the whole text refused.
    return scanner.at_end();
}

bool read_csv(std::string_view text, const LeapSecondDays &leap_second_days,
              std::vector<ElementSet> &sets) {
    sets.clear();
    // The header line accounts for one line, so the count of line breaks is at least the number of
    // sets, even when the last row has no break after it.
    sets.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    // Must come before the loop, which knows no line end but \n: any other break would leave two
    // lines of the full reader joined in one here.
    if (has_other_line_break(text)) {
        return false;
    }
    std::vector<std::string_view> cells;
    std::deque<std::string> unquoted;  // stable: cells are views into it
    std::vector<Key> columns;
    std::size_t at = 0;
    bool header = true;
    RawFields fields;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        // For a last line without a break this is one past the size, which ends the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // No cell can be longer than its line, so bounding the line keeps every cell within the
        // limit. A quoted cell that runs over a line break arrives here still open and is refused
        // by csv_cells.
        if (line.size() > longest_csv_line || !csv_cells(line, cells, unquoted)) {
            return false;
        }
        if (header) {
            // The names, stripped; an empty one or one given twice is the
            // full reader's.
            std::vector<std::string_view> names;
            for (const std::string_view cell : cells) {
                std::string_view name;
                if (!strip(cell, name) || name.empty() ||
                    std::find(names.begin(), names.end(), name) != names.end()) {
                    return false;
                }
                names.push_back(name);
                // Unknown names are kept as well, so that the index of a cell in a row is also the
                // index of its column.
                columns.push_back(key_of(name));
            }
            header = false;
            continue;
        }
        // A row of blank cells, such as an empty line or ,, alone, is skipped before its cells are
        // counted, so it needn't match the header. Cells of unknown columns go through strip here
        // too, and a failure in any of them refuses the text.
        bool empty = true;
        for (const std::string_view cell : cells) {
            std::string_view stripped;
            if (!strip(cell, stripped)) {
                return false;
            }
            empty = empty && stripped.empty();
        }
        if (empty) {
            continue;
        }
        if (cells.size() != columns.size()) {
            return false;
        }
        fields = RawFields{};
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::string_view stripped;
            // A blank cell leaves its field not given. Stripping only decides that: the cell is
            // stored as written.
            if (columns[i] != unknown_key && strip(cells[i], stripped) && !stripped.empty()) {
                fields[columns[i]] = RawValue{true, false, cells[i], false, {}};
            }
        }
        // fields holds views into the line and into unquoted, so the set has to be built before
        // the next csv_cells call.
        if (!build_set(fields, leap_second_days, false, sets.emplace_back())) {
            return false;
        }
    }
    return true;
}

bool read_kvn(std::string_view text, const LeapSecondDays &leap_second_days,
              std::vector<ElementSet> &sets) {
    sets.clear();
    if (has_other_line_break(text)) {
        return false;
    }
    RawFields fields;
    bool in_message = false;
    bool gm_seen = false;
    const auto finish = [&]() {
        // Builds the set of the message read so far. Before the first message there is nothing to
        // build, and that counts as success.
        return !in_message || build_set(fields, leap_second_days, true, sets.emplace_back());
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        std::string_view stripped;
        if (!strip(line, stripped)) {
            return false;
        }
        // These lines are passed over before '=' is looked for, so an equals sign within a comment
        // is not taken for a keyword's.
        if (stripped.empty() || stripped.substr(0, 7) == "COMMENT" || is_block_line(stripped)) {
            continue;
        }
        // KEYWORD = value, white space around each: the keyword ASCII.
        const std::size_t equals = stripped.find('=');
        if (equals == std::string_view::npos) {
            return false;
        }
        // The first '=' divides the line, so a value may contain more of them. The space before
        // the keyword went with strip; only the space behind it is left to trim.
        std::string_view keyword = stripped.substr(0, equals);
        while (!keyword.empty() && is_ascii_space(static_cast<unsigned char>(keyword.back()))) {
            keyword.remove_suffix(1);
        }
        if (keyword.empty() ||
            !((keyword[0] >= 'A' && keyword[0] <= 'Z') ||
              (keyword[0] >= 'a' && keyword[0] <= 'z')) ||
            !std::all_of(keyword.begin(), keyword.end(),
                         [](char c) { return is_upper_or_digit(c) || (c >= 'a' && c <= 'z'); })) {
            return false;
        }
        std::string_view value;
        if (!strip(stripped.substr(equals + 1), value)) {
            return false;
        }
        // Each version line closes the message before it and opens the next, which is how one text
        // holds several sets. Everything kept per message is reset here.
        if (keyword == "CCSDS_OMM_VERS") {
            if (!finish()) {
                return false;
            }
            fields = RawFields{};
            in_message = true;
            gm_seen = false;
            continue;
        }
        // A keyword ahead of the first version line belongs to no message.
        if (!in_message) {
            return false;
        }
        RawValue raw{true, false, value, false, {}};
        // Text values keep their brackets: an OBJECT_NAME of ABC [X] must not lose [X] as a unit.
        if (!is_text_keyword(keyword)) {
            std::string_view number;
            std::string_view unit;
            if (split_unit(value, number, unit)) {
                while (!number.empty() &&
                       is_ascii_space(static_cast<unsigned char>(number.back()))) {
                    number.remove_suffix(1);
                }
                if (!is_ascii(number)) {
                    return false;  // white space before the bracket may not be ASCII
                }
                raw.text = number;
                raw.has_unit = true;
                raw.unit = unit;
            }
        }
        // GM leaves no entry in fields, so a second one in the same message is caught by its own
        // flag. A unit may be absent, but if given it must match.
        if (keyword == "GM") {
            if (gm_seen || (raw.has_unit && !is_unit(raw.unit, "km**3/s**2"))) {
                return false;
            }
            gm_seen = true;
            continue;
        }
        const Key key = key_of(keyword);
        if (key != unknown_key) {
            // fields is cleared at each version line, so the same keyword in the next message is
            // no repetition. Unknown keywords pass without such a check.
            if (fields[key].given) {
                return false;  // given twice in the message
            }
            fields[key] = raw;
        }
    }
    // No version line follows the last message, so it is built here. A text of blank lines,
    // comments and block lines alone succeeds with no sets.
    return finish();
}

}  // namespace vantorel::omm_text
