// Propagation of an initialised satellite record to a time since its epoch:
// secular gravity and drag, the deep-space lunar-solar and resonance terms,
// the long-period terms, Kepler's equation, the short-period terms and the
// position and velocity in the true-equator mean-equinox frame.
#include <cmath>

#include "angle_reduction.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// Smallest eccentricity the model works with, and the lowest mean
// eccentricity it accepts (slightly negative values come from drag).
constexpr double min_eccentricity = 1.0e-6;
constexpr double lowest_accepted_eccentricity = -0.001;

// Kepler's equation: tolerance on the Newton correction, largest correction
// per pass, and the number of passes.
constexpr double kepler_tolerance = 1.0e-12;
constexpr double kepler_max_correction = 0.95;
constexpr int kepler_max_passes = 10;

}  // namespace

bool propagate_orbit(SatelliteRecord &record, double t, double position[3], double velocity[3]) {
    // A time that is not finite, or so far out that the resonance
    // integration would take over a million steps, gives no state.
    if (!std::isfinite(t) || std::fabs(t) > max_propagation_minutes) {
        record.error_code = error_time_out_of_range;
        return false;
    }

    // Earth radii per canonical time unit to km/s.
    const double velocity_unit = (record.earth_radius_km * record.ke) / 60.0;

    record.error_code = error_none;
    record.t_since = t;

    // Secular gravity and drag.
    const double mean_anomaly_df = record.mean_anomaly + record.m_rate * t;
    const double arg_perigee_df = record.arg_perigee + record.argp_rate * t;
    const double raan_df = record.raan + record.raan_rate * t;
    const double t2 = t * t;
    double raan = raan_df + record.raan_drag_coef * t2;
    double drag_a_factor = 1.0 - record.drag_c1 * t;
    double drag_e_term = record.bstar * record.drag_c4 * t;
    double drag_l_term = record.t2_coef * t2;
    double mean_anomaly = mean_anomaly_df;
    double arg_perigee = arg_perigee_df;

    if (record.simple_drag != 1) {
        const double delta_argp = record.argp_drag_coef * t;
        const double q = 1.0 + record.eta * std::cos(mean_anomaly_df);
        const double delta_m = record.m_drag_coef * (q * q * q - record.delta_m0);
        const double shift = delta_argp + delta_m;
        mean_anomaly = mean_anomaly_df + shift;
        arg_perigee = arg_perigee_df - shift;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        drag_a_factor =
            drag_a_factor - record.drag_d2 * t2 - record.drag_d3 * t3 - record.drag_d4 * t4;
        drag_e_term =
            drag_e_term + record.bstar * record.drag_c5 * (std::sin(mean_anomaly) - record.sin_m0);
        drag_l_term =
            (drag_l_term + record.t3_coef * t3) + t4 * (record.t4_coef + t * record.t5_coef);
    }

    double mean_motion = record.mean_motion_brouwer;
    double eccentricity = record.eccentricity;
    double inclination = record.inclination;

    if (record.model_kind == 'd') {
        MeanElements secular{eccentricity, arg_perigee, inclination,
                             mean_anomaly, mean_motion, raan};
        deep_space_secular(record.resonance, record.res_d2201, record.res_d2211, record.res_d3210,
                           record.res_d3222, record.res_d4410, record.res_d4422, record.res_d5220,
                           record.res_d5232, record.res_d5421, record.res_d5433, record.ds_e_rate,
                           record.res_del1, record.res_del2, record.res_del3, record.ds_i_rate,
                           record.ds_m_rate, record.ds_raan_rate, record.ds_argp_rate,
                           record.arg_perigee, record.argp_rate, t, t, record.gmst_epoch,
                           record.res_xfact, record.res_lambda0, record.mean_motion_brouwer,
                           record.res_time, record.res_lambda, record.res_n, secular);
        eccentricity = secular.eccentricity;
        arg_perigee = secular.arg_perigee;
        inclination = secular.inclination;
        mean_anomaly = secular.mean_anomaly;
        raan = secular.raan;
        mean_motion = secular.mean_motion;
    }

    if (mean_motion <= 0.0) {
        record.error_code = error_mean_motion;
        return false;
    }

    // Semi-major axis and mean motion with drag.
    // Out of resonance the mean motion is still the epoch's, and so is the
    // 2/3 power that init_orbit kept.
    const double axis_before_drag = record.resonance == 0
                                        ? record.axis_before_drag
                                        : std::pow(record.ke / mean_motion, two_thirds);
    const double semi_major_axis = axis_before_drag * drag_a_factor * drag_a_factor;
    mean_motion = record.ke / std::pow(semi_major_axis, 1.5);
    eccentricity = eccentricity - drag_e_term;

    if (eccentricity >= 1.0 || eccentricity < lowest_accepted_eccentricity) {
        record.error_code = error_eccentricity;
        return false;
    }
    if (eccentricity < min_eccentricity) {
        eccentricity = min_eccentricity;
    }

    double mean_longitude =
        ((record.mean_motion_brouwer * drag_l_term + mean_anomaly) + arg_perigee) + raan;

    // Reduce the angles; fmod keeps the sign, so negative values stay negative.
    raan = reduce_turns(raan);
    arg_perigee = reduce_turns(arg_perigee);
    mean_longitude = reduce_turns(mean_longitude);
    mean_anomaly = reduce_turns(mean_longitude - arg_perigee - raan);

    record.cur_semi_major_axis = semi_major_axis;
    record.cur_eccentricity = eccentricity;
    record.cur_inclination = inclination;
    record.cur_raan = raan;
    record.cur_arg_perigee = arg_perigee;
    record.cur_mean_anomaly = mean_anomaly;
    record.cur_mean_motion = mean_motion;

    // Sine and cosine of the inclination of the periodic terms: the mean
    // inclination near the Earth; for deep space, the one the lunar-solar
    // periodics perturb, taken only once they have.
    PeriodicElements perturbed{eccentricity, inclination, raan, arg_perigee, mean_anomaly};
    double sin_ip = 0.0;
    double cos_ip = 0.0;

    if (record.model_kind == 'd') {
        deep_space_periodics(
            record.lp_e3, record.lp_ee2, record.lp_pe, record.lp_pgh, record.lp_ph, record.lp_pinc,
            record.lp_pl, record.sun_se2, record.sun_se3, record.sun_sgh2, record.sun_sgh3,
            record.sun_sgh4, record.sun_sh2, record.sun_sh3, record.sun_si2, record.sun_si3,
            record.sun_sl2, record.sun_sl3, record.sun_sl4, record.t_since, record.moon_xgh2,
            record.moon_xgh3, record.moon_xgh4, record.moon_xh2, record.moon_xh3, record.moon_xi2,
            record.moon_xi3, record.moon_xl2, record.moon_xl3, record.moon_xl4, record.moon_m0,
            record.sun_m0, perturbed, record.operation_mode);
        // A negative inclination is the same orbit seen with the node turned
        // by pi.
        if (perturbed.inclination < 0.0) {
            perturbed.inclination = -perturbed.inclination;
            perturbed.raan = perturbed.raan + pi;
            perturbed.arg_perigee = perturbed.arg_perigee - pi;
        }
        if (perturbed.eccentricity < 0.0 || perturbed.eccentricity > 1.0) {
            record.error_code = error_perturbed_eccentricity;
            return false;
        }
        sin_ip = std::sin(perturbed.inclination);
        cos_ip = std::cos(perturbed.inclination);
        record.lp_ay_coef = (record.j3_over_j2 * -0.5) * sin_ip;
        const double lp_l_numerator = (record.j3_over_j2 * -0.25) * sin_ip * (5.0 * cos_ip + 3.0);
        const double one_plus_cos_ip = 1.0 + cos_ip;
        if (std::fabs(one_plus_cos_ip) > min_one_plus_cos_i) {
            record.lp_l_coef = lp_l_numerator / one_plus_cos_ip;
        } else {
            record.lp_l_coef = lp_l_numerator / min_one_plus_cos_i;
        }
    } else {
        sin_ip = record.sin_inclination;
        cos_ip = record.cos_inclination;
    }

    const double ep = perturbed.eccentricity;
    const double ip = perturbed.inclination;
    const double raan_p = perturbed.raan;
    const double arg_perigee_p = perturbed.arg_perigee;
    const double mean_anomaly_p = perturbed.mean_anomaly;

    // Long-period terms.
    const double axn = ep * std::cos(arg_perigee_p);
    const double w = 1.0 / ((1.0 - ep * ep) * semi_major_axis);
    const double ayn = ep * std::sin(arg_perigee_p) + w * record.lp_ay_coef;
    const double xl = ((mean_anomaly_p + arg_perigee_p) + raan_p) + (w * record.lp_l_coef) * axn;
    const double psi = reduce_turns(xl - raan_p);

    // Kepler's equation for E (eccentric anomaly plus argument of perigee) by
    // Newton steps, each correction clamped to 0.95 rad. The terms below use
    // the sine and cosine of the last pass, taken before its correction.
    double eo1 = psi;
    double sin_eo1 = 0.0;
    double cos_eo1 = 0.0;
    double correction = 9999.9;
    int pass = 1;
    while (std::fabs(correction) >= kepler_tolerance && pass <= kepler_max_passes) {
        sin_eo1 = std::sin(eo1);
        cos_eo1 = std::cos(eo1);
        correction =
            (psi - ayn * cos_eo1 + axn * sin_eo1 - eo1) / (1.0 - cos_eo1 * axn - sin_eo1 * ayn);
        if (std::fabs(correction) >= kepler_max_correction) {
            correction = correction > 0.0 ? kepler_max_correction : -kepler_max_correction;
        }
        eo1 = eo1 + correction;
        pass = pass + 1;
    }

    // Preliminary quantities of the short-period terms.
    const double ecose = axn * cos_eo1 + ayn * sin_eo1;
    const double esine = axn * sin_eo1 - ayn * cos_eo1;
    const double el2 = axn * axn + ayn * ayn;
    const double semi_latus_rectum = semi_major_axis * (1.0 - el2);
    if (semi_latus_rectum < 0.0) {
        record.error_code = error_semi_latus_rectum;
        return false;
    }
    const double rl = semi_major_axis * (1.0 - ecose);
    const double radial_rate = std::sqrt(semi_major_axis) * esine / rl;
    const double transverse_rate = std::sqrt(semi_latus_rectum) / rl;
    const double beta = std::sqrt(1.0 - el2);
    const double h = esine / (1.0 + beta);
    const double sin_u = (semi_major_axis / rl) * (sin_eo1 - ayn - axn * h);
    const double cos_u = (semi_major_axis / rl) * (cos_eo1 - axn + ayn * h);
    const double u = std::atan2(sin_u, cos_u);
    const double sin_2u = 2.0 * cos_u * sin_u;
    const double cos_2u = 1.0 - 2.0 * sin_u * sin_u;
    const double g = 1.0 / semi_latus_rectum;
    const double k1 = (0.5 * record.j2) * g;
    const double k2 = k1 * g;

    if (record.model_kind == 'd') {
        const double cos2_ip = cos_ip * cos_ip;
        record.con_3c2m1 = 3.0 * cos2_ip - 1.0;
        record.con_1mc2 = 1.0 - cos2_ip;
        record.con_7c2m1 = 7.0 * cos2_ip - 1.0;
    }

    // Short-period terms.
    const double rk =
        rl * (1.0 - 1.5 * k2 * beta * record.con_3c2m1) + 0.5 * k1 * record.con_1mc2 * cos_2u;
    const double uk = u - 0.25 * k2 * record.con_7c2m1 * sin_2u;
    const double raan_k = raan_p + 1.5 * k2 * cos_ip * sin_2u;
    const double ik = ip + 1.5 * k2 * cos_ip * sin_ip * cos_2u;
    const double rdot_k = radial_rate - mean_motion * k1 * record.con_1mc2 * sin_2u / record.ke;
    const double rfdot_k =
        transverse_rate +
        mean_motion * k1 * (record.con_1mc2 * cos_2u + 1.5 * record.con_3c2m1) / record.ke;

    // Orientation: unit vectors along the radius and across it in the orbit plane.
    const double sin_uk = std::sin(uk);
    const double cos_uk = std::cos(uk);
    const double sin_raan_k = std::sin(raan_k);
    const double cos_raan_k = std::cos(raan_k);
    const double sin_ik = std::sin(ik);
    const double cos_ik = std::cos(ik);
    const double mx = -sin_raan_k * cos_ik;
    const double my = cos_raan_k * cos_ik;
    const double ux = mx * sin_uk + cos_raan_k * cos_uk;
    const double uy = my * sin_uk + sin_raan_k * cos_uk;
    const double uz = sin_ik * sin_uk;
    const double vx = mx * cos_uk - cos_raan_k * sin_uk;
    const double vy = my * cos_uk - sin_raan_k * sin_uk;
    const double vz = sin_ik * cos_uk;

    position[0] = (rk * ux) * record.earth_radius_km;
    position[1] = (rk * uy) * record.earth_radius_km;
    position[2] = (rk * uz) * record.earth_radius_km;
    velocity[0] = (rdot_k * ux + rfdot_k * vx) * velocity_unit;
    velocity[1] = (rdot_k * uy + rfdot_k * vy) * velocity_unit;
    velocity[2] = (rdot_k * uz + rfdot_k * vz) * velocity_unit;

    // Below one Earth radius the satellite has decayed; the state stays written.
    if (rk < 1.0) {
        record.error_code = error_decayed;
        return false;
    }
    return true;
}

}  // namespace orbit_model
