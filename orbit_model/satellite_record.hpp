// The satellite record of the SGP4/SDP4 orbit model and its gravity constants.
//
// One SatelliteRecord holds everything the model knows about one satellite:
// the element set read from the two TLE lines and its epoch, the coefficients
// that initialisation derives from it, the deep-space lunar-solar and
// resonance terms, the state of the most recent propagation and the gravity
// constants. It is a plain fixed-size aggregate: it owns no memory, has no
// behaviour of its own, and every operation of the model takes it by
// reference. Distinct records never interfere.
//
// Units inside the record: angles in radians, lengths in Earth radii (ER, of
// `earth_radius_km` kilometres), times in minutes, rates per minute, unless
// a field's comment says otherwise. The fields stand in the model's order.
#pragma once

#include <cstdint>

#include "exact_arithmetic.hpp"

namespace orbit_model {

struct SatelliteRecord {
    // --- Identification and status
    char catalog_number[6];   // catalogue number text, at most 5 characters
    std::int32_t epoch_year;  // two-digit epoch year of line 1, 0 to 99
    std::int32_t error_code;  // 0, or the failure of the most recent propagation
    char operation_mode;      // operation-mode letter, always 'i'
    char init_flag;           // 'y' while initialisation runs, 'n' after it
    char model_kind;          // 'n' near-Earth, 'd' deep-space (period >= 225 min)

    // --- Near-Earth coefficients
    std::int32_t simple_drag;  // 1: simplified drag (low perigee or deep space)
    double lp_ay_coef;         // long-period a_y coefficient, -0.5 (J3/J2) sin i
    double con_3c2m1;          // 3 cos^2 i - 1
    double drag_c1;            // drag coefficient C1
    double drag_c4;            // drag coefficient C4
    double drag_c5;            // drag coefficient C5
    double drag_d2;            // higher-order drag coefficient D2
    double drag_d3;            // higher-order drag coefficient D3
    double drag_d4;            // higher-order drag coefficient D4
    double delta_m0;           // (1 + eta cos M0)^3
    double eta;                // eta = a0'' e0 xi
    double argp_rate;          // secular rate of the argument of perigee, rad/min
    double argp_drag_coef;     // drag coefficient of the argument of perigee
    double sin_m0;             // sin M0
    double t_since;            // time since epoch of the latest propagation, min
    double t2_coef;            // coefficient of t^2 in the mean-longitude drag terms
    double t3_coef;            // coefficient of t^3
    double t4_coef;            // coefficient of t^4
    double t5_coef;            // coefficient of t^5
    double con_1mc2;           // 1 - cos^2 i
    double con_7c2m1;          // 7 cos^2 i - 1
    double m_rate;             // secular rate of the mean anomaly (mean motion included), rad/min
    double raan_rate;          // secular rate of the node, rad/min
    double lp_l_coef;          // long-period coefficient of the L term
    double m_drag_coef;        // drag coefficient of the mean anomaly
    double raan_drag_coef;     // drag coefficient of the node
    double axis_before_drag;   // (ke / n0'')^(2/3): semi-major axis before drag, ER
    double sin_inclination;    // sin i0, of the epoch inclination
    double cos_inclination;    // cos i0

    // --- Deep-space lunar-solar and resonance terms (all 0 for near-Earth orbits)
    std::int32_t resonance;  // 0 none, 1 one-day (synchronous), 2 half-day
    double res_d2201;        // half-day resonance coefficients (l, m, p, q)
    double res_d2211;
    double res_d3210;
    double res_d3222;
    double res_d4410;
    double res_d4422;
    double res_d5220;
    double res_d5232;
    double res_d5421;
    double res_d5433;
    double ds_e_rate;  // deep-space secular rate of the eccentricity
    double res_del1;   // one-day resonance coefficients delta1..3
    double res_del2;
    double res_del3;
    double ds_i_rate;     // deep-space secular rate of the inclination
    double ds_m_rate;     // deep-space secular rate of the mean anomaly
    double ds_raan_rate;  // deep-space secular rate of the node
    double ds_argp_rate;  // deep-space secular rate of the argument of perigee
    double lp_e3;         // lunar eccentricity coefficients
    double lp_ee2;
    double lp_pe;  // offsets subtracted from the periodic corrections; always 0
    double lp_pgh;
    double lp_ph;
    double lp_pinc;
    double lp_pl;
    double sun_se2, sun_se3;                 // solar periodic coefficients: eccentricity
    double sun_sgh2, sun_sgh3, sun_sgh4;     // perigee
    double sun_sh2, sun_sh3;                 // node
    double sun_si2, sun_si3;                 // inclination
    double sun_sl2, sun_sl3, sun_sl4;        // mean longitude
    double gmst_epoch;                       // Greenwich sidereal angle at epoch, rad, [0, 2 pi)
    double res_xfact;                        // resonance frequency term
    double moon_xgh2, moon_xgh3, moon_xgh4;  // lunar periodic coefficients: perigee
    double moon_xh2, moon_xh3;               // node
    double moon_xi2, moon_xi3;               // inclination
    double moon_xl2, moon_xl3, moon_xl4;     // mean longitude
    double res_lambda0;                      // resonance longitude at epoch
    double moon_m0;                          // lunar mean anomaly at epoch
    double sun_m0;                           // solar mean anomaly at epoch
    double res_time;    // time the resonance integrator has reached, min since epoch
    double res_lambda;  // resonance integrator state: longitude
    double res_n;       // resonance integrator state: mean motion, rad/min

    // --- Element set and epoch
    double semi_major_axis;    // from the un-Kozai mean motion, ER
    double perigee_alt;        // perigee height above the surface, ER
    double apogee_alt;         // apogee height above the surface, ER
    double epoch_days;         // epoch as day of the year with fraction (line 1)
    double jd_epoch;           // Julian date of the epoch, whole part (ends in .5)
    double jd_epoch_frac;      // fraction of a day to add to jd_epoch
    double nddot;              // second-derivative term of the mean motion, rad/min^3
    double ndot;               // first-derivative term of the mean motion, rad/min^2
    double bstar;              // drag term B*, per Earth radius
    double inclination;        // at epoch
    double raan;               // right ascension of the ascending node at epoch
    double eccentricity;       // at epoch
    double arg_perigee;        // argument of perigee at epoch
    double mean_anomaly;       // mean anomaly at epoch
    double mean_motion;        // Kozai mean motion of the TLE, rad/min
    char classification;       // classification letter of line 1
    char intl_designator[11];  // international designator, at most 10 characters
    std::int32_t ephemeris_type;
    std::int32_t element_number;  // element set number followed by the checksum digit
    std::int32_t rev_number;      // revolution number followed by the checksum digit
    double mean_motion_brouwer;   // un-Kozai (Brouwer) mean motion n0'', rad/min

    // --- State of the most recent propagation (mean elements at t_since)
    double cur_semi_major_axis;  // ER
    double cur_eccentricity;
    double cur_inclination;
    double cur_raan;
    double cur_arg_perigee;
    double cur_mean_anomaly;
    double cur_mean_motion;  // rad/min

    // --- Gravity constants (copied from wgs72_constants at initialisation)
    double minutes_per_tu;   // minutes per canonical time unit
    double mu;               // gravitational parameter, km^3/s^2
    double earth_radius_km;  // equatorial radius R, km
    double ke;               // sqrt(mu) in canonical units, ER^1.5 per minute
    double j2;
    double j3;
    double j4;
    double j3_over_j2;
};

// The WGS-72 gravity constant set, the only set the model knows.
struct GravityConstants {
    double minutes_per_tu;   // 1 / ke
    double mu;               // 398600.8 km^3/s^2
    double earth_radius_km;  // 6378.135 km
    double ke;               // 60 / sqrt(R^3 / mu) = 0.07436691613317342
    double j2;               // 0.001082616
    double j3;               // -2.53881e-6
    double j4;               // -1.65597e-6
    double j3_over_j2;       // -0.002345069720011528
};

// The WGS-72 constants.
//
// Returned:  the eight constants; ke and minutes_per_tu are computed here in
//            double precision (one square root, two divisions) from
//            R^3/mu = 650942.9922085947, so every record holds the same bits.
GravityConstants wgs72_constants();

}  // namespace orbit_model
