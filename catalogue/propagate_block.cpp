// The exact evaluation of one block of sets over a range of instants.
#include <cmath>
#include <limits>

#include "catalogue.hpp"
#include "unit_conversions.hpp"

namespace catalogue {

namespace {

// Kilometres (per second) to metres (per second).
using units::metres_per_km;

void write_state(double *row, const double km[3]) {
    row[0] = km[0] * metres_per_km;
    row[1] = km[1] * metres_per_km;
    row[2] = km[2] * metres_per_km;
}

// All three components become NaN, so a row without a usable state can't be mistaken for a
// position or velocity at the origin.
void write_nan(double *row) {
    const double not_a_number = std::numeric_limits<double>::quiet_NaN();
    row[0] = not_a_number;
    row[1] = not_a_number;
    row[2] = not_a_number;
}

// One set (index `s` of the run) over instants [first, last).
void propagate_instants(const InitialisedSet &set, std::size_t s,
                        orbit_model::SatelliteRecord &record, const Instants &instants,
                        std::size_t first, std::size_t last, double *positions, double *velocities,
                        std::uint8_t *status) {
    // `i` counts from the run's first instant, not from `first`, so the three output pointers must
    // be the set's own start, not the range's.
    for (std::size_t i = first; i < last; ++i) {
        const double t = instants.minutes(set, s, i);
        // An instant the model cannot place never reaches it.
        if (!orbit_model::has_place_in_time(t)) {
            status[i] = status_time_out_of_range;
            write_nan(positions + 3 * i);
            write_nan(velocities + 3 * i);
            continue;
        }
        double position_km[3];
        double velocity_km_s[3];
        // The record is passed on from one instant to the next and may change in the call, so its
        // error code is read straight afterwards, before another instant can replace it.
        orbit_model::propagate_orbit(record, t, position_km, velocity_km_s);
        const int code = record.error_code;
        status[i] = static_cast<std::uint8_t>(code);
        // A decayed satellite keeps the state the model computed.
        if (code == orbit_model::error_none || code == orbit_model::error_decayed) {
            write_state(positions + 3 * i, position_km);
            write_state(velocities + 3 * i, velocity_km_s);
        } else {
            write_nan(positions + 3 * i);
            write_nan(velocities + 3 * i);
        }
    }
}

}  // namespace

// Writes only the rows of the given sets and instants, so calls on separate ranges don't overlap
// in the results. Each needs its own working records.
void propagate_block(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                     std::size_t first_set, std::size_t count, std::size_t first_instant,
                     std::size_t instant_count, const Instants &instants, const Results &results) {
    // The stride between sets is the whole run's instant count; using `instant_count` would
    // misplace every set after the first.
    const std::size_t n = results.instants;
    const std::size_t last_instant = first_instant + instant_count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t s = first_set + k;
        const InitialisedSet &set = sets[s];
        // With n = 100, set 2 starts at element 600 and its instant 5 at 615; its status is at
        // 205.
        double *positions = results.positions + s * n * 3;
        double *velocities = results.velocities + s * n * 3;
        std::uint8_t *status = results.status + s * n;
        if (!set.initialised) {
            for (std::size_t i = first_instant; i < last_instant; ++i) {
                status[i] = status_not_initialised;
                write_nan(positions + 3 * i);
                write_nan(velocities + 3 * i);
            }
            continue;
        }
        // `working` is indexed within the block, `sets` within the run: with first_set = 512 and k
        // = 3, set 515 uses working[3].
        propagate_instants(set, s, working[k], instants, first_instant, last_instant, positions,
                           velocities, status);
    }
}

}  // namespace catalogue
