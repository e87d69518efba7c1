// Lunar-solar secular rates and the set-up of the geopotential resonance
// terms of a deep-space orbit: the double instantiation of
// deep_space_init_formulas.hpp.
#include "deep_space_init_formulas.hpp"
#include "orbit_model.hpp"
#include "record_terms.hpp"

namespace orbit_model {

void deep_space_init(const LunarSolarTerms &terms, double ke, double arg_perigee_epoch, double t,
                     double time_offset, double gmst, double mean_anomaly_epoch,
                     double mean_anomaly_rate, double mean_motion_epoch, double raan_epoch,
                     double raan_rate, double perigee_longitude_rate, double eccentricity_epoch,
                     double eccentricity_epoch_sq, MeanElements &current, double &mean_motion_rate,
                     SatelliteRecord &record) {
    const DeepSpaceEpoch<double> epoch{
        arg_perigee_epoch,      mean_anomaly_epoch, mean_anomaly_rate,
        mean_motion_epoch,      raan_epoch,         raan_rate,
        perigee_longitude_rate, eccentricity_epoch, eccentricity_epoch_sq};
    lanes::deep_space_init_terms(terms, epoch, ke, t, time_offset, gmst, current, mean_motion_rate,
                                 record);
}

}  // namespace orbit_model
