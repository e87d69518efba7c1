// The propagation formulas of the model, written once over a lane type L:
// double for one satellite (propagate_orbit), ExactLanes<N> for N satellites
// side by side with the same bits, or a vector type for the fast
// evaluation. Branches that depend on a satellite's values are masks; those
// that depend on its kind (drag model, near Earth or deep space, resonance
// class) are the same for every lane of a pack and stay branches.
//
// C supplies the record's coefficients by their SatelliteRecord names (the
// record itself, or a pack holding one L per field); S receives what the
// record keeps of a propagation (the current mean elements, the deep-space
// short-period coefficients and the resonance integrator's state).
#pragma once

#include "deep_space_terms.hpp"
#include "lane_values.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace lanes {

// Smallest eccentricity the model works with, and the lowest mean
// eccentricity it accepts (slightly negative values come from drag).
inline constexpr double min_eccentricity = 1.0e-6;
inline constexpr double lowest_accepted_eccentricity = -0.001;

// Kepler's equation: tolerance on the Newton correction, largest correction
// per pass, and the number of passes.
inline constexpr double kepler_tolerance = 1.0e-12;
inline constexpr double kepler_max_correction = 0.95;
inline constexpr int kepler_max_passes = 10;

// Marks the lanes where `condition` first fails the propagation with `code`.
template <class L, class M, class Condition>
inline __attribute__((always_inline)) void fail(M &alive, L &error, const Condition &condition,
                                                double code) {
    error = select(alive & condition, L(code), error);
    alive = alive & !condition;
}

// Position and velocity at t (minutes since epoch) of every lane.
//
// Given:     c      coefficients (see above); c.simple_drag, c.model_kind and
//                   c.resonance are the same for every lane
//            t      minutes since epoch, finite, |t| <= max_propagation_minutes
// Given/returned:
//            s      see above; the resonance state carries over between calls
// Returned:  position, velocity   km and km/s, true-equator mean-equinox
//                   frame; meaningful where error is 0 or 6
//            error  0, or the error code of the lane (1 to 4, 6)
//            result mask of the lanes with error 0
// Notes:  Once every lane has failed the rest is skipped, so with one lane
//         nothing is written past the failure, as propagate_orbit promises.
//         Inlined into each caller, so that propagate_orbit holds its whole
//         evaluation (profiles and the library-call checks name it).
template <class L, class C, class S>
inline __attribute__((always_inline)) auto propagate_formulas(const C &c, S &s, const L &t,
                                                              L position[3], L velocity[3],
                                                              L &error) {
    // Earth radii per canonical time unit to km/s.
    const L velocity_unit = (c.earth_radius_km * c.ke) / 60.0;
    error = L(0.0);
    auto alive = t == t;

    // Secular gravity and drag.
    const L mean_anomaly_df = c.mean_anomaly + c.m_rate * t;
    const L arg_perigee_df = c.arg_perigee + c.argp_rate * t;
    const L raan_df = c.raan + c.raan_rate * t;
    const L t2 = t * t;
    L raan = raan_df + c.raan_drag_coef * t2;
    L drag_a_factor = 1.0 - c.drag_c1 * t;
    L drag_e_term = c.bstar * c.drag_c4 * t;
    L drag_l_term = c.t2_coef * t2;
    L mean_anomaly = mean_anomaly_df;
    L arg_perigee = arg_perigee_df;

    if (c.simple_drag != 1) {
        const L delta_argp = c.argp_drag_coef * t;
        const L q = 1.0 + c.eta * cos(mean_anomaly_df);
        const L delta_m = c.m_drag_coef * (q * q * q - c.delta_m0);
        const L shift = delta_argp + delta_m;
        mean_anomaly = mean_anomaly_df + shift;
        arg_perigee = arg_perigee_df - shift;
        const L t3 = t2 * t;
        const L t4 = t3 * t;
        drag_a_factor = drag_a_factor - c.drag_d2 * t2 - c.drag_d3 * t3 - c.drag_d4 * t4;
        drag_e_term = drag_e_term + c.bstar * c.drag_c5 * (sin(mean_anomaly) - c.sin_m0);
        drag_l_term = (drag_l_term + c.t3_coef * t3) + t4 * (c.t4_coef + t * c.t5_coef);
    }

    L mean_motion = c.mean_motion_brouwer;
    L eccentricity = c.eccentricity;
    L inclination = c.inclination;

    const bool deep_space = c.model_kind == 'd';
    if (deep_space) {
        MeanElementsOf<L> secular{eccentricity, arg_perigee, inclination,
                                  mean_anomaly, mean_motion, raan};
        ResonanceState<L> state = resonance_state_of(s);
        advance_deep_space_secular(secular_rates_of(c), resonance_terms_of(c), t, t, state,
                                   secular);
        keep_resonance_state(s, state);
        eccentricity = secular.eccentricity;
        arg_perigee = secular.arg_perigee;
        inclination = secular.inclination;
        mean_anomaly = secular.mean_anomaly;
        raan = secular.raan;
        mean_motion = secular.mean_motion;
    }

    fail(alive, error, mean_motion <= 0.0, error_mean_motion);
    if (!any(alive)) {
        return alive;
    }

    // Semi-major axis and mean motion with drag. Out of resonance the mean
    // motion is still the epoch's, and so is the 2/3 power init_orbit kept.
    const L axis_before_drag =
        c.resonance == 0 ? L(c.axis_before_drag) : pow_two_thirds(c.ke / mean_motion);
    const L semi_major_axis = axis_before_drag * drag_a_factor * drag_a_factor;
    mean_motion = c.ke / pow_three_halves(semi_major_axis);
    eccentricity = eccentricity - drag_e_term;

    fail(alive, error, (eccentricity >= 1.0) | (eccentricity < lowest_accepted_eccentricity),
         error_eccentricity);
    if (!any(alive)) {
        return alive;
    }
    eccentricity = select(eccentricity < min_eccentricity, L(min_eccentricity), eccentricity);

    L mean_longitude = ((c.mean_motion_brouwer * drag_l_term + mean_anomaly) + arg_perigee) + raan;

    // Reduce the angles; as fmod, keeping the sign.
    raan = reduce_turns(raan);
    arg_perigee = reduce_turns(arg_perigee);
    mean_longitude = reduce_turns(mean_longitude);
    mean_anomaly = reduce_turns(mean_longitude - arg_perigee - raan);

    s.cur_semi_major_axis = semi_major_axis;
    s.cur_eccentricity = eccentricity;
    s.cur_inclination = inclination;
    s.cur_raan = raan;
    s.cur_arg_perigee = arg_perigee;
    s.cur_mean_anomaly = mean_anomaly;
    s.cur_mean_motion = mean_motion;

    // Sine and cosine of the inclination of the periodic terms: the epoch
    // inclination near the Earth; for deep space, the one the lunar-solar
    // periodics perturb, taken only once they have.
    PeriodicElementsOf<L> perturbed{eccentricity, inclination, raan, arg_perigee, mean_anomaly};
    L sin_ip = c.sin_inclination;
    L cos_ip = c.cos_inclination;
    L lp_ay_coef = c.lp_ay_coef;
    L lp_l_coef = c.lp_l_coef;
    L con_3c2m1 = c.con_3c2m1;
    L con_1mc2 = c.con_1mc2;
    L con_7c2m1 = c.con_7c2m1;

    if (deep_space) {
        apply_lunar_solar_periodics(lunar_solar_periodics_of(c), t, perturbed);
        // A negative inclination is the same orbit seen with the node turned
        // by pi.
        const auto flipped = perturbed.inclination < 0.0;
        perturbed.inclination = select(flipped, -perturbed.inclination, perturbed.inclination);
        perturbed.raan = select(flipped, perturbed.raan + pi, perturbed.raan);
        perturbed.arg_perigee = select(flipped, perturbed.arg_perigee - pi, perturbed.arg_perigee);
        fail(alive, error, (perturbed.eccentricity < 0.0) | (perturbed.eccentricity > 1.0),
             error_perturbed_eccentricity);
        if (!any(alive)) {
            return alive;
        }
        sin_cos(perturbed.inclination, sin_ip, cos_ip);
        lp_ay_coef = (c.j3_over_j2 * -0.5) * sin_ip;
        const L lp_l_numerator = (c.j3_over_j2 * -0.25) * sin_ip * (5.0 * cos_ip + 3.0);
        const L one_plus_cos_ip = 1.0 + cos_ip;
        lp_l_coef = lp_l_numerator / select(fabs(one_plus_cos_ip) > min_one_plus_cos_i,
                                            one_plus_cos_ip, L(min_one_plus_cos_i));
        s.lp_ay_coef = lp_ay_coef;
        s.lp_l_coef = lp_l_coef;
    }

    const L ep = perturbed.eccentricity;
    const L ip = perturbed.inclination;
    const L raan_p = perturbed.raan;
    const L arg_perigee_p = perturbed.arg_perigee;
    const L mean_anomaly_p = perturbed.mean_anomaly;

    // Long-period terms.
    L sin_argp;
    L cos_argp;
    sin_cos(arg_perigee_p, sin_argp, cos_argp);
    const L axn = ep * cos_argp;
    const L w = 1.0 / ((1.0 - ep * ep) * semi_major_axis);
    const L ayn = ep * sin_argp + w * lp_ay_coef;
    const L xl = ((mean_anomaly_p + arg_perigee_p) + raan_p) + (w * lp_l_coef) * axn;
    const L psi = reduce_turns(xl - raan_p);

    // Kepler's equation for E (eccentric anomaly plus argument of perigee) by
    // Newton steps, each correction clamped to 0.95 rad. The terms below use
    // the sine and cosine of the last pass, taken before its correction. Each
    // lane stops at its own convergence or at the pass limit.
    L eo1 = psi;
    L sin_eo1(0.0);
    L cos_eo1(0.0);
    L correction(9999.9);
    auto iterating = alive;
    for (int pass = 1; pass <= kepler_max_passes; ++pass) {
        iterating = iterating & (fabs(correction) >= kepler_tolerance);
        if (!any(iterating)) {
            break;
        }
        L sin_e;
        L cos_e;
        sin_cos(eo1, sin_e, cos_e);
        L step = (psi - ayn * cos_e + axn * sin_e - eo1) / (1.0 - cos_e * axn - sin_e * ayn);
        step =
            select(fabs(step) >= kepler_max_correction,
                   select(step > 0.0, L(kepler_max_correction), L(-kepler_max_correction)), step);
        sin_eo1 = select(iterating, sin_e, sin_eo1);
        cos_eo1 = select(iterating, cos_e, cos_eo1);
        correction = select(iterating, step, correction);
        eo1 = select(iterating, eo1 + step, eo1);
    }

    // Preliminary quantities of the short-period terms.
    const L ecose = axn * cos_eo1 + ayn * sin_eo1;
    const L esine = axn * sin_eo1 - ayn * cos_eo1;
    const L el2 = axn * axn + ayn * ayn;
    const L semi_latus_rectum = semi_major_axis * (1.0 - el2);
    fail(alive, error, semi_latus_rectum < 0.0, error_semi_latus_rectum);
    if (!any(alive)) {
        return alive;
    }
    const L rl = semi_major_axis * (1.0 - ecose);
    const auto &over_rl = divisor_of(rl);
    const L radial_rate = divided_by(sqrt(semi_major_axis) * esine, over_rl);
    const L transverse_rate = divided_by(sqrt(semi_latus_rectum), over_rl);
    const L beta = sqrt(1.0 - el2);
    const L h = esine / (1.0 + beta);
    const L sin_u = divided_by(semi_major_axis, over_rl) * (sin_eo1 - ayn - axn * h);
    const L cos_u = divided_by(semi_major_axis, over_rl) * (cos_eo1 - axn + ayn * h);
    const L u = atan2(sin_u, cos_u);
    const L sin_2u = 2.0 * cos_u * sin_u;
    const L cos_2u = 1.0 - 2.0 * sin_u * sin_u;
    const L g = 1.0 / semi_latus_rectum;
    const L k1 = (0.5 * c.j2) * g;
    const L k2 = k1 * g;

    if (deep_space) {
        const L cos2_ip = cos_ip * cos_ip;
        con_3c2m1 = 3.0 * cos2_ip - 1.0;
        con_1mc2 = 1.0 - cos2_ip;
        con_7c2m1 = 7.0 * cos2_ip - 1.0;
        s.con_3c2m1 = con_3c2m1;
        s.con_1mc2 = con_1mc2;
        s.con_7c2m1 = con_7c2m1;
    }

    // Short-period terms.
    const L rk = rl * (1.0 - 1.5 * k2 * beta * con_3c2m1) + 0.5 * k1 * con_1mc2 * cos_2u;
    const L uk = u - 0.25 * k2 * con_7c2m1 * sin_2u;
    const L raan_k = raan_p + 1.5 * k2 * cos_ip * sin_2u;
    const L ik = ip + 1.5 * k2 * cos_ip * sin_ip * cos_2u;
    // (The reciprocal of ke is the same at every instant of a pack.)
    const auto &over_ke = divisor_of(c.ke);
    const L rdot_k = radial_rate - divided_by(mean_motion * k1 * con_1mc2 * sin_2u, over_ke);
    const L rfdot_k = transverse_rate +
                      divided_by(mean_motion * k1 * (con_1mc2 * cos_2u + 1.5 * con_3c2m1), over_ke);

    // Orientation: unit vectors along the radius and across it in the orbit plane.
    L sin_uk;
    L cos_uk;
    sin_cos(uk, sin_uk, cos_uk);
    L sin_raan_k;
    L cos_raan_k;
    sin_cos(raan_k, sin_raan_k, cos_raan_k);
    L sin_ik;
    L cos_ik;
    sin_cos(ik, sin_ik, cos_ik);
    const L mx = -sin_raan_k * cos_ik;
    const L my = cos_raan_k * cos_ik;
    const L ux = mx * sin_uk + cos_raan_k * cos_uk;
    const L uy = my * sin_uk + sin_raan_k * cos_uk;
    const L uz = sin_ik * sin_uk;
    const L vx = mx * cos_uk - cos_raan_k * sin_uk;
    const L vy = my * cos_uk - sin_raan_k * sin_uk;
    const L vz = sin_ik * cos_uk;

    position[0] = (rk * ux) * c.earth_radius_km;
    position[1] = (rk * uy) * c.earth_radius_km;
    position[2] = (rk * uz) * c.earth_radius_km;
    velocity[0] = (rdot_k * ux + rfdot_k * vx) * velocity_unit;
    velocity[1] = (rdot_k * uy + rfdot_k * vy) * velocity_unit;
    velocity[2] = (rdot_k * uz + rfdot_k * vz) * velocity_unit;

    // Below one Earth radius the satellite has decayed; the state stays written.
    fail(alive, error, rk < 1.0, error_decayed);
    return alive;
}

}  // namespace lanes
}  // namespace orbit_model
