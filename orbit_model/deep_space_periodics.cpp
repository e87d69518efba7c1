// Periodic perturbations of a deep-space orbit by the Sun and the Moon.
#include <cmath>

#include "angle_reduction.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// Twice the eccentricities of the Sun's apparent orbit (0.01675) and of the
// Moon's orbit (0.0549): the equation of centre to first order.
constexpr double sun_two_e = 0.0335;
constexpr double moon_two_e = 0.1098;

// Below this perturbed inclination (rad) the node and perigee are corrected
// through the orbit normal, which stays regular near the equator.
constexpr double direct_form_min_inclination = 0.2;

}  // namespace

void deep_space_periodics(double lp_e3, double lp_ee2, double lp_pe, double lp_pgh, double lp_ph,
                          double lp_pinc, double lp_pl, double sun_se2, double sun_se3,
                          double sun_sgh2, double sun_sgh3, double sun_sgh4, double sun_sh2,
                          double sun_sh3, double sun_si2, double sun_si3, double sun_sl2,
                          double sun_sl3, double sun_sl4, double t, double moon_xgh2,
                          double moon_xgh3, double moon_xgh4, double moon_xh2, double moon_xh3,
                          double moon_xi2, double moon_xi3, double moon_xl2, double moon_xl3,
                          double moon_xl4, double moon_m0, double sun_m0,
                          PeriodicElements &elements, char operation_mode) {
    // Only the improved mode exists; the letter does not select anything.
    (void)operation_mode;

    // Solar terms: true anomaly of the Sun to first order in its eccentricity.
    const double sun_m = sun_m0 + sun_mean_motion * t;
    const double sun_f = sun_m + sun_two_e * std::sin(sun_m);
    const double sun_sin_f = std::sin(sun_f);
    const double sun_cos_f = std::cos(sun_f);
    const double sun_f2 = 0.5 * sun_sin_f * sun_sin_f - 0.25;
    const double sun_f3 = -0.5 * sun_sin_f * sun_cos_f;
    const double sun_e = sun_se2 * sun_f2 + sun_se3 * sun_f3;
    const double sun_i = sun_si2 * sun_f2 + sun_si3 * sun_f3;
    const double sun_l = sun_sl2 * sun_f2 + sun_sl3 * sun_f3 + sun_sl4 * sun_sin_f;
    const double sun_gh = sun_sgh2 * sun_f2 + sun_sgh3 * sun_f3 + sun_sgh4 * sun_sin_f;
    const double sun_h = sun_sh2 * sun_f2 + sun_sh3 * sun_f3;

    // Lunar terms, the same way.
    const double moon_m = moon_m0 + moon_mean_motion * t;
    const double moon_f = moon_m + moon_two_e * std::sin(moon_m);
    const double moon_sin_f = std::sin(moon_f);
    const double moon_cos_f = std::cos(moon_f);
    const double moon_f2 = 0.5 * moon_sin_f * moon_sin_f - 0.25;
    const double moon_f3 = -0.5 * moon_sin_f * moon_cos_f;
    const double moon_e = lp_ee2 * moon_f2 + lp_e3 * moon_f3;
    const double moon_i = moon_xi2 * moon_f2 + moon_xi3 * moon_f3;
    const double moon_l = moon_xl2 * moon_f2 + moon_xl3 * moon_f3 + moon_xl4 * moon_sin_f;
    const double moon_gh = moon_xgh2 * moon_f2 + moon_xgh3 * moon_f3 + moon_xgh4 * moon_sin_f;
    const double moon_h = moon_xh2 * moon_f2 + moon_xh3 * moon_f3;

    // Periodic sums.
    const double pert_e = (sun_e + moon_e) - lp_pe;
    const double pert_i = (sun_i + moon_i) - lp_pinc;
    const double pert_l = (sun_l + moon_l) - lp_pl;
    double pert_gh = (sun_gh + moon_gh) - lp_pgh;
    double pert_h = (sun_h + moon_h) - lp_ph;

    elements.inclination = elements.inclination + pert_i;
    elements.eccentricity = elements.eccentricity + pert_e;
    const double sin_i = std::sin(elements.inclination);
    const double cos_i = std::cos(elements.inclination);

    if (elements.inclination >= direct_form_min_inclination) {
        // Direct form: the node term is divided by sin i, and the perigee
        // term loses the node's share.
        pert_h = pert_h / sin_i;
        pert_gh = pert_gh - cos_i * pert_h;
        elements.arg_perigee = elements.arg_perigee + pert_gh;
        elements.raan = elements.raan + pert_h;
        elements.mean_anomaly = elements.mean_anomaly + pert_l;
    } else {
        // Modified form: correct the components (alpha, beta) of the orbit
        // normal, take the new node from them and the argument of perigee
        // from the perturbed mean longitude.
        const double sin_node = std::sin(elements.raan);
        const double cos_node = std::cos(elements.raan);
        const double alpha = sin_i * sin_node + (pert_h * cos_node + pert_i * cos_i * sin_node);
        const double beta = sin_i * cos_node + (-pert_h * sin_node + pert_i * cos_i * cos_node);
        elements.raan = reduce_turns(elements.raan);
        const double mean_longitude =
            (elements.mean_anomaly + elements.arg_perigee + cos_i * elements.raan) +
            (pert_l + pert_gh - pert_i * elements.raan * sin_i);
        const double old_node = elements.raan;
        elements.raan = std::atan2(alpha, beta);
        // Keep the new node on the branch of the old one.
        if (std::fabs(old_node - elements.raan) > pi) {
            if (elements.raan < old_node) {
                elements.raan = elements.raan + two_pi;
            } else {
                elements.raan = elements.raan - two_pi;
            }
        }
        elements.mean_anomaly = elements.mean_anomaly + pert_l;
        elements.arg_perigee = mean_longitude - elements.mean_anomaly - cos_i * elements.raan;
    }
}

}  // namespace orbit_model
