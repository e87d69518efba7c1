// The deep-space set-up of initialisation over a number type V (double, or
// a Dual carrying derivatives by the elements) and a record type R
// (SatelliteRecord, or RecordValues<V>): the lunar and solar terms shared by
// the deep-space model, the lunar-solar secular rates and the resonance
// coefficients. deep_space_common and deep_space_init (orbit_model.hpp) are
// the double instantiations; see them for what each reads and writes.
//
// The Sun and the Moon perturb a deep-space orbit through the same geometry:
// the direction of the body, given by the orientation of its own orbit,
// projected onto the satellite's orbit plane and perigee. One projection
// routine serves both bodies; the Moon's orbit orientation at the epoch comes
// from linear theories in time, the Sun's is fixed (ecliptic and perigee).
//
// Orbits whose mean motion is commensurate with the Earth's rotation feel the
// tesseral harmonics of the geopotential cumulatively: one revolution per day
// (synchronous orbits, periods between 20 and 30 hours) or two revolutions
// per day (eccentric 12-hour orbits of the Molniya kind). For those the
// resonance coefficients, the frequency term and the start state of the
// resonance integrator are set here.
#pragma once

#include <cmath>

#include "deep_space_terms.hpp"
#include "lane_values.hpp"
#include "model_constants.hpp"
#include "orbit_model.hpp"
#include "record_terms.hpp"

namespace orbit_model {

// What the resonance set-up reads of the epoch: the elements and the
// secular rates of initialisation (rad, rad/min).
template <class V>
struct DeepSpaceEpoch {
    V arg_perigee;
    V mean_anomaly;
    V mean_anomaly_rate;  // secular rate of the mean anomaly
    V mean_motion;        // Brouwer mean motion
    V raan;
    V raan_rate;               // secular rate of the node
    V perigee_longitude_rate;  // argp_rate + raan_rate
    V eccentricity;
    V eccentricity_sq;
};

namespace lanes {

namespace deep_space_detail {

constexpr double sun_eccentricity = 0.01675;
constexpr double moon_eccentricity = 0.0549;
constexpr double sun_perturbation_coef = 2.9864797e-6;
constexpr double moon_perturbation_coef = 4.7968065e-7;
constexpr double sin_obliquity = 0.39785416;  // sine of the obliquity of the ecliptic
constexpr double cos_obliquity = 0.91744867;
constexpr double cos_sun_arg_perigee = 0.1945905;  // the Sun's perigee, about 281 degrees
constexpr double sin_sun_arg_perigee = -0.98088458;
constexpr double sin_moon_orbit_to_ecliptic = 0.089683511;  // inclination about 5.15 degrees

// Orientation of a perturbing body's orbit as the projection needs it.
template <class V>
struct BodyOrientation {
    double cos_arg_perigee;    // cg
    double sin_arg_perigee;    // sg
    double cos_inclination;    // cI
    double sin_inclination;    // sI
    V cos_node;                // ch
    V sin_node;                // sh
    double perturbation_coef;  // C
};

// Quantities of the satellite's orbit that both passes share.
template <class V>
struct SatelliteOrbit {
    V cos_inclination, sin_inclination;
    V cos_arg_perigee, sin_arg_perigee;
    V eccentricity, eccentricity_sq;
    V beta_sq, beta;
    V mean_motion;
};

// Projection of one body onto the satellite's orbit: the s and z coefficients.
template <class V>
LunarSolarBodyTermsOf<V> project_body(const BodyOrientation<V> &body,
                                      const SatelliteOrbit<V> &orbit) {
    const double cg = body.cos_arg_perigee;
    const double sg = body.sin_arg_perigee;
    const double cI = body.cos_inclination;
    const double sI = body.sin_inclination;
    const V ch = body.cos_node;
    const V sh = body.sin_node;
    const V cosi = orbit.cos_inclination;
    const V sini = orbit.sin_inclination;
    const V cosw = orbit.cos_arg_perigee;
    const V sinw = orbit.sin_arg_perigee;
    const V esq = orbit.eccentricity_sq;
    const V beta_sq = orbit.beta_sq;

    // Direction cosines of the body's orbit in the equatorial frame ...
    const V a1 = cg * ch + sg * cI * sh;
    const V a3 = -sg * ch + cg * cI * sh;
    const V a7 = -cg * sh + sg * cI * ch;
    const V a8 = sg * sI;
    const V a9 = sg * sh + cg * cI * ch;
    const V a10 = cg * sI;

    // ... turned into the satellite's orbit plane ...
    const V a2 = cosi * a7 + sini * a8;
    const V a4 = cosi * a9 + sini * a10;
    const V a5 = -sini * a7 + cosi * a8;
    const V a6 = -sini * a9 + cosi * a10;

    // ... and measured from the satellite's perigee.
    const V x1 = a1 * cosw + a2 * sinw;
    const V x2 = a3 * cosw + a4 * sinw;
    const V x3 = -a1 * sinw + a2 * cosw;
    const V x4 = -a3 * sinw + a4 * cosw;
    const V x5 = a5 * sinw;
    const V x6 = a6 * sinw;
    const V x7 = a5 * cosw;
    const V x8 = a6 * cosw;

    LunarSolarBodyTermsOf<V> out{};
    out.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
    out.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
    out.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;

    out.z1 = 3.0 * (a1 * a1 + a2 * a2) + out.z31 * esq;
    out.z2 = 6.0 * (a1 * a3 + a2 * a4) + out.z32 * esq;
    out.z3 = 3.0 * (a3 * a3 + a4 * a4) + out.z33 * esq;

    out.z11 = -6.0 * a1 * a5 + esq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
    out.z12 = -6.0 * (a1 * a6 + a3 * a5) +
              esq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
    out.z13 = -6.0 * a3 * a6 + esq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
    out.z21 = 6.0 * a2 * a5 + esq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
    out.z22 =
        6.0 * (a4 * a5 + a2 * a6) + esq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
    out.z23 = 6.0 * a4 * a6 + esq * (24.0 * x2 * x6 - 6.0 * x4 * x8);

    out.z1 = out.z1 + out.z1 + beta_sq * out.z31;
    out.z2 = out.z2 + out.z2 + beta_sq * out.z32;
    out.z3 = out.z3 + out.z3 + beta_sq * out.z33;

    out.s3 = body.perturbation_coef * (1.0 / orbit.mean_motion);
    out.s2 = -0.5 * out.s3 / orbit.beta;
    out.s4 = out.s3 * orbit.beta;
    out.s1 = -15.0 * orbit.eccentricity * out.s4;

    out.s5 = x1 * x3 + x2 * x4;
    out.s6 = x2 * x3 + x1 * x4;
    out.s7 = x2 * x4 - x1 * x3;
    return out;
}

// Resonance constants of the geopotential.
constexpr double q22 = 1.7891679e-6;
constexpr double q31 = 2.1460748e-6;
constexpr double q33 = 2.2123015e-7;
constexpr double r32 = 3.7393792e-7;
constexpr double r44 = 7.3636953e-9;
constexpr double r52 = 1.1428639e-7;
constexpr double r54 = 2.1765803e-9;

// Inclinations within 3 degrees of the equatorial plane (prograde or
// retrograde): the node is ill-defined there and its lunar-solar rate is dropped.
constexpr double low_inclination = 0.052359877;
constexpr double high_inclination = 3.0892327765897933;

// Cubic polynomial c0 + c1 e + c2 e^2 + c3 e^3, summed from the constant term up.
template <class V>
V cubic(double c0, double c1, double c2, double c3, const V &e, const V &e2, const V &e3) {
    return c0 + c1 * e + c2 * e2 + c3 * e3;
}

template <class V>
V quadratic(double c0, double c1, double c2, const V &e, const V &e2) {
    return c0 + c1 * e + c2 * e2;
}

}  // namespace deep_space_detail

using namespace deep_space_detail;

// The eccentricity, argument of perigee, inclination, node and mean motion
// come in `elements` (its mean anomaly is not read).
template <class V, class R>
void deep_space_common_terms(double epoch, double time_offset, const MeanElementsOf<V> &elements,
                             LunarSolarTermsOf<V> &terms, R &record) {
    const V &eccentricity = elements.eccentricity;
    const V &arg_perigee = elements.arg_perigee;
    const V &inclination = elements.inclination;
    const V &raan = elements.raan;
    const V &mean_motion = elements.mean_motion;
    terms.mean_motion = mean_motion;
    terms.eccentricity = eccentricity;
    terms.sin_raan = sin(raan);
    terms.cos_raan = cos(raan);
    terms.sin_arg_perigee = sin(arg_perigee);
    terms.cos_arg_perigee = cos(arg_perigee);
    terms.sin_inclination = sin(inclination);
    terms.cos_inclination = cos(inclination);
    terms.eccentricity_sq = eccentricity * eccentricity;
    const V beta_sq = 1.0 - terms.eccentricity_sq;
    terms.beta = sqrt(beta_sq);

    // The periodic corrections are measured from zero at the epoch.
    record.lp_pe = 0.0;
    record.lp_pinc = 0.0;
    record.lp_pl = 0.0;
    record.lp_pgh = 0.0;
    record.lp_ph = 0.0;

    // Days from the reference date of the linear theories, JD 2415020.0
    // (1900 January 0.5), 18261.5 days before the origin of the epoch.
    const double days = epoch + 18261.5 + time_offset / 1440.0;
    terms.days_since_reference = days;

    // The Moon's orbit: node on the ecliptic, inclination to the equator,
    // and the node and perigee referred to the equator.
    const double moon_node = std::fmod(4.523602 - days * 0.00092422029, two_pi);
    const double sin_moon_node = std::sin(moon_node);
    const double cos_moon_node = std::cos(moon_node);
    // cos I = cos(obliquity) cos(i_moon) - sin(obliquity) sin(i_moon) cos(node),
    // i_moon about 5.15 degrees, the two products rounded to eight digits.
    const double cos_moon_incl = 0.91375164 - cos_moon_node * 0.03568096;
    const double sin_moon_incl = std::sqrt(1.0 - cos_moon_incl * cos_moon_incl);
    const double sin_moon_eq_node = sin_moon_node * sin_moon_orbit_to_ecliptic / sin_moon_incl;
    const double cos_moon_eq_node = std::sqrt(1.0 - sin_moon_eq_node * sin_moon_eq_node);
    terms.moon_perigee_longitude = days * 0.001944368 + 5.8351514;
    double moon_arg_perigee = std::atan2(
        sin_moon_node * sin_obliquity / sin_moon_incl,
        sin_moon_eq_node * cos_obliquity * sin_moon_node + cos_moon_eq_node * cos_moon_node);
    moon_arg_perigee = moon_arg_perigee + terms.moon_perigee_longitude - moon_node;
    const double cos_moon_argp = std::cos(moon_arg_perigee);
    const double sin_moon_argp = std::sin(moon_arg_perigee);

    const SatelliteOrbit<V> orbit{terms.cos_inclination,
                                  terms.sin_inclination,
                                  terms.cos_arg_perigee,
                                  terms.sin_arg_perigee,
                                  eccentricity,
                                  terms.eccentricity_sq,
                                  beta_sq,
                                  terms.beta,
                                  mean_motion};

    const BodyOrientation<V> sun{cos_sun_arg_perigee,  sin_sun_arg_perigee, cos_obliquity,
                                 sin_obliquity,        terms.cos_raan,      terms.sin_raan,
                                 sun_perturbation_coef};
    terms.sun = project_body(sun, orbit);

    // The Moon's node is taken relative to the satellite's node.
    const BodyOrientation<V> moon{
        cos_moon_argp,
        sin_moon_argp,
        cos_moon_incl,
        sin_moon_incl,
        cos_moon_eq_node * terms.cos_raan + sin_moon_eq_node * terms.sin_raan,
        terms.sin_raan * cos_moon_eq_node - terms.cos_raan * sin_moon_eq_node,
        moon_perturbation_coef};
    terms.moon = project_body(moon, orbit);

    record.moon_m0 = std::fmod(4.7199672 + 0.2299715 * days - terms.moon_perigee_longitude, two_pi);
    record.sun_m0 = std::fmod(6.2565837 + 0.017201977 * days, two_pi);

    // Solar periodic coefficients.
    const LunarSolarBodyTermsOf<V> &s = terms.sun;
    const V esq = terms.eccentricity_sq;
    record.sun_se2 = 2.0 * s.s1 * s.s6;
    record.sun_se3 = 2.0 * s.s1 * s.s7;
    record.sun_si2 = 2.0 * s.s2 * s.z12;
    record.sun_si3 = 2.0 * s.s2 * (s.z13 - s.z11);
    record.sun_sl2 = -2.0 * s.s3 * s.z2;
    record.sun_sl3 = -2.0 * s.s3 * (s.z3 - s.z1);
    record.sun_sl4 = -2.0 * s.s3 * (-21.0 - 9.0 * esq) * sun_eccentricity;
    record.sun_sgh2 = 2.0 * s.s4 * s.z32;
    record.sun_sgh3 = 2.0 * s.s4 * (s.z33 - s.z31);
    record.sun_sgh4 = -18.0 * s.s4 * sun_eccentricity;
    record.sun_sh2 = -2.0 * s.s2 * s.z22;
    record.sun_sh3 = -2.0 * s.s2 * (s.z23 - s.z21);

    // Lunar periodic coefficients.
    const LunarSolarBodyTermsOf<V> &m = terms.moon;
    record.lp_ee2 = 2.0 * m.s1 * m.s6;
    record.lp_e3 = 2.0 * m.s1 * m.s7;
    record.moon_xi2 = 2.0 * m.s2 * m.z12;
    record.moon_xi3 = 2.0 * m.s2 * (m.z13 - m.z11);
    record.moon_xl2 = -2.0 * m.s3 * m.z2;
    record.moon_xl3 = -2.0 * m.s3 * (m.z3 - m.z1);
    record.moon_xl4 = -2.0 * m.s3 * (-21.0 - 9.0 * esq) * moon_eccentricity;
    record.moon_xgh2 = 2.0 * m.s4 * m.z32;
    record.moon_xgh3 = 2.0 * m.s4 * (m.z33 - m.z31);
    record.moon_xgh4 = -18.0 * m.s4 * moon_eccentricity;
    record.moon_xh2 = -2.0 * m.s2 * m.z22;
    record.moon_xh3 = -2.0 * m.s2 * (m.z23 - m.z21);
}

template <class V, class R>
void deep_space_init_terms(const LunarSolarTermsOf<V> &terms, const DeepSpaceEpoch<V> &epoch,
                           double ke, const V &t, double time_offset, double gmst,
                           MeanElementsOf<V> &current, V &mean_motion_rate, R &record) {
    const V &arg_perigee_epoch = epoch.arg_perigee;
    const V &mean_anomaly_epoch = epoch.mean_anomaly;
    const V &mean_anomaly_rate = epoch.mean_anomaly_rate;
    const V &mean_motion_epoch = epoch.mean_motion;
    const V &raan_epoch = epoch.raan;
    const V &raan_rate = epoch.raan_rate;
    const V &perigee_longitude_rate = epoch.perigee_longitude_rate;
    const V &eccentricity_epoch = epoch.eccentricity;
    const V &eccentricity_epoch_sq = epoch.eccentricity_sq;
    const V cosi = terms.cos_inclination;
    const V sini = terms.sin_inclination;
    const V esq = terms.eccentricity_sq;
    const LunarSolarBodyTermsOf<V> &sun = terms.sun;
    const LunarSolarBodyTermsOf<V> &moon = terms.moon;

    // Resonance class, from the mean motion and eccentricity as they come in.
    record.resonance = 0;
    if (current.mean_motion < 0.0052359877 && current.mean_motion > 0.0034906585) {
        record.resonance = 1;
    }
    if (current.mean_motion >= 0.00826 && current.mean_motion <= 0.00924 &&
        current.eccentricity >= 0.5) {
        record.resonance = 2;
    }

    const bool near_equatorial =
        current.inclination < low_inclination || current.inclination > high_inclination;

    // Solar secular terms.
    const V sun_e = sun.s1 * sun_mean_motion * sun.s5;
    const V sun_i = sun.s2 * sun_mean_motion * (sun.z11 + sun.z13);
    const V sun_l = -sun_mean_motion * sun.s3 * (sun.z1 + sun.z3 - 14.0 - 6.0 * esq);
    const V sun_gh = sun.s4 * sun_mean_motion * (sun.z31 + sun.z33 - 6.0);
    V sun_h = -sun_mean_motion * sun.s2 * (sun.z21 + sun.z23);
    if (near_equatorial) {
        sun_h = 0.0;
    }
    if (sini != 0.0) {
        sun_h = sun_h / sini;
    }
    const V sun_g = sun_gh - cosi * sun_h;

    // Lunar secular terms, added to the solar ones.
    record.ds_e_rate = sun_e + moon.s1 * moon_mean_motion * moon.s5;
    record.ds_i_rate = sun_i + moon.s2 * moon_mean_motion * (moon.z11 + moon.z13);
    record.ds_m_rate = sun_l - moon_mean_motion * moon.s3 * (moon.z1 + moon.z3 - 14.0 - 6.0 * esq);
    const V moon_gh = moon.s4 * moon_mean_motion * (moon.z31 + moon.z33 - 6.0);
    V moon_h = -moon_mean_motion * moon.s2 * (moon.z21 + moon.z23);
    if (near_equatorial) {
        moon_h = 0.0;
    }
    record.ds_argp_rate = sun_g + moon_gh;
    record.ds_raan_rate = sun_h;
    if (sini != 0.0) {
        record.ds_argp_rate = record.ds_argp_rate - cosi / sini * moon_h;
        record.ds_raan_rate = record.ds_raan_rate + moon_h / sini;
    }
    mean_motion_rate = 0.0;

    const double sidereal = std::fmod(gmst + time_offset * earth_rotation_rate, two_pi);

    // Advance the mean elements by the lunar-solar secular rates.
    apply_secular_rates(secular_rates_of(record), t, current);

    if (record.resonance == 0) {
        return;
    }

    const V semi_major_axis = pow(current.mean_motion / ke, two_thirds);

    if (record.resonance == 2) {
        // Half-day resonance: eccentricity functions of the epoch eccentricity.
        const V e = eccentricity_epoch;
        const V e2 = eccentricity_epoch_sq;
        const V e3 = e * e2;

        const V g201 = -0.306 - (e - 0.64) * 0.440;
        V g211, g310, g322, g410, g422, g520;
        if (e <= 0.65) {
            g211 = quadratic(3.616, -13.247, 16.29, e, e2);
            g310 = cubic(-19.302, 117.39, -228.419, 156.591, e, e2, e3);
            g322 = cubic(-18.9068, 109.7927, -214.6334, 146.5816, e, e2, e3);
            g410 = cubic(-41.122, 242.694, -471.094, 313.953, e, e2, e3);
            g422 = cubic(-146.407, 841.88, -1629.014, 1083.435, e, e2, e3);
            g520 = cubic(-532.114, 3017.977, -5740.032, 3708.276, e, e2, e3);
        } else {
            g211 = cubic(-72.099, 331.819, -508.738, 266.724, e, e2, e3);
            g310 = cubic(-346.844, 1582.851, -2415.925, 1246.113, e, e2, e3);
            g322 = cubic(-342.585, 1554.908, -2366.899, 1215.972, e, e2, e3);
            g410 = cubic(-1052.797, 4758.686, -7193.992, 3651.957, e, e2, e3);
            g422 = cubic(-3581.69, 16178.11, -24462.77, 12422.52, e, e2, e3);
            if (e <= 0.715) {
                g520 = quadratic(1464.74, -4664.75, 3763.64, e, e2);
            } else {
                g520 = cubic(-5149.66, 29936.92, -54087.36, 31324.56, e, e2, e3);
            }
        }
        V g533, g521, g532;
        if (e < 0.7) {
            g533 = cubic(-919.2277, 4988.61, -9064.77, 5542.21, e, e2, e3);
            g521 = cubic(-822.71072, 4568.6173, -8491.4146, 5337.524, e, e2, e3);
            g532 = cubic(-853.666, 4690.25, -8624.77, 5341.4, e, e2, e3);
        } else {
            g533 = cubic(-37995.78, 161616.52, -229838.2, 109377.94, e, e2, e3);
            g521 = cubic(-51752.104, 218913.95, -309468.16, 146349.42, e, e2, e3);
            g532 = cubic(-40023.88, 170470.89, -242699.48, 115605.82, e, e2, e3);
        }

        // Inclination functions.
        const V cos2 = cosi * cosi;
        const V sin2 = sini * sini;
        const V f220 = 0.75 * (1.0 + 2.0 * cosi + cos2);
        const V f221 = 1.5 * sin2;
        const V f321 = 1.875 * sini * (1.0 - 2.0 * cosi - 3.0 * cos2);
        const V f322 = -1.875 * sini * (1.0 + 2.0 * cosi - 3.0 * cos2);
        const V f441 = 35.0 * sin2 * f220;
        const V f442 = 39.3750 * sin2 * sin2;
        const V f522 = 9.84375 * sini *
                       (sin2 * (1.0 - 2.0 * cosi - 5.0 * cos2) +
                        0.33333333 * (-2.0 + 4.0 * cosi + 6.0 * cos2));
        const V f523 = sini * (4.92187512 * sin2 * (-2.0 - 4.0 * cosi + 10.0 * cos2) +
                               6.56250012 * (1.0 + 2.0 * cosi - 3.0 * cos2));
        const V f542 =
            29.53125 * sini * (2.0 - 8.0 * cosi + cos2 * (-12.0 + 8.0 * cosi + 10.0 * cos2));
        const V f543 =
            29.53125 * sini * (-2.0 - 8.0 * cosi + cos2 * (12.0 + 8.0 * cosi - 10.0 * cos2));

        // Coefficients, one power of the semi-major axis more per degree.
        const V n = current.mean_motion;
        V temp1 = 3.0 * (n * n) * (semi_major_axis * semi_major_axis);
        V temp = temp1 * q22;
        record.res_d2201 = temp * f220 * g201;
        record.res_d2211 = temp * f221 * g211;
        temp1 = temp1 * semi_major_axis;
        temp = temp1 * r32;
        record.res_d3210 = temp * f321 * g310;
        record.res_d3222 = temp * f322 * g322;
        temp1 = temp1 * semi_major_axis;
        temp = 2.0 * temp1 * r44;
        record.res_d4410 = temp * f441 * g410;
        record.res_d4422 = temp * f442 * g422;
        temp1 = temp1 * semi_major_axis;
        temp = temp1 * r52;
        record.res_d5220 = temp * f522 * g520;
        record.res_d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * r54;
        record.res_d5421 = temp * f542 * g521;
        record.res_d5433 = temp * f543 * g533;

        record.res_lambda0 =
            fmod(mean_anomaly_epoch + raan_epoch + raan_epoch - sidereal - sidereal, two_pi);
        record.res_xfact = mean_anomaly_rate + record.ds_m_rate +
                           2.0 * (raan_rate + record.ds_raan_rate - earth_rotation_rate) -
                           mean_motion_epoch;
    }

    if (record.resonance == 1) {
        // One-day resonance.
        const V g200 = 1.0 + esq * (-2.5 + 0.8125 * esq);
        const V g310 = 1.0 + 2.0 * esq;
        const V g300 = 1.0 + esq * (-6.0 + 6.60937 * esq);
        const V f220 = 0.75 * (1.0 + cosi) * (1.0 + cosi);
        const V f311 = 0.9375 * sini * sini * (1.0 + 3.0 * cosi) - 0.75 * (1.0 + cosi);
        const V one_plus_cos = 1.0 + cosi;
        const V f330 = 1.875 * one_plus_cos * one_plus_cos * one_plus_cos;

        const V n = current.mean_motion;
        const V delta = 3.0 * n * n * semi_major_axis * semi_major_axis;
        record.res_del2 = 2.0 * delta * f220 * g200 * q22;
        record.res_del3 = 3.0 * delta * f330 * g300 * q33 * semi_major_axis;
        record.res_del1 = delta * f311 * g310 * q31 * semi_major_axis;

        record.res_lambda0 =
            fmod(mean_anomaly_epoch + raan_epoch + arg_perigee_epoch - sidereal, two_pi);
        record.res_xfact = mean_anomaly_rate + perigee_longitude_rate - earth_rotation_rate +
                           record.ds_m_rate + record.ds_argp_rate + record.ds_raan_rate -
                           mean_motion_epoch;
    }

    // Start of the resonance integrator, at the epoch.
    record.res_lambda = record.res_lambda0;
    record.res_n = mean_motion_epoch;
    record.res_time = 0.0;
    current.mean_motion = mean_motion_epoch + mean_motion_rate;
}

}  // namespace lanes
}  // namespace orbit_model
