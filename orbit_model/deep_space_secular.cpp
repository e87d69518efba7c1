// Secular lunar-solar effects on a deep-space orbit and the numerical
// integration of the one-day and half-day resonances, for one satellite (the
// formulas are in deep_space_terms.hpp).
#include "orbit_model.hpp"

namespace orbit_model {

void deep_space_secular(const SecularRates<double> &rates, const ResonanceTerms<double> &resonance,
                        double t, double t_sidereal, ResonanceState<double> &state,
                        MeanElements &elements) {
    lanes::advance_deep_space_secular(rates, resonance, t, t_sidereal, state, elements);
}

}  // namespace orbit_model
