// States with derivatives by the elements: the Dual<7> instantiation of the
// initialisation and propagation formulas.
#include "element_derivatives.hpp"

#include "initialisation_formulas.hpp"
#include "model_constants.hpp"
#include "propagation_formulas.hpp"

namespace orbit_model {

namespace {

// Radians per minute per revolution per day: the derivative of the model's
// mean motion by the OMM's (the conversion divides by 1440/(2 pi)).
constexpr double rad_per_min_per_rev_per_day = 1.0 / 229.1831180523293;

// An element's value seeded with the derivative by element `index`.
ElementDual seeded(double value, int index, double slope) {
    ElementDual x(value);
    x.d[index] = slope;
    return x;
}

}  // namespace

void init_derivative_record(const SatelliteRecord &record, DerivativeRecord &out) {
    const EpochElements<ElementDual> elements{
        seeded(record.bstar, 6, 1.0),
        ElementDual(record.ndot),
        ElementDual(record.nddot),
        seeded(record.eccentricity, 1, 1.0),
        seeded(record.arg_perigee, 4, radians_per_degree),
        seeded(record.inclination, 2, radians_per_degree),
        seeded(record.mean_anomaly, 5, radians_per_degree),
        seeded(record.mean_motion, 0, rad_per_min_per_rev_per_day),
        seeded(record.raan, 3, radians_per_degree),
    };
    // The epoch as init_orbit_from_record hands it to init_orbit.
    const double epoch = (record.jd_epoch_frac + record.jd_epoch) - jd_epoch_origin;
    lanes::initialise_coefficients(elements, epoch, out);
    out.init_flag = 'n';
}

int propagate_with_derivatives(DerivativeRecord &record, double t, double position[3],
                               double velocity[3], double jacobian[6][element_count]) {
    record.t_since = ElementDual(t);
    ElementDual position_d[3];
    ElementDual velocity_d[3];
    ElementDual error(0.0);
    lanes::propagate_formulas(record, record, ElementDual(t), position_d, velocity_d, error);
    for (int i = 0; i < 3; ++i) {
        position[i] = position_d[i].v;
        velocity[i] = velocity_d[i].v;
        for (int k = 0; k < element_count; ++k) {
            jacobian[i][k] = position_d[i].d[k];
            jacobian[i + 3][k] = velocity_d[i].d[k];
        }
    }
    return static_cast<int>(error.v);
}

}  // namespace orbit_model
