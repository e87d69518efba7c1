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
        std::memcpy(line, data + offset,
                    available < line_buffer_size ? available : line_buffer_size);
    }
    line[line_buffer_size - 1] = '\0';
}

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
