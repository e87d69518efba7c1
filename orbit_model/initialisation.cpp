// Initialisation of a satellite record from the mean elements of one element
// set: the double instantiation of initialisation_formulas.hpp, the
// catalogue number and status fields, the sidereal angle at epoch, and the
// one propagation to the epoch.
#include <cmath>
#include <cstddef>

#include "initialisation_formulas.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// Longest catalogue number text; catalog_number holds it and a terminator.
constexpr std::size_t catalog_number_length = 5;

// Copies the catalogue number text, cut to 5 characters. The copy runs
// character by character, so `text` may be the record's own field.
void copy_catalog_number(const char *text, char (&destination)[catalog_number_length + 1]) {
    std::size_t length = 0;
    while (length < catalog_number_length && text[length] != '\0') {
        destination[length] = text[length];
        ++length;
    }
    destination[length] = '\0';
}

}  // namespace

double greenwich_sidereal_angle(double jd) {
    // Julian centuries of UT1 from JD 2451545.0.
    const double centuries = (jd - 2451545.0) / 36525.0;
    // Sidereal time in seconds of time; 3164400184.812866 s per century is
    // the rate term with the hours per century turned into seconds.
    const double seconds_of_time =
        ((0.093104 * centuries * centuries - 6.2e-6 * centuries * centuries * centuries) +
         3164400184.812866 * centuries) +
        67310.54841;
    // 240 seconds of time per degree.
    double angle = std::fmod(seconds_of_time * radians_per_degree / 240.0, two_pi);
    if (angle < 0.0) {
        angle = angle + two_pi;
    }
    return angle;
}

bool init_orbit(const char *catalog_text, double epoch, double bstar, double ndot, double nddot,
                double eccentricity, double arg_perigee, double inclination, double mean_anomaly,
                double mean_motion, double raan, SatelliteRecord &record) {
    record.error_code = 0;
    record.operation_mode = 'i';
    copy_catalog_number(catalog_text, record.catalog_number);
    const EpochElements<double> elements{bstar,        ndot,        nddot,
                                         eccentricity, arg_perigee, inclination,
                                         mean_anomaly, mean_motion, raan};
    lanes::initialise_coefficients(elements, epoch, record);

    // One propagation to the epoch fills the state of the latest propagation
    // and leaves its outcome in error_code.
    double position[3] = {0.0, 0.0, 0.0};
    double velocity[3] = {0.0, 0.0, 0.0};
    propagate_orbit(record, 0.0, position, velocity);

    record.init_flag = 'n';
    return true;
}

bool init_orbit_from_record(SatelliteRecord &record) {
    return init_orbit(
        record.catalog_number, (record.jd_epoch_frac + record.jd_epoch) - jd_epoch_origin,
        record.bstar, record.ndot, record.nddot, record.eccentricity, record.arg_perigee,
        record.inclination, record.mean_anomaly, record.mean_motion, record.raan, record);
}

}  // namespace orbit_model
