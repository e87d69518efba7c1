// Periodic perturbations of a deep-space orbit by the Sun and the Moon, for
// one satellite (the formulas are in deep_space_terms.hpp).
#include "orbit_model.hpp"

namespace orbit_model {

void deep_space_periodics(const LunarSolarPeriodics<double> &terms, double t,
                          PeriodicElements &elements) {
    lanes::apply_lunar_solar_periodics(terms, t, elements);
}

}  // namespace orbit_model
