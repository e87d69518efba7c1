// Initialisation of a satellite record from the mean elements of one element
// set, over a number type V (double, or a Dual carrying derivatives by the
// elements) and a record type R (SatelliteRecord, or RecordValues<V>):
// un-Kozai mean motion, secular rates under J2 and J4, drag coefficients,
// long-period J3 terms, and the switch to the deep-space model for periods of
// 225 minutes or more. init_orbit (orbit_model.hpp) is the double
// instantiation. Branches follow the values: with derivatives, those of the
// branch the value takes.
#pragma once

#include <cmath>

#include "deep_space_init_formulas.hpp"
#include "lane_values.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

// The mean elements of an element set in model units (rad, rad/min; B* per
// Earth radius), as init_orbit takes them.
template <class V>
struct EpochElements {
    V bstar;
    V ndot;   // rad/min^2
    V nddot;  // rad/min^3
    V eccentricity;
    V arg_perigee;
    V inclination;
    V mean_anomaly;
    V mean_motion;  // Kozai mean motion, rad/min
    V raan;
};

namespace lanes {

namespace initialisation_detail {

constexpr double one_third = 0.3333333333333333;

// Periods from this many minutes on are propagated with the deep-space model.
constexpr double deep_space_period_minutes = 225.0;

// Eccentricities up to this value count as circular for the drag terms that
// divide by the eccentricity.
constexpr double small_eccentricity = 1.0e-4;

template <class R>
void clear_near_earth_coefficients(R &record) {
    record.simple_drag = 0;
    record.model_kind = 'n';
    record.lp_ay_coef = 0.0;
    record.con_3c2m1 = 0.0;
    record.drag_c1 = 0.0;
    record.drag_c4 = 0.0;
    record.drag_c5 = 0.0;
    record.drag_d2 = 0.0;
    record.drag_d3 = 0.0;
    record.drag_d4 = 0.0;
    record.delta_m0 = 0.0;
    record.eta = 0.0;
    record.argp_rate = 0.0;
    record.argp_drag_coef = 0.0;
    record.sin_m0 = 0.0;
    record.t_since = 0.0;
    record.t2_coef = 0.0;
    record.t3_coef = 0.0;
    record.t4_coef = 0.0;
    record.t5_coef = 0.0;
    record.con_1mc2 = 0.0;
    record.con_7c2m1 = 0.0;
    record.m_rate = 0.0;
    record.raan_rate = 0.0;
    record.lp_l_coef = 0.0;
    record.m_drag_coef = 0.0;
    record.raan_drag_coef = 0.0;
    record.axis_before_drag = 0.0;
    record.sin_inclination = 0.0;
    record.cos_inclination = 0.0;
}

template <class R>
void clear_deep_space_terms(R &record) {
    record.resonance = 0;
    record.res_d2201 = 0.0;
    record.res_d2211 = 0.0;
    record.res_d3210 = 0.0;
    record.res_d3222 = 0.0;
    record.res_d4410 = 0.0;
    record.res_d4422 = 0.0;
    record.res_d5220 = 0.0;
    record.res_d5232 = 0.0;
    record.res_d5421 = 0.0;
    record.res_d5433 = 0.0;
    record.ds_e_rate = 0.0;
    record.res_del1 = 0.0;
    record.res_del2 = 0.0;
    record.res_del3 = 0.0;
    record.ds_i_rate = 0.0;
    record.ds_m_rate = 0.0;
    record.ds_raan_rate = 0.0;
    record.ds_argp_rate = 0.0;
    record.lp_e3 = 0.0;
    record.lp_ee2 = 0.0;
    record.lp_pe = 0.0;
    record.lp_pgh = 0.0;
    record.lp_ph = 0.0;
    record.lp_pinc = 0.0;
    record.lp_pl = 0.0;
    record.sun_se2 = 0.0;
    record.sun_se3 = 0.0;
    record.sun_sgh2 = 0.0;
    record.sun_sgh3 = 0.0;
    record.sun_sgh4 = 0.0;
    record.sun_sh2 = 0.0;
    record.sun_sh3 = 0.0;
    record.sun_si2 = 0.0;
    record.sun_si3 = 0.0;
    record.sun_sl2 = 0.0;
    record.sun_sl3 = 0.0;
    record.sun_sl4 = 0.0;
    record.gmst_epoch = 0.0;
    record.res_xfact = 0.0;
    record.moon_xgh2 = 0.0;
    record.moon_xgh3 = 0.0;
    record.moon_xgh4 = 0.0;
    record.moon_xh2 = 0.0;
    record.moon_xh3 = 0.0;
    record.moon_xi2 = 0.0;
    record.moon_xi3 = 0.0;
    record.moon_xl2 = 0.0;
    record.moon_xl3 = 0.0;
    record.moon_xl4 = 0.0;
    record.res_lambda0 = 0.0;
    record.moon_m0 = 0.0;
    record.sun_m0 = 0.0;
    record.res_time = 0.0;
    record.res_lambda = 0.0;
    record.res_n = 0.0;
}

template <class R>
void store_gravity_constants(R &record) {
    const GravityConstants constants = wgs72_constants();
    record.minutes_per_tu = constants.minutes_per_tu;
    record.mu = constants.mu;
    record.earth_radius_km = constants.earth_radius_km;
    record.ke = constants.ke;
    record.j2 = constants.j2;
    record.j3 = constants.j3;
    record.j4 = constants.j4;
    record.j3_over_j2 = constants.j3_over_j2;
}

}  // namespace initialisation_detail

// Every coefficient init_orbit derives, from the elements and the epoch
// (days since JD 2433281.5); the record's element fields are set from
// `elements`. Leaves the error code, operation mode, catalogue number and the
// propagation to the epoch to the caller.
template <class V, class R>
void initialise_coefficients(const EpochElements<V> &elements, double epoch, R &record) {
    using namespace initialisation_detail;
    clear_near_earth_coefficients(record);
    clear_deep_space_terms(record);
    store_gravity_constants(record);

    record.bstar = elements.bstar;
    record.ndot = elements.ndot;
    record.nddot = elements.nddot;
    record.eccentricity = elements.eccentricity;
    record.arg_perigee = elements.arg_perigee;
    record.inclination = elements.inclination;
    record.mean_anomaly = elements.mean_anomaly;
    record.mean_motion = elements.mean_motion;
    record.raan = elements.raan;
    const V &bstar = elements.bstar;
    const V &eccentricity = elements.eccentricity;
    const V &arg_perigee = elements.arg_perigee;
    const V &inclination = elements.inclination;
    const V &mean_anomaly = elements.mean_anomaly;
    const V &mean_motion = elements.mean_motion;

    record.cur_mean_motion = 0.0;
    record.cur_mean_anomaly = 0.0;
    record.cur_raan = 0.0;
    record.cur_inclination = 0.0;
    record.cur_eccentricity = 0.0;
    record.cur_semi_major_axis = 0.0;

    const double earth_radius_km = record.earth_radius_km;
    const double ke = record.ke;
    const double j2 = record.j2;
    const double j4 = record.j4;
    const double j3_over_j2 = record.j3_over_j2;

    // Standard atmosphere of the drag model: density parameter s at 78 km
    // above the surface (ER from the centre) and q0 = ((120 - 78) km)^4 in ER.
    const double s_standard = 78.0 / earth_radius_km + 1.0;
    const double q0_height = 42.0 / earth_radius_km;
    const double q0_standard = q0_height * q0_height * q0_height * q0_height;

    record.init_flag = 'y';
    record.t_since = 0.0;

    // Epoch quantities and the un-Kozai (Brouwer) mean motion.
    const V eccentricity_sq = eccentricity * eccentricity;
    const V beta0_sq = 1.0 - eccentricity_sq;
    const V beta0 = sqrt(beta0_sq);
    const V cos_i = cos(inclination);
    const V cos_i_sq = cos_i * cos_i;
    const V a1 = pow(ke / mean_motion, two_thirds);
    const V d1 = (3.0 * cos_i_sq - 1.0) * (0.75 * j2) / (beta0_sq * beta0);
    const V delta1 = d1 / (a1 * a1);
    const V a0 =
        a1 * ((1.0 - delta1 * delta1) - delta1 * (134.0 * delta1 * delta1 / 81.0 + one_third));
    const V delta0 = d1 / (a0 * a0);
    const V mean_motion_brouwer = mean_motion / (1.0 + delta0);
    record.mean_motion_brouwer = mean_motion_brouwer;
    const V semi_major_axis_brouwer = pow(ke / mean_motion_brouwer, two_thirds);
    const V sin_i = sin(inclination);
    // Kept for the propagation, which needs the same three values at every
    // instant an orbit's mean motion stays the epoch's.
    record.axis_before_drag = semi_major_axis_brouwer;
    record.sin_inclination = sin_i;
    record.cos_inclination = cos_i;
    record.model_kind = 'n';
    const V con_1m5c2 = 1.0 - 5.0 * cos_i_sq;
    record.con_3c2m1 = -con_1m5c2 - cos_i_sq - cos_i_sq;
    const V semi_latus_rectum = semi_major_axis_brouwer * beta0_sq;
    const V semi_latus_rectum_sq = semi_latus_rectum * semi_latus_rectum;
    const V perigee_radius = semi_major_axis_brouwer * (1.0 - eccentricity);

    record.gmst_epoch = greenwich_sidereal_angle(epoch + jd_epoch_origin);

    const V semi_major_axis = pow(mean_motion_brouwer * record.minutes_per_tu, -two_thirds);
    record.semi_major_axis = semi_major_axis;
    record.apogee_alt = semi_major_axis * (1.0 + eccentricity) - 1.0;
    record.perigee_alt = semi_major_axis * (1.0 - eccentricity) - 1.0;

    // Coefficients only for element sets with a real semi-latus rectum or a
    // non-negative mean motion (NaN fails both tests); others keep the zeros.
    if (beta0_sq >= 0.0 || mean_motion_brouwer >= 0.0) {
        // Perigee under 220 km: simplified drag.
        record.simple_drag = 0;
        if (perigee_radius < 220.0 / earth_radius_km + 1.0) {
            record.simple_drag = 1;
        }

        // Perigee under 156 km: the density parameter follows the perigee,
        // but stays at 20 km for perigees under 98 km.
        const V perigee_height_km = (perigee_radius - 1.0) * earth_radius_km;
        V s_param = s_standard;
        V q0 = q0_standard;
        if (perigee_height_km < 156.0) {
            V s_height_km = perigee_height_km - 78.0;
            if (perigee_height_km < 98.0) {
                s_height_km = 20.0;
            }
            const V q0_height_low = (120.0 - s_height_km) / earth_radius_km;
            q0 = q0_height_low * q0_height_low * q0_height_low * q0_height_low;
            s_param = s_height_km / earth_radius_km + 1.0;
        }

        // Drag functions.
        const V inv_semi_latus_rectum_sq = 1.0 / semi_latus_rectum_sq;
        const V xi = 1.0 / (semi_major_axis_brouwer - s_param);
        const V eta = eccentricity * semi_major_axis_brouwer * xi;
        record.eta = eta;
        const V eta_sq = eta * eta;
        const V e_eta = eccentricity * eta;
        const V psi_sq = fabs(1.0 - eta_sq);
        const V coef = q0 * pow(xi, 4.0);
        const V coef1 = coef / pow(psi_sq, 3.5);

        const V c2 =
            coef1 * mean_motion_brouwer *
            (semi_major_axis_brouwer * (1.0 + 1.5 * eta_sq + e_eta * (4.0 + eta_sq)) +
             0.375 * j2 * xi / psi_sq * record.con_3c2m1 * (8.0 + 3.0 * eta_sq * (8.0 + eta_sq)));
        const V c1 = bstar * c2;
        record.drag_c1 = c1;
        V c3 = 0.0;
        if (eccentricity > small_eccentricity) {
            c3 = -2.0 * coef * xi * j3_over_j2 * mean_motion_brouwer * sin_i / eccentricity;
        }

        record.con_1mc2 = 1.0 - cos_i_sq;

        record.drag_c4 =
            2.0 * mean_motion_brouwer * coef1 * semi_major_axis_brouwer * beta0_sq *
            (eta * (2.0 + 0.5 * eta_sq) + eccentricity * (0.5 + 2.0 * eta_sq) -
             j2 * xi / (semi_major_axis_brouwer * psi_sq) *
                 (-3.0 * record.con_3c2m1 * (1.0 - 2.0 * e_eta + eta_sq * (1.5 - 0.5 * e_eta)) +
                  0.75 * (1.0 - cos_i_sq) * (2.0 * eta_sq - e_eta * (1.0 + eta_sq)) *
                      cos(2.0 * arg_perigee)));

        record.drag_c5 = 2.0 * coef1 * semi_major_axis_brouwer * beta0_sq *
                         (1.0 + 2.75 * (eta_sq + e_eta) + e_eta * eta_sq);

        // Secular rates of the mean anomaly, perigee and node under J2 and J4.
        const V cos_i_4 = cos_i_sq * cos_i_sq;
        const V k1 = 1.5 * j2 * inv_semi_latus_rectum_sq * mean_motion_brouwer;
        const V k2 = 0.5 * k1 * j2 * inv_semi_latus_rectum_sq;
        const V k3 = -0.46875 * j4 * inv_semi_latus_rectum_sq * inv_semi_latus_rectum_sq *
                     mean_motion_brouwer;
        record.m_rate = mean_motion_brouwer + 0.5 * k1 * beta0 * record.con_3c2m1 +
                        0.0625 * k2 * beta0 * (13.0 - 78.0 * cos_i_sq + 137.0 * cos_i_4);
        record.argp_rate = -0.5 * k1 * con_1m5c2 +
                           0.0625 * k2 * (7.0 - 114.0 * cos_i_sq + 395.0 * cos_i_4) +
                           k3 * (3.0 - 36.0 * cos_i_sq + 49.0 * cos_i_4);
        const V h1 = -k1 * cos_i;
        record.raan_rate =
            h1 + (0.5 * k2 * (4.0 - 19.0 * cos_i_sq) + 2.0 * k3 * (3.0 - 7.0 * cos_i_sq)) * cos_i;
        const V perigee_longitude_rate = record.argp_rate + record.raan_rate;

        // Drag and long-period coefficients.
        record.argp_drag_coef = bstar * c3 * cos(arg_perigee);
        record.m_drag_coef = 0.0;
        if (eccentricity > small_eccentricity) {
            record.m_drag_coef = -two_thirds * coef * bstar / e_eta;
        }
        record.raan_drag_coef = 3.5 * beta0_sq * h1 * c1;
        record.t2_coef = 1.5 * c1;
        const V l_numerator = -0.25 * j3_over_j2 * sin_i * (3.0 + 5.0 * cos_i);
        if (fabs(1.0 + cos_i) > min_one_plus_cos_i) {
            record.lp_l_coef = l_numerator / (1.0 + cos_i);
        } else {
            record.lp_l_coef = l_numerator / min_one_plus_cos_i;
        }
        record.lp_ay_coef = -0.5 * j3_over_j2 * sin_i;
        const V one_plus_eta_cos_m0 = 1.0 + eta * cos(mean_anomaly);
        record.delta_m0 = one_plus_eta_cos_m0 * one_plus_eta_cos_m0 * one_plus_eta_cos_m0;
        record.sin_m0 = sin(mean_anomaly);
        record.con_7c2m1 = 7.0 * cos_i_sq - 1.0;

        // Deep space: lunar-solar terms and resonance; drag stays simplified.
        if (two_pi / mean_motion_brouwer >= deep_space_period_minutes) {
            record.model_kind = 'd';
            record.simple_drag = 1;

            LunarSolarTermsOf<V> terms{};
            const MeanElementsOf<V> orbit{record.eccentricity,        record.arg_perigee,
                                          record.inclination,         record.mean_anomaly,
                                          record.mean_motion_brouwer, record.raan};
            deep_space_common_terms(epoch, 0.0, orbit, terms, record);

            MeanElementsOf<V> current{};
            current.eccentricity = terms.eccentricity;
            current.arg_perigee = 0.0;
            current.inclination = record.inclination;
            current.mean_anomaly = 0.0;
            current.mean_motion = terms.mean_motion;
            current.raan = 0.0;
            V mean_motion_rate = 0.0;
            const DeepSpaceEpoch<V> at_epoch{
                record.arg_perigee,         record.mean_anomaly, record.m_rate,
                record.mean_motion_brouwer, record.raan,         record.raan_rate,
                perigee_longitude_rate,     record.eccentricity, eccentricity_sq};
            deep_space_init_terms(terms, at_epoch, record.ke, record.t_since, 0.0,
                                  record.gmst_epoch, current, mean_motion_rate, record);
        }

        // Higher-order drag terms of the full drag model.
        if (record.simple_drag != 1) {
            const V c1_sq = c1 * c1;
            const V d2 = 4.0 * semi_major_axis_brouwer * xi * c1_sq;
            record.drag_d2 = d2;
            const V tau = d2 * xi * c1 / 3.0;
            const V d3 = (17.0 * semi_major_axis_brouwer + s_param) * tau;
            record.drag_d3 = d3;
            const V d4 = 0.5 * tau * semi_major_axis_brouwer * xi *
                         (221.0 * semi_major_axis_brouwer + 31.0 * s_param) * c1;
            record.drag_d4 = d4;
            record.t3_coef = d2 + 2.0 * c1_sq;
            record.t4_coef = 0.25 * (3.0 * d3 + c1 * (12.0 * d2 + 10.0 * c1_sq));
            record.t5_coef = 0.2 * (3.0 * d4 + 12.0 * c1 * d3 + 6.0 * d2 * d2 +
                                    15.0 * c1_sq * (2.0 * d2 + c1_sq));
        }
    }
}

}  // namespace lanes
}  // namespace orbit_model
