// Secular lunar-solar effects on a deep-space orbit and the numerical
// integration of the one-day and half-day resonances.
#include <cmath>

#include "angle_reduction.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

// Phases of the one-day resonance terms.
constexpr double q1_phase = 0.13130908;
constexpr double q2_phase = 2.8843198;
constexpr double q3_phase = 0.37448087;

// Phases of the half-day resonance terms, by (l, m) of the harmonic.
constexpr double g22_phase = 5.7686396;
constexpr double g32_phase = 0.95240898;
constexpr double g44_phase = 1.8014998;
constexpr double g52_phase = 1.050833;
constexpr double g54_phase = 4.4108898;

// Integration step, minutes, and half its square.
constexpr double step_minutes = 720.0;
constexpr double half_step_squared = 259200.0;

}  // namespace

void deep_space_secular(int resonance, double res_d2201, double res_d2211, double res_d3210,
                        double res_d3222, double res_d4410, double res_d4422, double res_d5220,
                        double res_d5232, double res_d5421, double res_d5433, double ds_e_rate,
                        double res_del1, double res_del2, double res_del3, double ds_i_rate,
                        double ds_m_rate, double ds_raan_rate, double ds_argp_rate,
                        double arg_perigee0, double argp_rate, double t, double t_sidereal,
                        double gmst_epoch, double res_xfact, double res_lambda0,
                        double mean_motion_brouwer, double &res_time, double &res_lambda,
                        double &res_n, MeanElements &elements) {
    // Secular lunar-solar rates; no angle is reduced here.
    elements.eccentricity = elements.eccentricity + ds_e_rate * t;
    elements.inclination = elements.inclination + ds_i_rate * t;
    elements.arg_perigee = elements.arg_perigee + ds_argp_rate * t;
    elements.raan = elements.raan + ds_raan_rate * t;
    elements.mean_anomaly = elements.mean_anomaly + ds_m_rate * t;

    if (resonance == 0) {
        return;
    }

    // The sidereal angle serves only the resonance terms, so an orbit out of
    // resonance does not pay for it.
    const double sidereal_angle = reduce_turns(t_sidereal * earth_rotation_rate + gmst_epoch);

    // The stored grid point serves only when t lies beyond it on the same
    // side of the epoch; otherwise integrate again from the epoch. The grid
    // is the same either way, so the results are too.
    if (res_time == 0.0 || res_time * t <= 0.0 || std::fabs(res_time) > std::fabs(t)) {
        res_time = 0.0;
        res_n = mean_motion_brouwer;
        res_lambda = res_lambda0;
    }
    const double step = t > 0.0 ? step_minutes : -step_minutes;

    double n_dot = 0.0;       // rate of the integrated mean motion, rad/min^2
    double lambda_dot = 0.0;  // rate of the integrated longitude, rad/min
    double n_ddot = 0.0;      // rate of n_dot, rad/min^3
    double remainder = 0.0;   // t less the last grid point, |remainder| < 720 min
    for (;;) {
        if (resonance == 1) {
            const double arg1 = res_lambda - q1_phase;
            const double arg2 = 2.0 * (res_lambda - q2_phase);
            const double arg3 = 3.0 * (res_lambda - q3_phase);
            const double sin1 = std::sin(arg1);
            const double cos1 = std::cos(arg1);
            const double sin2 = std::sin(arg2);
            const double cos2 = std::cos(arg2);
            const double sin3 = std::sin(arg3);
            const double cos3 = std::cos(arg3);
            n_dot = res_del1 * sin1 + res_del2 * sin2 + res_del3 * sin3;
            lambda_dot = res_n + res_xfact;
            n_ddot = (res_del1 * cos1 + 2.0 * res_del2 * cos2 + 3.0 * res_del3 * cos3) * lambda_dot;
        } else {
            // Argument of perigee at the grid point, from its secular rate.
            const double argp = arg_perigee0 + argp_rate * res_time;
            const double arg2201 = 2.0 * argp + res_lambda - g22_phase;
            const double arg2211 = res_lambda - g22_phase;
            const double arg3210 = argp + res_lambda - g32_phase;
            const double arg3222 = -argp + res_lambda - g32_phase;
            const double arg4410 = 2.0 * argp + 2.0 * res_lambda - g44_phase;
            const double arg4422 = 2.0 * res_lambda - g44_phase;
            const double arg5220 = argp + res_lambda - g52_phase;
            const double arg5232 = -argp + res_lambda - g52_phase;
            const double arg5421 = argp + 2.0 * res_lambda - g54_phase;
            const double arg5433 = -argp + 2.0 * res_lambda - g54_phase;
            const double sin2201 = std::sin(arg2201);
            const double cos2201 = std::cos(arg2201);
            const double sin2211 = std::sin(arg2211);
            const double cos2211 = std::cos(arg2211);
            const double sin3210 = std::sin(arg3210);
            const double cos3210 = std::cos(arg3210);
            const double sin3222 = std::sin(arg3222);
            const double cos3222 = std::cos(arg3222);
            const double sin4410 = std::sin(arg4410);
            const double cos4410 = std::cos(arg4410);
            const double sin4422 = std::sin(arg4422);
            const double cos4422 = std::cos(arg4422);
            const double sin5220 = std::sin(arg5220);
            const double cos5220 = std::cos(arg5220);
            const double sin5232 = std::sin(arg5232);
            const double cos5232 = std::cos(arg5232);
            const double sin5421 = std::sin(arg5421);
            const double cos5421 = std::cos(arg5421);
            const double sin5433 = std::sin(arg5433);
            const double cos5433 = std::cos(arg5433);
            n_dot = res_d2201 * sin2201 + res_d2211 * sin2211 + res_d3210 * sin3210 +
                    res_d3222 * sin3222 + res_d4410 * sin4410 + res_d4422 * sin4422 +
                    res_d5220 * sin5220 + res_d5232 * sin5232 + res_d5421 * sin5421 +
                    res_d5433 * sin5433;
            lambda_dot = res_n + res_xfact;
            n_ddot = (res_d2201 * cos2201 + res_d2211 * cos2211 + res_d3210 * cos3210 +
                      res_d3222 * cos3222 + res_d5220 * cos5220 + res_d5232 * cos5232 +
                      2.0 * (res_d4410 * cos4410 + res_d4422 * cos4422 + res_d5421 * cos5421 +
                             res_d5433 * cos5433)) *
                     lambda_dot;
        }

        if (std::fabs(t - res_time) >= step_minutes) {
            // One full Taylor step to the next grid point, kept in the record.
            res_lambda = (res_lambda + lambda_dot * step) + n_dot * half_step_squared;
            res_n = (res_n + n_dot * step) + n_ddot * half_step_squared;
            res_time = res_time + step;
        } else {
            remainder = t - res_time;
            break;
        }
    }

    // Partial step from the last grid point to t; the record keeps the grid point.
    const double n_at_t = (res_n + n_dot * remainder) + ((n_ddot * remainder) * remainder) * 0.5;
    const double lambda_at_t =
        (res_lambda + lambda_dot * remainder) + ((n_dot * remainder) * remainder) * 0.5;
    if (resonance == 1) {
        elements.mean_anomaly = lambda_at_t - elements.raan - elements.arg_perigee + sidereal_angle;
    } else {
        elements.mean_anomaly = lambda_at_t - 2.0 * elements.raan + 2.0 * sidereal_angle;
    }
    const double n_change = n_at_t - mean_motion_brouwer;
    elements.mean_motion = mean_motion_brouwer + n_change;
}

}  // namespace orbit_model
