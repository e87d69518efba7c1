// Lunar-solar secular rates and the set-up of the geopotential resonance
// terms of a deep-space orbit.
//
// Orbits whose mean motion is commensurate with the Earth's rotation feel the
// tesseral harmonics of the geopotential cumulatively: one revolution per day
// (synchronous orbits, periods between 20 and 30 hours) or two revolutions
// per day (eccentric 12-hour orbits of the Molniya kind). For those the
// resonance coefficients, the frequency term and the start state of the
// resonance integrator are set here.
#include <cmath>

#include "model_constants.hpp"
#include "orbit_model.hpp"
#include "record_terms.hpp"

namespace orbit_model {

namespace {

// Resonance constants of the geopotential.
constexpr double q22 = 1.7891679e-6;
// q22 enters both resonance classes; q31 and q33 serve the one-day terms alone, and the four r
// constants the half-day terms alone.
constexpr double q31 = 2.1460748e-6;
constexpr double q33 = 2.2123015e-7;
constexpr double r32 = 3.7393792e-7;
constexpr double r44 = 7.3636953e-9;
constexpr double r52 = 1.1428639e-7;
constexpr double r54 = 2.1765803e-9;

// Inclinations within 3 degrees of the equatorial plane (prograde or
// retrograde): the node is ill-defined there and its lunar-solar rate is dropped.
constexpr double low_inclination = 0.052359877;
// Pi minus low_inclination, so the two bands about the equatorial plane are equally wide.
constexpr double high_inclination = 3.0892327765897933;

// Cubic polynomial c0 + c1 e + c2 e^2 + c3 e^3, summed from the constant term up.
double cubic(double c0, double c1, double c2, double c3, double e, double e2, double e3) {
    // The caller passes the powers ready-made, so one set of e, e2 and e3 serves every fit.
    return c0 + c1 * e + c2 * e2 + c3 * e3;
}

double quadratic(double c0, double c1, double c2, double e, double e2) {
    return c0 + c1 * e + c2 * e2;
}

}  // namespace

// Expects terms already filled by deep_space_common for the same orbit. The secular rates go into
// the record, current is advanced by them over t, and for a resonant orbit the coefficients, phase
// angle and integrator start follow. The elements in current are both input and output: the class
// and the equatorial test read them before the advance, the resonance coefficients after it.
void deep_space_init(const LunarSolarTerms &terms, double ke, double arg_perigee_epoch, double t,
                     double time_offset, double gmst, double mean_anomaly_epoch,
                     double mean_anomaly_rate, double mean_motion_epoch, double raan_epoch,
                     double raan_rate, double perigee_longitude_rate, double eccentricity_epoch,
                     double eccentricity_epoch_sq, MeanElements &current, double &mean_motion_rate,
                     SatelliteRecord &record) {
    const double cosi = terms.cos_inclination;
    const double sini = terms.sin_inclination;
    const double esq = terms.eccentricity_sq;
    const LunarSolarBodyTerms &sun = terms.sun;
    const LunarSolarBodyTerms &moon = terms.moon;

    // Resonance class, from the mean motion and eccentricity as they come in.
    record.resonance = 0;
    // Mean motions are in rad/min: the limits are 2 pi / 1200 and 2 pi / 1800, periods of 20 and
    // 30 hours, both excluded. One turn in 1440 minutes, 0.004363, falls between them.
    if (current.mean_motion < 0.0052359877 && current.mean_motion > 0.0034906585) {
        record.resonance = 1;
    }
    // Periods of about 680 to 761 minutes, limits included. The range lies wholly above the
    // one-day range, so the two tests cannot both hold. A 12-hour orbit with eccentricity 0.3
    // stays in class 0.
    if (current.mean_motion >= 0.00826 && current.mean_motion <= 0.00924 &&
        current.eccentricity >= 0.5) {
        record.resonance = 2;
    }

    const bool near_equatorial =
        current.inclination < low_inclination || current.inclination > high_inclination;

    // Solar secular terms.
    const double sun_e = sun.s1 * sun_mean_motion * sun.s5;
    const double sun_i = sun.s2 * sun_mean_motion * (sun.z11 + sun.z13);
    const double sun_l = -sun_mean_motion * sun.s3 * (sun.z1 + sun.z3 - 14.0 - 6.0 * esq);
    const double sun_gh = sun.s4 * sun_mean_motion * (sun.z31 + sun.z33 - 6.0);
    double sun_h = -sun_mean_motion * sun.s2 * (sun.z21 + sun.z23);
    if (near_equatorial) {
        sun_h = 0.0;
    }
    // At exactly zero inclination sun_h has already been set to zero, and skipping the division
    // avoids 0/0, which would spread NaN into the perigee and node rates.
    if (sini != 0.0) {
        sun_h = sun_h / sini;
    }
    // sun_h is by now the node rate itself, so this takes the node's share, cos i times that rate,
    // out of the perigee rate.
    const double sun_g = sun_gh - cosi * sun_h;

    // Lunar secular terms, added to the solar ones.
    record.ds_e_rate = sun_e + moon.s1 * moon_mean_motion * moon.s5;
    record.ds_i_rate = sun_i + moon.s2 * moon_mean_motion * (moon.z11 + moon.z13);
    record.ds_m_rate = sun_l - moon_mean_motion * moon.s3 * (moon.z1 + moon.z3 - 14.0 - 6.0 * esq);
    const double moon_gh = moon.s4 * moon_mean_motion * (moon.z31 + moon.z33 - 6.0);
    double moon_h = -moon_mean_motion * moon.s2 * (moon.z21 + moon.z23);
    if (near_equatorial) {
        moon_h = 0.0;
    }
    record.ds_argp_rate = sun_g + moon_gh;
    record.ds_raan_rate = sun_h;
    // moon_h, unlike sun_h, has not been divided by sin i yet; both uses divide here under the
    // same guard against a zero sine.
    if (sini != 0.0) {
        record.ds_argp_rate = record.ds_argp_rate - cosi / sini * moon_h;
        record.ds_raan_rate = record.ds_raan_rate + moon_h / sini;
    }
    // Stays zero through the rest of this function, for resonant orbits too.
    mean_motion_rate = 0.0;

    const double sidereal = std::fmod(gmst + time_offset * earth_rotation_rate, two_pi);

    // Advance the mean elements by the lunar-solar secular rates.
    lanes::apply_secular_rates(secular_rates_of(record), t, current);

    // A non-resonant orbit leaves with its res_ fields untouched and current.mean_motion not
    // reset.
    if (record.resonance == 0) {
        return;
    }

    // By Kepler's third law, a = (ke / n)^(2/3), so the value held here is the reciprocal 1/a: a
    // mean motion of ke / 8 gives 0.25, an orbit of radius 4.
    const double semi_major_axis = std::pow(current.mean_motion / ke, two_thirds);

    if (record.resonance == 2) {
        // Half-day resonance: eccentricity functions of the epoch eccentricity.
        const double e = eccentricity_epoch;
        const double e2 = eccentricity_epoch_sq;
        const double e3 = e * e2;

        const double g201 = -0.306 - (e - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520;
        // The fits are piecewise in eccentricity, and the breaks differ between functions. At e =
        // 0.68 the first five come from the upper set, g520 from its quadratic, and g533, g521 and
        // g532 from their lower set.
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
        double g533, g521, g532;
        // Here the break itself belongs to the upper set, whereas e = 0.65 and e = 0.715 above
        // belong to the lower one.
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
        const double cos2 = cosi * cosi;
        const double sin2 = sini * sini;
        // Equal to 0.75 (1 + cos i)^2: 3 at zero inclination, 0 at 180 degrees. f441 below builds
        // on it.
        const double f220 = 0.75 * (1.0 + 2.0 * cosi + cos2);
        const double f221 = 1.5 * sin2;
        const double f321 = 1.875 * sini * (1.0 - 2.0 * cosi - 3.0 * cos2);
        const double f322 = -1.875 * sini * (1.0 + 2.0 * cosi - 3.0 * cos2);
        const double f441 = 35.0 * sin2 * f220;
        const double f442 = 39.3750 * sin2 * sin2;
        const double f522 = 9.84375 * sini *
                            (sin2 * (1.0 - 2.0 * cosi - 5.0 * cos2) +
                             0.33333333 * (-2.0 + 4.0 * cosi + 6.0 * cos2));
        const double f523 = sini * (4.92187512 * sin2 * (-2.0 - 4.0 * cosi + 10.0 * cos2) +
                                    6.56250012 * (1.0 + 2.0 * cosi - 3.0 * cos2));
        const double f542 =
            29.53125 * sini * (2.0 - 8.0 * cosi + cos2 * (-12.0 + 8.0 * cosi + 10.0 * cos2));
        const double f543 =
            29.53125 * sini * (-2.0 - 8.0 * cosi + cos2 * (12.0 + 8.0 * cosi - 10.0 * cos2));

        // Coefficients, one power of the semi-major axis more per degree.
        const double n = current.mean_motion;
        // temp1 is a running product that starts with the second power of 1/a. Each later
        // multiplication raises it by one, so the groups below must keep their order: r32 takes
        // the third power, r44 the fourth, r52 and r54 the fifth.
        double temp1 = 3.0 * (n * n) * (semi_major_axis * semi_major_axis);
        double temp = temp1 * q22;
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

        // The resonance angle M + 2 node - 2 sidereal, from the epoch elements rather than the
        // advanced ones. std::fmod keeps the sign, so it may be negative.
        record.res_lambda0 =
            std::fmod(mean_anomaly_epoch + raan_epoch + raan_epoch - sidereal - sidereal, two_pi);
        // Rate of that same angle, lunar-solar parts included, less the epoch mean motion. The
        // node and the Earth's rotation count twice, as in the angle; the perigee is in neither.
        record.res_xfact = mean_anomaly_rate + record.ds_m_rate +
                           2.0 * (raan_rate + record.ds_raan_rate - earth_rotation_rate) -
                           mean_motion_epoch;
    }

    if (record.resonance == 1) {
        // One-day resonance.
        const double g200 = 1.0 + esq * (-2.5 + 0.8125 * esq);
        const double g310 = 1.0 + 2.0 * esq;
        const double g300 = 1.0 + esq * (-6.0 + 6.60937 * esq);
        const double f220 = 0.75 * (1.0 + cosi) * (1.0 + cosi);
        // At zero inclination this is -1.5, while f220 is 3 and f330 is 15.
        const double f311 = 0.9375 * sini * sini * (1.0 + 3.0 * cosi) - 0.75 * (1.0 + cosi);
        const double one_plus_cos = 1.0 + cosi;
        const double f330 = 1.875 * one_plus_cos * one_plus_cos * one_plus_cos;

        const double n = current.mean_motion;
        // Carries the second power of 1/a; res_del3 and res_del1 multiply in one more.
        const double delta = 3.0 * n * n * semi_major_axis * semi_major_axis;
        record.res_del2 = 2.0 * delta * f220 * g200 * q22;
        record.res_del3 = 3.0 * delta * f330 * g300 * q33 * semi_major_axis;
        record.res_del1 = delta * f311 * g310 * q31 * semi_major_axis;

        // Here the angle is M + node + perigee - sidereal, each counted once, so the rate below
        // takes the perigee longitude rate and both the ds_argp and ds_raan rates once.
        record.res_lambda0 =
            std::fmod(mean_anomaly_epoch + raan_epoch + arg_perigee_epoch - sidereal, two_pi);
        record.res_xfact = mean_anomaly_rate + perigee_longitude_rate - earth_rotation_rate +
                           record.ds_m_rate + record.ds_argp_rate + record.ds_raan_rate -
                           mean_motion_epoch;
    }

    // Start of the resonance integrator, at the epoch.
    record.res_lambda = record.res_lambda0;
    // The integrator starts from the epoch mean motion, matching res_time = 0, whatever t was
    // passed.
    record.res_n = mean_motion_epoch;
    record.res_time = 0.0;
    // Comes last because the coefficients above still needed the incoming mean motion. With a zero
    // rate this leaves the epoch value.
    current.mean_motion = mean_motion_epoch + mean_motion_rate;
}

}  // namespace orbit_model
