// The deep-space terms that propagation applies, over a value type V (double
// for one satellite, a lane type for several side by side): the lunar-solar
// periodic coefficients, the secular rates, the resonance terms and the
// resonance integrator's state, each a small named struct, and the two
// operations over them. Field names are those of SatelliteRecord, so one
// list fills a struct from a record.
#pragma once

#include "lane_values.hpp"
#include "model_constants.hpp"
#include "stop_check.hpp"

namespace orbit_model {

// Lunar-solar periodic coefficients (constant over a propagation).
// clang-format off
#define VANTOREL_LUNAR_SOLAR_PERIODIC_FIELDS(X) \
    X(lp_e3) \
    X(lp_ee2) \
    X(lp_pe) \
    X(lp_pgh) \
    X(lp_ph) \
    X(lp_pinc) \
    X(lp_pl) \
    X(sun_se2) \
    X(sun_se3) \
    X(sun_sgh2) \
    X(sun_sgh3) \
    X(sun_sgh4) \
    X(sun_sh2) \
    X(sun_sh3) \
    X(sun_si2) \
    X(sun_si3) \
    X(sun_sl2) \
    X(sun_sl3) \
    X(sun_sl4) \
    X(moon_xgh2) \
    X(moon_xgh3) \
    X(moon_xgh4) \
    X(moon_xh2) \
    X(moon_xh3) \
    X(moon_xi2) \
    X(moon_xi3) \
    X(moon_xl2) \
    X(moon_xl3) \
    X(moon_xl4) \
    X(moon_m0) \
    X(sun_m0)
// clang-format on

// Lunar-solar secular rates of the mean elements, per minute.
// clang-format off
#define VANTOREL_SECULAR_RATE_FIELDS(X) \
    X(ds_e_rate) \
    X(ds_i_rate) \
    X(ds_m_rate) \
    X(ds_raan_rate) \
    X(ds_argp_rate)
// clang-format on

// Resonance coefficients and the epoch values the integration starts from.
// clang-format off
#define VANTOREL_RESONANCE_FIELDS(X) \
    X(res_d2201) \
    X(res_d2211) \
    X(res_d3210) \
    X(res_d3222) \
    X(res_d4410) \
    X(res_d4422) \
    X(res_d5220) \
    X(res_d5232) \
    X(res_d5421) \
    X(res_d5433) \
    X(res_del1) \
    X(res_del2) \
    X(res_del3) \
    X(arg_perigee) \
    X(argp_rate) \
    X(gmst_epoch) \
    X(res_xfact) \
    X(res_lambda0) \
    X(mean_motion_brouwer)
// clang-format on

#define VANTOREL_DECLARE_FIELD(name) V name;

// Sun (sun_*) and Moon (moon_*, lp_ee2, lp_e3) coefficients of the periodic
// terms, the offsets lp_p* subtracted from their sums, and the mean
// anomalies of both bodies at epoch (rad).
template <class V>
struct LunarSolarPeriodics {
    VANTOREL_LUNAR_SOLAR_PERIODIC_FIELDS(VANTOREL_DECLARE_FIELD)
};

// Secular rates of e, i, M, node and perigee from the Sun and the Moon.
template <class V>
struct SecularRates {
    VANTOREL_SECULAR_RATE_FIELDS(VANTOREL_DECLARE_FIELD)
};

// Resonance class (0 none, 1 one-day, 2 half-day; the same for every lane),
// the half-day (res_d*) and one-day (res_del*) coefficients, the argument of
// perigee at epoch and its rate for the half-day terms, the sidereal angle at
// epoch, the frequency term, the longitude and mean motion at epoch.
template <class V>
struct ResonanceTerms {
    int resonance;
    VANTOREL_RESONANCE_FIELDS(VANTOREL_DECLARE_FIELD)
};

#undef VANTOREL_DECLARE_FIELD

// The resonance integrator's state: a grid point (a multiple of 720 min from
// the epoch), the longitude there (rad) and the mean motion there (rad/min).
template <class V>
struct ResonanceState {
    V res_time;
    V res_lambda;
    V res_n;
};

// Mean elements that the deep-space secular terms advance in place.
template <class V>
struct MeanElementsOf {
    V eccentricity;
    V arg_perigee;   // rad
    V inclination;   // rad
    V mean_anomaly;  // rad
    V mean_motion;   // rad/min
    V raan;          // rad
};

// Elements that the lunar-solar periodic terms correct in place.
template <class V>
struct PeriodicElementsOf {
    V eccentricity;
    V inclination;   // rad; may come out negative (the caller flips it)
    V raan;          // rad
    V arg_perigee;   // rad
    V mean_anomaly;  // rad
};

namespace lanes {

// Twice the eccentricities of the Sun's apparent orbit (0.01675) and of the
// Moon's orbit (0.0549): the equation of centre to first order.
inline constexpr double sun_two_e = 0.0335;
inline constexpr double moon_two_e = 0.1098;

// Below this perturbed inclination (rad) the node and perigee are corrected
// through the orbit normal, which stays regular near the equator.
inline constexpr double direct_form_min_inclination = 0.2;

// Adds the periodic perturbations of the Sun and the Moon to the elements.
// See deep_space_periodics (orbit_model.hpp).
template <class V>
void apply_lunar_solar_periodics(const LunarSolarPeriodics<V> &c, const V &t,
                                 PeriodicElementsOf<V> &elements) {
    // Solar terms: true anomaly of the Sun to first order in its eccentricity.
    const V sun_m = c.sun_m0 + sun_mean_motion * t;
    const V sun_f = sun_m + sun_two_e * sin(sun_m);
    V sun_sin_f;
    V sun_cos_f;
    sin_cos(sun_f, sun_sin_f, sun_cos_f);
    const V sun_f2 = 0.5 * sun_sin_f * sun_sin_f - 0.25;
    const V sun_f3 = -0.5 * sun_sin_f * sun_cos_f;
    const V sun_e = c.sun_se2 * sun_f2 + c.sun_se3 * sun_f3;
    const V sun_i = c.sun_si2 * sun_f2 + c.sun_si3 * sun_f3;
    const V sun_l = c.sun_sl2 * sun_f2 + c.sun_sl3 * sun_f3 + c.sun_sl4 * sun_sin_f;
    const V sun_gh = c.sun_sgh2 * sun_f2 + c.sun_sgh3 * sun_f3 + c.sun_sgh4 * sun_sin_f;
    const V sun_h = c.sun_sh2 * sun_f2 + c.sun_sh3 * sun_f3;

    // Lunar terms, the same way.
    const V moon_m = c.moon_m0 + moon_mean_motion * t;
    const V moon_f = moon_m + moon_two_e * sin(moon_m);
    V moon_sin_f;
    V moon_cos_f;
    sin_cos(moon_f, moon_sin_f, moon_cos_f);
    const V moon_f2 = 0.5 * moon_sin_f * moon_sin_f - 0.25;
    const V moon_f3 = -0.5 * moon_sin_f * moon_cos_f;
    const V moon_e = c.lp_ee2 * moon_f2 + c.lp_e3 * moon_f3;
    const V moon_i = c.moon_xi2 * moon_f2 + c.moon_xi3 * moon_f3;
    const V moon_l = c.moon_xl2 * moon_f2 + c.moon_xl3 * moon_f3 + c.moon_xl4 * moon_sin_f;
    const V moon_gh = c.moon_xgh2 * moon_f2 + c.moon_xgh3 * moon_f3 + c.moon_xgh4 * moon_sin_f;
    const V moon_h = c.moon_xh2 * moon_f2 + c.moon_xh3 * moon_f3;

    // Periodic sums.
    const V pert_e = (sun_e + moon_e) - c.lp_pe;
    const V pert_i = (sun_i + moon_i) - c.lp_pinc;
    const V pert_l = (sun_l + moon_l) - c.lp_pl;
    const V pert_gh = (sun_gh + moon_gh) - c.lp_pgh;
    const V pert_h = (sun_h + moon_h) - c.lp_ph;

    elements.inclination = elements.inclination + pert_i;
    elements.eccentricity = elements.eccentricity + pert_e;
    V sin_i;
    V cos_i;
    sin_cos(elements.inclination, sin_i, cos_i);
    const V mean_anomaly = elements.mean_anomaly + pert_l;
    const auto direct = elements.inclination >= direct_form_min_inclination;

    // Direct form: the node term is divided by sin i, and the perigee term
    // loses the node's share.
    V direct_raan = elements.raan;
    V direct_arg_perigee = elements.arg_perigee;
    if (any(direct)) {
        const V node_term = pert_h / sin_i;
        const V perigee_term = pert_gh - cos_i * node_term;
        direct_arg_perigee = elements.arg_perigee + perigee_term;
        direct_raan = elements.raan + node_term;
    }

    // Modified form: correct the components (alpha, beta) of the orbit
    // normal, take the new node from them and the argument of perigee from
    // the perturbed mean longitude; keep the new node on the branch of the
    // old (reduced) one.
    V modified_raan = elements.raan;
    V modified_arg_perigee = elements.arg_perigee;
    if (!all(direct)) {
        V sin_node;
        V cos_node;
        sin_cos(elements.raan, sin_node, cos_node);
        const V alpha = sin_i * sin_node + (pert_h * cos_node + pert_i * cos_i * sin_node);
        const V beta = sin_i * cos_node + (-pert_h * sin_node + pert_i * cos_i * cos_node);
        const V old_node = reduce_turns(elements.raan);
        const V mean_longitude = (elements.mean_anomaly + elements.arg_perigee + cos_i * old_node) +
                                 (pert_l + pert_gh - pert_i * old_node * sin_i);
        V node = atan2(alpha, beta);
        node = select(fabs(old_node - node) > pi,
                      select(node < old_node, node + two_pi, node - two_pi), node);
        modified_raan = node;
        modified_arg_perigee = mean_longitude - mean_anomaly - cos_i * node;
    }

    elements.raan = select(direct, direct_raan, modified_raan);
    elements.arg_perigee = select(direct, direct_arg_perigee, modified_arg_perigee);
    elements.mean_anomaly = mean_anomaly;
}

// Phases of the one-day resonance terms.
inline constexpr double q1_phase = 0.13130908;
inline constexpr double q2_phase = 2.8843198;
inline constexpr double q3_phase = 0.37448087;

// Phases of the half-day resonance terms, by (l, m) of the harmonic.
inline constexpr double g22_phase = 5.7686396;
inline constexpr double g32_phase = 0.95240898;
inline constexpr double g44_phase = 1.8014998;
inline constexpr double g52_phase = 1.050833;
inline constexpr double g54_phase = 4.4108898;

// Integration step, minutes, and half its square.
inline constexpr double step_minutes = 720.0;
inline constexpr double half_step_squared = 259200.0;

// Rates of the integrated mean motion and longitude at the state's grid point.
template <class V>
struct ResonanceRates {
    V n_dot;       // rad/min^2
    V lambda_dot;  // rad/min
    V n_ddot;      // rad/min^3
};

template <class V>
ResonanceRates<V> resonance_rates(const ResonanceTerms<V> &r, const ResonanceState<V> &state) {
    const V lambda = state.res_lambda;
    ResonanceRates<V> out;
    if (r.resonance == 1) {
        const V arg1 = lambda - q1_phase;
        const V arg2 = 2.0 * (lambda - q2_phase);
        const V arg3 = 3.0 * (lambda - q3_phase);
        V sin1;
        V cos1;
        sin_cos(arg1, sin1, cos1);
        V sin2;
        V cos2;
        sin_cos(arg2, sin2, cos2);
        V sin3;
        V cos3;
        sin_cos(arg3, sin3, cos3);
        out.n_dot = r.res_del1 * sin1 + r.res_del2 * sin2 + r.res_del3 * sin3;
        out.lambda_dot = state.res_n + r.res_xfact;
        out.n_ddot = (r.res_del1 * cos1 + 2.0 * r.res_del2 * cos2 + 3.0 * r.res_del3 * cos3) *
                     out.lambda_dot;
        return out;
    }
    // Argument of perigee at the grid point, from its secular rate.
    const V argp = r.arg_perigee + r.argp_rate * state.res_time;
    const V arg2201 = 2.0 * argp + lambda - g22_phase;
    const V arg2211 = lambda - g22_phase;
    const V arg3210 = argp + lambda - g32_phase;
    const V arg3222 = -argp + lambda - g32_phase;
    const V arg4410 = 2.0 * argp + 2.0 * lambda - g44_phase;
    const V arg4422 = 2.0 * lambda - g44_phase;
    const V arg5220 = argp + lambda - g52_phase;
    const V arg5232 = -argp + lambda - g52_phase;
    const V arg5421 = argp + 2.0 * lambda - g54_phase;
    const V arg5433 = -argp + 2.0 * lambda - g54_phase;
    V sin2201;
    V cos2201;
    sin_cos(arg2201, sin2201, cos2201);
    V sin2211;
    V cos2211;
    sin_cos(arg2211, sin2211, cos2211);
    V sin3210;
    V cos3210;
    sin_cos(arg3210, sin3210, cos3210);
    V sin3222;
    V cos3222;
    sin_cos(arg3222, sin3222, cos3222);
    V sin4410;
    V cos4410;
    sin_cos(arg4410, sin4410, cos4410);
    V sin4422;
    V cos4422;
    sin_cos(arg4422, sin4422, cos4422);
    V sin5220;
    V cos5220;
    sin_cos(arg5220, sin5220, cos5220);
    V sin5232;
    V cos5232;
    sin_cos(arg5232, sin5232, cos5232);
    V sin5421;
    V cos5421;
    sin_cos(arg5421, sin5421, cos5421);
    V sin5433;
    V cos5433;
    sin_cos(arg5433, sin5433, cos5433);
    out.n_dot = r.res_d2201 * sin2201 + r.res_d2211 * sin2211 + r.res_d3210 * sin3210 +
                r.res_d3222 * sin3222 + r.res_d4410 * sin4410 + r.res_d4422 * sin4422 +
                r.res_d5220 * sin5220 + r.res_d5232 * sin5232 + r.res_d5421 * sin5421 +
                r.res_d5433 * sin5433;
    out.lambda_dot = state.res_n + r.res_xfact;
    out.n_ddot = (r.res_d2201 * cos2201 + r.res_d2211 * cos2211 + r.res_d3210 * cos3210 +
                  r.res_d3222 * cos3222 + r.res_d5220 * cos5220 + r.res_d5232 * cos5232 +
                  2.0 * (r.res_d4410 * cos4410 + r.res_d4422 * cos4422 + r.res_d5421 * cos5421 +
                         r.res_d5433 * cos5433)) *
                 out.lambda_dot;
    return out;
}

// Advances the mean elements by the lunar-solar secular rates over t minutes;
// no angle is reduced here.
template <class V>
void apply_secular_rates(const SecularRates<V> &rates, const V &t, MeanElementsOf<V> &elements) {
    elements.eccentricity = elements.eccentricity + rates.ds_e_rate * t;
    elements.inclination = elements.inclination + rates.ds_i_rate * t;
    elements.arg_perigee = elements.arg_perigee + rates.ds_argp_rate * t;
    elements.raan = elements.raan + rates.ds_raan_rate * t;
    elements.mean_anomaly = elements.mean_anomaly + rates.ds_m_rate * t;
}

// Applies the lunar-solar secular rates and, for resonant orbits, integrates
// the resonance from the epoch (or from the state's grid point when t lies
// beyond it on the same side). See deep_space_secular (orbit_model.hpp).
// Each lane keeps its own integrator: a lane that reaches its time stops
// stepping while the others go on.
template <class V>
void advance_deep_space_secular(const SecularRates<V> &rates, const ResonanceTerms<V> &r,
                                const V &t, const V &t_sidereal, ResonanceState<V> &state,
                                MeanElementsOf<V> &elements) {
    apply_secular_rates(rates, t, elements);

    if (r.resonance == 0) {
        return;
    }

    // The sidereal angle serves only the resonance terms.
    const V sidereal_angle = reduce_turns(t_sidereal * earth_rotation_rate + r.gmst_epoch);

    // The stored grid point serves only when t lies beyond it on the same
    // side of the epoch; otherwise integrate again from the epoch. The grid
    // is the same either way, so the results are too.
    const auto restart =
        (state.res_time == 0.0) | (state.res_time * t <= 0.0) | (fabs(state.res_time) > fabs(t));
    state.res_time = select(restart, V(0.0), state.res_time);
    state.res_n = select(restart, r.mean_motion_brouwer, state.res_n);
    state.res_lambda = select(restart, r.res_lambda0, state.res_lambda);
    const V step = select(t > 0.0, V(step_minutes), V(-step_minutes));

    ResonanceRates<V> last{V(0.0), V(0.0), V(0.0)};
    V remainder(0.0);  // t less the last grid point, |remainder| < 720 min
    auto integrating = t == t;
    unsigned steps_to_check = stop_check_steps;
    for (;;) {
        // The caller may stop a long integration (see stop_check.hpp).
        if (--steps_to_check == 0) {
            steps_to_check = stop_check_steps;
            if (stop_requested()) {
                break;
            }
        }
        const ResonanceRates<V> now = resonance_rates(r, state);
        const auto arrived = integrating & (fabs(t - state.res_time) < step_minutes);
        last.n_dot = select(arrived, now.n_dot, last.n_dot);
        last.lambda_dot = select(arrived, now.lambda_dot, last.lambda_dot);
        last.n_ddot = select(arrived, now.n_ddot, last.n_ddot);
        remainder = select(arrived, t - state.res_time, remainder);
        integrating = integrating & !arrived;
        if (!any(integrating)) {
            break;
        }
        // One full Taylor step to the next grid point, kept in the state.
        state.res_lambda = select(
            integrating, (state.res_lambda + now.lambda_dot * step) + now.n_dot * half_step_squared,
            state.res_lambda);
        state.res_n =
            select(integrating, (state.res_n + now.n_dot * step) + now.n_ddot * half_step_squared,
                   state.res_n);
        state.res_time = select(integrating, state.res_time + step, state.res_time);
    }

    // Partial step from the last grid point to t; the state keeps the grid point.
    const V n_at_t =
        (state.res_n + last.n_dot * remainder) + ((last.n_ddot * remainder) * remainder) * 0.5;
    const V lambda_at_t = (state.res_lambda + last.lambda_dot * remainder) +
                          ((last.n_dot * remainder) * remainder) * 0.5;
    if (r.resonance == 1) {
        elements.mean_anomaly = lambda_at_t - elements.raan - elements.arg_perigee + sidereal_angle;
    } else {
        elements.mean_anomaly = lambda_at_t - 2.0 * elements.raan + 2.0 * sidereal_angle;
    }
    const V n_change = n_at_t - r.mean_motion_brouwer;
    elements.mean_motion = r.mean_motion_brouwer + n_change;
}

}  // namespace lanes
}  // namespace orbit_model
