// Fuzz target: arbitrary bytes through the orbit model as the propagator's
// driver feeds it.
//
// An input is read as
//
//   bytes   0-69   line 1 buffer (70 bytes)
//   bytes  70-139  line 2 buffer (70 bytes)
//   bytes 140-147  a time since the epoch in minutes, a double in the
//                  machine's byte order
//
// Missing bytes are zero. Each buffer is then terminated as the driver
// terminates its copies of a TLE's lines: byte 69 is NUL, whatever the input
// held there. A text seed is thus "line 1\nline 2\n" followed by 8 bytes of
// time. The record is value-initialised, as the driver declares it, and
// propagated only when parsing reports it initialised. The sanitizers are
// the oracle: any out-of-bounds access, undefined behaviour or abort is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orbit_model.hpp"

namespace {

constexpr std::size_t line_buffer_size = 70;
constexpr std::size_t time_offset = 2 * line_buffer_size;

void fill_line(const std::uint8_t *data, std::size_t size, std::size_t offset,
               char (&line)[line_buffer_size]) {
    std::memset(line, 0, sizeof line);
    if (size > offset) {
        const std::size_t available = size - offset;
        std::memcpy(line, data + offset, available < line_buffer_size ? available : line_buffer_size);
    }
    line[line_buffer_size - 1] = '\0';
}

// Open fault (fuzz/open_faults/fuzz_parse_propagate/): the date conversion
// of the epoch day turns floor(days) into an int without a range check,
// undefined for |days| >= 2^31, NaN and infinities. With FUZZ_SKIP_OPEN_FAULTS
// set (fuzz/run sets it for its runs and replays the fault without it), the
// inputs that may read such a day are skipped so that fuzzing goes past it.
// The scan reads the day from at most 12 characters, so such a day needs in
// line 1 a word or marker of a floating-point text (inf, nan, an exponent, a
// hexadecimal number) or ten digits in a row; the columns that the parser's
// repair may turn into digits count as digits. Remove this when it is fixed.
bool may_read_epoch_day_beyond_int(const char (&line1)[line_buffer_size]) {
    int digit_run = 0;
    for (std::size_t i = 0; i < line_buffer_size && line1[i] != '\0'; ++i) {
        const char character = line1[i];
        const std::size_t column = i + 1;
        if (std::strchr("eEiInNxXpP", character) != nullptr) {
            return true;
        }
        const bool may_become_digit = column == 44 || (column >= 46 && column <= 50) ||
                                      column == 52 || column == 53 || column == 63 ||
                                      column == 69;
        const bool digit = character >= '0' && character <= '9';
        digit_run = (digit || may_become_digit) ? digit_run + 1 : 0;
        if (digit_run >= 10) {
            return true;
        }
    }
    return false;
}

const bool skip_open_faults = std::getenv("FUZZ_SKIP_OPEN_FAULTS") != nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    char line1[line_buffer_size];
    char line2[line_buffer_size];
    fill_line(data, size, 0, line1);
    fill_line(data, size, line_buffer_size, line2);

    double minutes_since_epoch = 0.0;
    if (size >= time_offset + sizeof minutes_since_epoch) {
        std::memcpy(&minutes_since_epoch, data + time_offset, sizeof minutes_since_epoch);
    }

    if (skip_open_faults && may_read_epoch_day_beyond_int(line1)) {
        return 0;
    }

    orbit_model::SatelliteRecord record{};
    if (orbit_model::parse_tle_lines(line1, line2, record) !=
        orbit_model::ParseStatus::initialised) {
        return 0;
    }

    // The driver propagates one record to many instants in turn: the given
    // time, then half of it (the resonance integrator continues from its
    // stored grid point or restarts from the epoch), then the epoch itself.
    double position[3];
    double velocity[3];
    orbit_model::propagate_orbit(record, minutes_since_epoch, position, velocity);
    orbit_model::propagate_orbit(record, minutes_since_epoch * 0.5, position, velocity);
    orbit_model::propagate_orbit(record, 0.0, position, velocity);
    return 0;
}
