// Lunar and solar terms shared by the deep-space model.
//
// The Sun and the Moon perturb a deep-space orbit through the same geometry:
// the direction of the body, given by the orientation of its own orbit,
// projected onto the satellite's orbit plane and perigee. One projection
// routine serves both bodies; the Moon's orbit orientation at the epoch comes
// from linear theories in time, the Sun's is fixed (ecliptic and perigee).
#include <cmath>

#include "model_constants.hpp"
#include "orbit_model.hpp"

namespace orbit_model {

namespace {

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
struct BodyOrientation {
    double cos_arg_perigee;    // cg
    double sin_arg_perigee;    // sg
    double cos_inclination;    // cI
    double sin_inclination;    // sI
    double cos_node;           // ch
    double sin_node;           // sh
    double perturbation_coef;  // C
};

// Quantities of the satellite's orbit that both passes share.
struct SatelliteOrbit {
    double cos_inclination, sin_inclination;
    double cos_arg_perigee, sin_arg_perigee;
    double eccentricity, eccentricity_sq;
    double beta_sq, beta;
    double mean_motion;
};

// Projection of one body onto the satellite's orbit: the s and z coefficients.
LunarSolarBodyTerms project_body(const BodyOrientation &body, const SatelliteOrbit &orbit) {
    const double cg = body.cos_arg_perigee;
    const double sg = body.sin_arg_perigee;
    const double cI = body.cos_inclination;
    const double sI = body.sin_inclination;
    const double ch = body.cos_node;
    const double sh = body.sin_node;
    const double cosi = orbit.cos_inclination;
    const double sini = orbit.sin_inclination;
    const double cosw = orbit.cos_arg_perigee;
    const double sinw = orbit.sin_arg_perigee;
    const double esq = orbit.eccentricity_sq;
    const double beta_sq = orbit.beta_sq;

    // Direction cosines of the body's orbit in the equatorial frame ...
    const double a1 = cg * ch + sg * cI * sh;
    const double a3 = -sg * ch + cg * cI * sh;
    const double a7 = -cg * sh + sg * cI * ch;
    const double a8 = sg * sI;
    const double a9 = sg * sh + cg * cI * ch;
    const double a10 = cg * sI;

    // ... turned into the satellite's orbit plane ...
    const double a2 = cosi * a7 + sini * a8;
    const double a4 = cosi * a9 + sini * a10;
    const double a5 = -sini * a7 + cosi * a8;
    const double a6 = -sini * a9 + cosi * a10;

    // ... and measured from the satellite's perigee.
    const double x1 = a1 * cosw + a2 * sinw;
    const double x2 = a3 * cosw + a4 * sinw;
    const double x3 = -a1 * sinw + a2 * cosw;
    const double x4 = -a3 * sinw + a4 * cosw;
    const double x5 = a5 * sinw;
    const double x6 = a6 * sinw;
    const double x7 = a5 * cosw;
    const double x8 = a6 * cosw;

    LunarSolarBodyTerms out{};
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

}  // namespace

void deep_space_common(double epoch, double eccentricity, double arg_perigee, double time_offset,
                       double inclination, double raan, double mean_motion, LunarSolarTerms &terms,
                       SatelliteRecord &record) {
    terms.mean_motion = mean_motion;
    terms.eccentricity = eccentricity;
    terms.sin_raan = std::sin(raan);
    terms.cos_raan = std::cos(raan);
    terms.sin_arg_perigee = std::sin(arg_perigee);
    terms.cos_arg_perigee = std::cos(arg_perigee);
    terms.sin_inclination = std::sin(inclination);
    terms.cos_inclination = std::cos(inclination);
    terms.eccentricity_sq = eccentricity * eccentricity;
    const double beta_sq = 1.0 - terms.eccentricity_sq;
    terms.beta = std::sqrt(beta_sq);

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

    const SatelliteOrbit orbit{terms.cos_inclination,
                               terms.sin_inclination,
                               terms.cos_arg_perigee,
                               terms.sin_arg_perigee,
                               eccentricity,
                               terms.eccentricity_sq,
                               beta_sq,
                               terms.beta,
                               mean_motion};

    const BodyOrientation sun{cos_sun_arg_perigee,  sin_sun_arg_perigee, cos_obliquity,
                              sin_obliquity,        terms.cos_raan,      terms.sin_raan,
                              sun_perturbation_coef};
    terms.sun = project_body(sun, orbit);

    // The Moon's node is taken relative to the satellite's node.
    const BodyOrientation moon{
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
    const LunarSolarBodyTerms &s = terms.sun;
    const double esq = terms.eccentricity_sq;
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
    const LunarSolarBodyTerms &m = terms.moon;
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

}  // namespace orbit_model
