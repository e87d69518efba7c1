// Lunar and solar terms shared by the deep-space model: the double
// instantiation of deep_space_init_formulas.hpp.
#include "deep_space_init_formulas.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

void deep_space_common(double epoch, double eccentricity, double arg_perigee, double time_offset,
                       double inclination, double raan, double mean_motion, LunarSolarTerms &terms,
                       SatelliteRecord &record) {
    const MeanElements orbit{eccentricity, arg_perigee, inclination, 0.0, mean_motion, raan};
    lanes::deep_space_common_terms(epoch, time_offset, orbit, terms, record);
}

}  // namespace orbit_model
