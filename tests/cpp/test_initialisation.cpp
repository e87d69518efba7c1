// Initialisation of a record: the gravity constants, the drag regimes by
// perigee height, the switch to the deep-space model at a 225-minute period,
// the cleared deep-space terms of near-Earth orbits and the sidereal angle at
// epoch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>

#include "orbit_model.hpp"

namespace {

using orbit_model::ParseStatus;
using orbit_model::SatelliteRecord;

constexpr double two_pi = 6.283185307179586;
constexpr double earth_radius_km = 6378.135;

const std::string leo_line1 =
    "1 43210U 18045B   21123.45678912  .00001234  00000-0  12345-4 0  9998";
const std::string leo_line2 =
    "2 43210  51.6443 210.1234 0006703 130.5360 325.0288 15.49180374123457";
// Near-geostationary: one revolution per sidereal day.
const std::string geo_line2 =
    "2 43210   0.0500 210.1234 0002000 130.5360 325.0288  1.00270000123453";

// Parses fresh copies of the two lines into a cleared record.
SatelliteRecord parse(const std::string &line1, const std::string &line2) {
    char buffer1[80] = {};
    char buffer2[80] = {};
    std::strncpy(buffer1, line1.c_str(), sizeof buffer1 - 1);
    std::strncpy(buffer2, line2.c_str(), sizeof buffer2 - 1);
    SatelliteRecord record{};
    const ParseStatus status = orbit_model::parse_tle_lines(buffer1, buffer2, record);
    EXPECT_EQ(status, ParseStatus::initialised);
    return record;
}

// Semi-major axis (ER) that goes with the record's Brouwer mean motion.
double brouwer_semi_major_axis(const SatelliteRecord &r) {
    return std::pow(r.ke / r.mean_motion_brouwer, 2.0 / 3.0);
}

// The record's fields that hold the deep-space lunar-solar and resonance
// terms, the sidereal angle at epoch excepted.
const std::pair<const char *, double SatelliteRecord::*> deep_space_fields[] = {
    {"res_d2201", &SatelliteRecord::res_d2201},
    {"res_d2211", &SatelliteRecord::res_d2211},
    {"res_d3210", &SatelliteRecord::res_d3210},
    {"res_d3222", &SatelliteRecord::res_d3222},
    {"res_d4410", &SatelliteRecord::res_d4410},
    {"res_d4422", &SatelliteRecord::res_d4422},
    {"res_d5220", &SatelliteRecord::res_d5220},
    {"res_d5232", &SatelliteRecord::res_d5232},
    {"res_d5421", &SatelliteRecord::res_d5421},
    {"res_d5433", &SatelliteRecord::res_d5433},
    {"ds_e_rate", &SatelliteRecord::ds_e_rate},
    {"res_del1", &SatelliteRecord::res_del1},
    {"res_del2", &SatelliteRecord::res_del2},
    {"res_del3", &SatelliteRecord::res_del3},
    {"ds_i_rate", &SatelliteRecord::ds_i_rate},
    {"ds_m_rate", &SatelliteRecord::ds_m_rate},
    {"ds_raan_rate", &SatelliteRecord::ds_raan_rate},
    {"ds_argp_rate", &SatelliteRecord::ds_argp_rate},
    {"lp_e3", &SatelliteRecord::lp_e3},
    {"lp_ee2", &SatelliteRecord::lp_ee2},
    {"lp_pe", &SatelliteRecord::lp_pe},
    {"lp_pgh", &SatelliteRecord::lp_pgh},
    {"lp_ph", &SatelliteRecord::lp_ph},
    {"lp_pinc", &SatelliteRecord::lp_pinc},
    {"lp_pl", &SatelliteRecord::lp_pl},
    {"sun_se2", &SatelliteRecord::sun_se2},
    {"sun_se3", &SatelliteRecord::sun_se3},
    {"sun_sgh2", &SatelliteRecord::sun_sgh2},
    {"sun_sgh3", &SatelliteRecord::sun_sgh3},
    {"sun_sgh4", &SatelliteRecord::sun_sgh4},
    {"sun_sh2", &SatelliteRecord::sun_sh2},
    {"sun_sh3", &SatelliteRecord::sun_sh3},
    {"sun_si2", &SatelliteRecord::sun_si2},
    {"sun_si3", &SatelliteRecord::sun_si3},
    {"sun_sl2", &SatelliteRecord::sun_sl2},
    {"sun_sl3", &SatelliteRecord::sun_sl3},
    {"sun_sl4", &SatelliteRecord::sun_sl4},
    {"res_xfact", &SatelliteRecord::res_xfact},
    {"moon_xgh2", &SatelliteRecord::moon_xgh2},
    {"moon_xgh3", &SatelliteRecord::moon_xgh3},
    {"moon_xgh4", &SatelliteRecord::moon_xgh4},
    {"moon_xh2", &SatelliteRecord::moon_xh2},
    {"moon_xh3", &SatelliteRecord::moon_xh3},
    {"moon_xi2", &SatelliteRecord::moon_xi2},
    {"moon_xi3", &SatelliteRecord::moon_xi3},
    {"moon_xl2", &SatelliteRecord::moon_xl2},
    {"moon_xl3", &SatelliteRecord::moon_xl3},
    {"moon_xl4", &SatelliteRecord::moon_xl4},
    {"res_lambda0", &SatelliteRecord::res_lambda0},
    {"moon_m0", &SatelliteRecord::moon_m0},
    {"sun_m0", &SatelliteRecord::sun_m0},
    {"res_time", &SatelliteRecord::res_time},
    {"res_lambda", &SatelliteRecord::res_lambda},
    {"res_n", &SatelliteRecord::res_n},
};

void expect_near_earth_state(const SatelliteRecord &r) {
    EXPECT_EQ(r.model_kind, 'n');
    EXPECT_EQ(r.resonance, 0);
    for (const auto &field : deep_space_fields) {
        EXPECT_EQ(r.*field.second, 0.0) << field.first;
    }
    EXPECT_GT(r.gmst_epoch, 0.0);
    EXPECT_LT(r.gmst_epoch, two_pi);
}

// The higher-order drag fields that simplified drag leaves at 0.
void expect_higher_order_drag(const SatelliteRecord &r, bool present) {
    const double values[] = {r.drag_d2, r.drag_d3, r.drag_d4, r.t3_coef, r.t4_coef, r.t5_coef};
    for (double value : values) {
        if (present) {
            EXPECT_NE(value, 0.0);
        } else {
            EXPECT_EQ(value, 0.0);
        }
    }
}

TEST(GravityConstants, AreTheWgs72ValuesBitForBit) {
    const orbit_model::GravityConstants c = orbit_model::wgs72_constants();
    EXPECT_EQ(c.mu, 398600.8);
    EXPECT_EQ(c.earth_radius_km, 6378.135);
    EXPECT_EQ(c.ke, 0.07436691613317342);
    EXPECT_EQ(c.minutes_per_tu, 13.446839696959309);
    EXPECT_EQ(c.j2, 0.001082616);
    EXPECT_EQ(c.j3, -2.53881e-6);
    EXPECT_EQ(c.j4, -1.65597e-6);
    EXPECT_EQ(c.j3_over_j2, -0.002345069720011528);
    EXPECT_EQ(c.j3_over_j2, c.j3 / c.j2);

    const SatelliteRecord r = parse(leo_line1, leo_line2);
    EXPECT_EQ(std::memcmp(&r.minutes_per_tu, &c.minutes_per_tu, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.mu, &c.mu, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.earth_radius_km, &c.earth_radius_km, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.ke, &c.ke, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.j2, &c.j2, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.j3, &c.j3, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.j4, &c.j4, sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(&r.j3_over_j2, &c.j3_over_j2, sizeof(double)), 0);
}

TEST(InitOrbit, NearEarthRecordIsInitialisedWithoutDeepSpaceTerms) {
    const SatelliteRecord r = parse(leo_line1, leo_line2);
    EXPECT_EQ(r.init_flag, 'n');
    EXPECT_EQ(r.operation_mode, 'i');
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.t_since, 0.0);
    EXPECT_EQ(r.simple_drag, 0);
    expect_higher_order_drag(r, true);
    expect_near_earth_state(r);
    // 15.49 rev/day is a period of 93 minutes: a semi-major axis of about
    // 6790 km, a perigee of about 410 km.
    EXPECT_NEAR(r.semi_major_axis * earth_radius_km, 6790.0, 20.0);
    EXPECT_NEAR(r.perigee_alt * earth_radius_km, 407.0, 20.0);
    EXPECT_GT(r.apogee_alt, r.perigee_alt);
    // The un-Kozai correction of a 51.6-degree orbit lowers the mean motion
    // by a few parts in 10^4.
    EXPECT_LT(r.mean_motion_brouwer, r.mean_motion);
    EXPECT_GT(r.mean_motion_brouwer, 0.999 * r.mean_motion);
    // State of the propagation to the epoch.
    EXPECT_NEAR(r.cur_mean_motion, r.mean_motion_brouwer, 1e-15);
    EXPECT_NEAR(r.cur_eccentricity, r.eccentricity, 1e-12);
}

TEST(InitOrbit, ReinitialisingClearsTheDeepSpaceTermsOfTheFormerOrbit) {
    SatelliteRecord r = parse(leo_line1, geo_line2);
    ASSERT_EQ(r.model_kind, 'd');
    const SatelliteRecord leo = parse(leo_line1, leo_line2);
    orbit_model::init_orbit("43210", (leo.jd_epoch_frac + leo.jd_epoch) - 2433281.5, leo.bstar,
                            leo.ndot, leo.nddot, leo.eccentricity, leo.arg_perigee, leo.inclination,
                            leo.mean_anomaly, leo.mean_motion, leo.raan, r);
    expect_near_earth_state(r);
    EXPECT_EQ(r.simple_drag, leo.simple_drag);
    EXPECT_EQ(r.mean_motion_brouwer, leo.mean_motion_brouwer);
    EXPECT_EQ(r.m_rate, leo.m_rate);
    EXPECT_EQ(r.drag_c1, leo.drag_c1);
    EXPECT_EQ(r.drag_d2, leo.drag_d2);
    EXPECT_EQ(r.t5_coef, leo.t5_coef);
    EXPECT_EQ(r.gmst_epoch, leo.gmst_epoch);
    EXPECT_EQ(r.cur_mean_anomaly, leo.cur_mean_anomaly);
}

// Drag regimes by perigee height: simplified drag under 220 km; the density
// parameter s of the atmosphere at 78 km for perigees of 156 km and more, at
// (perigee - 78) km under 156 km, at 20 km under 98 km.
struct DragCase {
    const char *name;
    const char *line2;  // eccentricity 0.01, mean motion chosen for the perigee
    double perigee_min_km, perigee_max_km;
    int simple_drag;
    double s_height_km;  // height of s above the surface; < 0: perigee - 78 km
};

// Failure messages name the case.
std::ostream &operator<<(std::ostream &out, const DragCase &c) {
    return out << c.name;
}

class DragRegime : public ::testing::TestWithParam<DragCase> {};

TEST_P(DragRegime, SetsSimpleDragAndAtmosphere) {
    const DragCase &c = GetParam();
    const SatelliteRecord r = parse(leo_line1, c.line2);
    const double a0 = brouwer_semi_major_axis(r);
    const double perigee_km = (a0 * (1.0 - r.eccentricity) - 1.0) * earth_radius_km;
    ASSERT_GT(perigee_km, c.perigee_min_km);
    ASSERT_LT(perigee_km, c.perigee_max_km);
    EXPECT_EQ(r.model_kind, 'n');
    EXPECT_EQ(r.simple_drag, c.simple_drag);
    expect_higher_order_drag(r, c.simple_drag == 0);

    // s and q0 from what the record keeps: eta = e a0 xi with xi = 1/(a0 - s),
    // and C5 = 2 q0 xi^4 / psi^7 a0 beta^2 (1 + 2.75 (eta^2 + e eta) + e eta^3).
    const double s_height_km = c.s_height_km < 0.0 ? perigee_km - 78.0 : c.s_height_km;
    const double expected_s = s_height_km / earth_radius_km + 1.0;
    const double expected_q0 = std::pow((120.0 - s_height_km) / earth_radius_km, 4.0);
    const double e = r.eccentricity;
    const double xi = r.eta / (e * a0);
    EXPECT_NEAR(a0 - 1.0 / xi, expected_s, 1e-12);
    const double eta_sq = r.eta * r.eta;
    const double e_eta = e * r.eta;
    const double psi_sq = std::fabs(1.0 - eta_sq);
    const double q0 = r.drag_c5 * std::pow(psi_sq, 3.5) /
                      (2.0 * std::pow(xi, 4.0) * a0 * (1.0 - e * e) *
                       (1.0 + 2.75 * (eta_sq + e_eta) + e_eta * eta_sq));
    EXPECT_NEAR(q0 / expected_q0, 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    InitOrbit, DragRegime,
    ::testing::Values(
        DragCase{"perigee_300km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 15.67193448123458", 280.0,
                 320.0, 0, 78.0},
        DragCase{"perigee_225km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 15.93971456123450", 221.0,
                 229.0, 0, 78.0},
        DragCase{"perigee_215km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 15.97599824123459", 211.0,
                 219.0, 1, 78.0},
        DragCase{"perigee_160km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 16.17807044123458", 157.0,
                 165.0, 1, 78.0},
        DragCase{"perigee_130km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 16.29007923123459", 110.0,
                 150.0, 1, -1.0},
        DragCase{"perigee_90km",
                 "2 43210  51.6443 210.1234 0100000 130.5360 325.0288 16.44144792123452", 80.0,
                 97.0, 1, 20.0}),
    [](const ::testing::TestParamInfo<DragCase> &info) { return std::string(info.param.name); });

// Eccentricities up to 1e-4 leave out the drag terms that divide by it.
TEST(InitOrbit, SmallEccentricityLeavesOutDragTermsDividingByIt) {
    const SatelliteRecord at_limit =
        parse(leo_line1, "2 43210  51.6443 210.1234 0001000 130.5360 325.0288 15.49180374123452");
    ASSERT_EQ(at_limit.eccentricity, 1.0e-4);
    EXPECT_EQ(at_limit.argp_drag_coef, 0.0);
    EXPECT_EQ(at_limit.m_drag_coef, 0.0);

    const SatelliteRecord above =
        parse(leo_line1, "2 43210  51.6443 210.1234 0001001 130.5360 325.0288 15.49180374123453");
    EXPECT_NE(above.argp_drag_coef, 0.0);
    EXPECT_LT(above.m_drag_coef, 0.0);  // -2/3 q0 xi^4 B* / (e eta) with B* > 0
}

TEST(InitOrbit, RetrogradeEquatorialOrbitKeepsLongPeriodCoefficientFinite) {
    const SatelliteRecord r =
        parse(leo_line1, "2 43210 180.0000 210.1234 0006703 130.5360 325.0288 15.49180374123453");
    ASSERT_EQ(std::cos(r.inclination), -1.0);
    // -0.25 (J3/J2) sin i (3 + 5 cos i) over the floor 1.5e-12 of |1 + cos i|.
    const double expected = -0.25 * r.j3_over_j2 * std::sin(r.inclination) * -2.0 / 1.5e-12;
    EXPECT_TRUE(std::isfinite(r.lp_l_coef));
    EXPECT_DOUBLE_EQ(r.lp_l_coef, expected);
}

// An inclination with 3 cos^2 i - 1 exactly 0 in double precision: there the
// un-Kozai correction vanishes and the Brouwer mean motion is the one given.
double inclination_without_kozai_correction() {
    double inclination = std::acos(std::sqrt(1.0 / 3.0));
    for (int step = 0; step < 1000; ++step) {
        const double c = std::cos(inclination);
        if (3.0 * (c * c) - 1.0 == 0.0) {
            break;
        }
        inclination = std::nextafter(inclination, 0.0);
    }
    return inclination;
}

SatelliteRecord init_with_mean_motion(double mean_motion) {
    SatelliteRecord r{};
    orbit_model::init_orbit("00005", 2451545.0 - 2433281.5, 1.0e-5, 0.0, 0.0, 0.001, 1.0,
                            inclination_without_kozai_correction(), 2.0, mean_motion, 3.0, r);
    return r;
}

TEST(InitOrbit, PeriodOf225MinutesSelectsDeepSpace) {
    const double mean_motion = two_pi / 225.0;
    ASSERT_EQ(two_pi / mean_motion, 225.0);
    const SatelliteRecord deep = init_with_mean_motion(mean_motion);
    ASSERT_EQ(deep.mean_motion_brouwer, mean_motion);
    EXPECT_EQ(deep.model_kind, 'd');
    EXPECT_EQ(deep.simple_drag, 1);
    expect_higher_order_drag(deep, false);
    EXPECT_EQ(deep.init_flag, 'n');

    // One step up in mean motion is a period just under 225 minutes.
    const double faster = std::nextafter(mean_motion, 1.0);
    ASSERT_LT(two_pi / faster, 225.0);
    const SatelliteRecord near = init_with_mean_motion(faster);
    EXPECT_EQ(near.model_kind, 'n');
    EXPECT_EQ(near.simple_drag, 0);
    expect_near_earth_state(near);
}

TEST(InitOrbit, GeostationaryOrbitGetsLunarSolarAndResonanceTerms) {
    const SatelliteRecord r = parse(leo_line1, geo_line2);
    EXPECT_EQ(r.model_kind, 'd');
    EXPECT_EQ(r.simple_drag, 1);
    expect_higher_order_drag(r, false);
    EXPECT_EQ(r.resonance, 1);  // one revolution per sidereal day
    EXPECT_NE(r.sun_m0, 0.0);
    EXPECT_NE(r.moon_m0, 0.0);
    EXPECT_NE(r.lp_e3, 0.0);
    EXPECT_NE(r.res_del1, 0.0);
    EXPECT_EQ(r.lp_pe, 0.0);
    EXPECT_EQ(r.res_d2201, 0.0);  // half-day terms stay 0
    EXPECT_NEAR(r.semi_major_axis * earth_radius_km, 42164.0, 10.0);
    EXPECT_EQ(r.error_code, 0);
    EXPECT_EQ(r.init_flag, 'n');
}

TEST(InitOrbit, CatalogNumberOfFiveCharactersSurvives) {
    SatelliteRecord r{};
    orbit_model::init_orbit("99999", 18263.5, 0.0, 0.0, 0.0, 0.001, 0.0, 0.9, 0.0, 0.06, 0.0, r);
    EXPECT_STREQ(r.catalog_number, "99999");
    // The record's own field passed as the text keeps its content.
    orbit_model::init_orbit(r.catalog_number, 18263.5, 0.0, 0.0, 0.0, 0.001, 0.0, 0.9, 0.0, 0.06,
                            0.0, r);
    EXPECT_STREQ(r.catalog_number, "99999");
    // A longer text is cut to five characters.
    orbit_model::init_orbit("1234567", 18263.5, 0.0, 0.0, 0.0, 0.001, 0.0, 0.9, 0.0, 0.06, 0.0, r);
    EXPECT_STREQ(r.catalog_number, "12345");
}

// Greenwich sidereal angle (1982 sidereal-time polynomial). The expected
// angles are the polynomial evaluated exactly for each Julian date and
// rounded once; the tolerance is the rounding error the double-precision
// evaluation may make, which grows with the distance from J2000. Both come
// from tests/cpp/make_sidereal_angles.py, which explains them.
struct SiderealCase {
    double jd;
    double angle;
    double tolerance;
};

class SiderealAngle : public ::testing::TestWithParam<SiderealCase> {};

TEST_P(SiderealAngle, MatchesPolynomialInRange) {
    const double angle = orbit_model::greenwich_sidereal_angle(GetParam().jd);
    EXPECT_GE(angle, 0.0);
    EXPECT_LT(angle, two_pi);
    EXPECT_NEAR(angle, GetParam().angle, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    InitOrbit, SiderealAngle,
    ::testing::Values(
        SiderealCase{2451545.0, 4.894961212823059, 5.5e-15},   // J2000: the constant term alone
        SiderealCase{2433282.5, 1.7466502665269716, 1.3e-10},  // 1950: negative before reduction
        SiderealCase{2436000.25, 2.946443752018134, 1.1e-10},  // 1957
        SiderealCase{2459337.95678912, 0.45399598837834676, 5.5e-11},  // 2021, a time of day
        SiderealCase{2460310.5, 1.7479931462847624, 6.2e-11},          // 2024
        SiderealCase{2488069.5, 1.7582139042906073, 2.6e-10}));        // 2100

TEST(InitOrbit, SiderealAngleAtJ2000IsTheConstantTerm) {
    // T = 0: 67310.54841 s of time alone, which the double evaluation turns
    // into the correctly rounded angle (tests/cpp/make_sidereal_angles.py).
    EXPECT_EQ(orbit_model::greenwich_sidereal_angle(2451545.0), 4.894961212823059);
}

}  // namespace
