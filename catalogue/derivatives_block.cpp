// Propagation of a block of sets with the derivatives of the states by the
// elements: one record of values with derivatives per set, initialised from
// the set's record and carried across its instants. The engine hands a
// set's instants over in pieces, one call each, and the record lives in the
// worker thread between calls: a call for the same epoch and elements takes
// it up, any other initialises it afresh. Either way the rows are the same
// (a resonant orbit's integrator goes on from its grid point or starts
// again from the epoch on the same grid).
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "derivatives_block.hpp"
#include "element_derivatives.hpp"
#include "unit_conversions.hpp"

namespace catalogue {

namespace {

using units::metres_per_km;
constexpr std::size_t jacobian_size = 6 * orbit_model::element_count;

// What a record of values is initialised from: the epoch and the elements.
using RecordKey = std::array<double, 9>;

RecordKey key_of(const orbit_model::SatelliteRecord &record) {
    return {record.jd_epoch,     record.jd_epoch_frac, record.bstar,
            record.eccentricity, record.arg_perigee,   record.inclination,
            record.mean_anomaly, record.mean_motion,   record.raan};
}

// The worker thread's record and what it was initialised from.
struct CarriedRecord {
    RecordKey key{};
    std::unique_ptr<orbit_model::DerivativeRecord> record;
};

// The record of `set`, carried over from the thread's last call when that
// was for the same elements (bit for bit).
orbit_model::DerivativeRecord &record_for(const InitialisedSet &set) {
    thread_local CarriedRecord carried;
    const RecordKey key = key_of(set.record);
    if (!carried.record || std::memcmp(key.data(), carried.key.data(), sizeof key) != 0) {
        if (!carried.record) {
            carried.record = std::make_unique<orbit_model::DerivativeRecord>();
        }
        orbit_model::init_derivative_record(set.record, *carried.record);
        carried.key = key;
    }
    return *carried.record;
}

void write_nan(double *values, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        values[k] = std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

void propagate_block_derivatives(const InitialisedSet *sets,
                                 orbit_model::SatelliteRecord * /*working*/, std::size_t first_set,
                                 std::size_t count, std::size_t first_instant,
                                 std::size_t instant_count, const Instants &instants,
                                 const Results &results) {
    const std::size_t n = results.instants;
    const std::size_t last_instant = first_instant + instant_count;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t s = first_set + k;
        const InitialisedSet &set = sets[s];
        double *positions = results.positions + s * n * 3;
        double *velocities = results.velocities + s * n * 3;
        double *jacobians = results.jacobian + s * n * jacobian_size;
        std::uint8_t *status = results.status + s * n;
        orbit_model::DerivativeRecord *record = set.initialised ? &record_for(set) : nullptr;
        for (std::size_t i = first_instant; i < last_instant; ++i) {
            double *row_r = positions + 3 * i;
            double *row_v = velocities + 3 * i;
            double *row_j = jacobians + jacobian_size * i;
            if (!set.initialised) {
                status[i] = status_not_initialised;
                write_nan(row_r, 3);
                write_nan(row_v, 3);
                write_nan(row_j, jacobian_size);
                continue;
            }
            const double t = instants.minutes(set, s, i);
            if (!orbit_model::has_place_in_time(t)) {
                status[i] = status_time_out_of_range;
                write_nan(row_r, 3);
                write_nan(row_v, 3);
                write_nan(row_j, jacobian_size);
                continue;
            }
            double position_km[3];
            double velocity_km_s[3];
            double jacobian_km[6][orbit_model::element_count];
            const int code = orbit_model::propagate_with_derivatives(*record, t, position_km,
                                                                     velocity_km_s, jacobian_km);
            status[i] = static_cast<std::uint8_t>(code);
            // A decayed satellite keeps the state the model computed.
            if (code != orbit_model::error_none && code != orbit_model::error_decayed) {
                write_nan(row_r, 3);
                write_nan(row_v, 3);
                write_nan(row_j, jacobian_size);
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                row_r[axis] = position_km[axis] * metres_per_km;
                row_v[axis] = velocity_km_s[axis] * metres_per_km;
            }
            for (int row = 0; row < 6; ++row) {
                for (int e = 0; e < orbit_model::element_count; ++e) {
                    row_j[row * orbit_model::element_count + e] =
                        jacobian_km[row][e] * metres_per_km;
                }
            }
        }
    }
}

}  // namespace catalogue
