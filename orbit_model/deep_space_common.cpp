// Lunar and solar terms shared by the deep-space model: the double
// instantiation of deep_space_init_formulas.hpp.
#include "deep_space_init_formulas.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

void deep_space_common(double epoch, double eccentricity, double arg_perigee, double time_offset,
                       double inclination, double raan, double mean_motion, LunarSolarTerms &terms,
                       SatelliteRecord &record) {
    lanes::deep_space_common_terms(epoch, eccentricity, arg_perigee, time_offset, inclination, raan,
                                   mean_motion, terms, record);
}

}  // namespace orbit_model
