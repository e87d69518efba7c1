// Propagation of an initialised satellite record to a time since its epoch:
// the formulas of propagation_formulas.hpp for one satellite, reading the
// record's coefficients and keeping in it what a propagation leaves.
#include <cmath>

#include "orbit_model.hpp"
#include "propagation_formulas.hpp"
#include "record_terms.hpp"

namespace orbit_model {

bool propagate_orbit(SatelliteRecord &record, double t, double position[3], double velocity[3]) {
    // A time that is not finite, or so far out that the resonance
    // integration would take over a million steps, gives no state.
    if (!has_place_in_time(t)) {
        record.error_code = error_time_out_of_range;
        return false;
    }
    record.t_since = t;
    double error = 0.0;
    const bool ok = lanes::propagate_formulas(record, record, t, position, velocity, error);
    record.error_code = static_cast<int>(error);
    return ok;
}

}  // namespace orbit_model
