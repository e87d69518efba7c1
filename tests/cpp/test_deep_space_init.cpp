// Tests of the deep-space set-up: the lunar-solar terms shared by the
// deep-space model, the lunar-solar secular rates, the choice of the
// geopotential resonance and the resonance coefficients.
//
// Inputs are built directly (no element text): the lunar-solar terms of a
// chosen orbit, then the resonance set-up as initialisation runs it, with
// the near-Earth secular rates replaced by their Keplerian values (mean
// anomaly rate = mean motion, no node or perigee motion) so that what the
// deep-space terms add can be seen on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "orbit_model.hpp"

namespace {

using orbit_model::LunarSolarTerms;
using orbit_model::MeanElements;
using orbit_model::SatelliteRecord;

constexpr double ke = 0.07436691613317342;
constexpr double earth_rotation = 0.0043752690880113;  // rad/min
constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double degree = pi / 180.0;
constexpr double j2000_epoch = 2451545.0 - 2433281.5;  // days since JD 2433281.5
constexpr double sun_mean_motion = 1.19459e-5;         // rad/min
constexpr double moon_mean_motion = 0.00015835218;     // rad/min

double above(double x) {
    return std::nextafter(x, INFINITY);
}
double below(double x) {
    return std::nextafter(x, -INFINITY);
}

// Fills a record with a byte pattern that is a finite double in every field,
// so that a field the code under test does not write is recognisable.
void fill_with_pattern(SatelliteRecord &record) {
    std::memset(&record, 0x5a, sizeof record);
}

// True when `after` equals `before` byte for byte outside the listed fields.
bool unchanged_except(const SatelliteRecord &before, const SatelliteRecord &after,
                      std::initializer_list<double SatelliteRecord::*> fields,
                      bool resonance_written) {
    SatelliteRecord expected;
    std::memcpy(&expected, &before, sizeof expected);
    for (double SatelliteRecord::*field : fields) {
        expected.*field = after.*field;
    }
    if (resonance_written) {
        expected.resonance = after.resonance;
    }
    return std::memcmp(&expected, &after, sizeof expected) == 0;
}

// An orbit given to the deep-space set-up.
struct Orbit {
    double mean_motion;  // rad/min
    double eccentricity;
    double inclination = 0.5;
    double raan = 1.0;
    double arg_perigee = 0.3;
    double mean_anomaly = 2.0;
    double gmst = 1.2;
    double epoch = j2000_epoch;
};

// The deep-space set-up of one orbit, run in place so that the record's
// bytes before and after deep_space_init can be compared.
struct DeepSpaceSetUp {
    SatelliteRecord record;
    SatelliteRecord before_init;  // byte copy taken after deep_space_common
    LunarSolarTerms terms{};
    MeanElements current{};
    double mean_motion_rate = -1.0;

    void run_common(const Orbit &orbit) {
        fill_with_pattern(record);
        orbit_model::deep_space_common(orbit.epoch, orbit.eccentricity, orbit.arg_perigee, 0.0,
                                       orbit.inclination, orbit.raan, orbit.mean_motion, terms,
                                       record);
        std::memcpy(&before_init, &record, sizeof record);
    }

    // The set-up as initialisation calls it; `current` may be adjusted
    // between run_common and run_init.
    void start_current(const Orbit &orbit) {
        current = {terms.eccentricity, 0.0, orbit.inclination, 0.0, terms.mean_motion, 0.0};
    }

    void run_init(const Orbit &orbit, double t = 0.0, double time_offset = 0.0) {
        orbit_model::deep_space_init(
            terms, ke, orbit.arg_perigee, t, time_offset, orbit.gmst, orbit.mean_anomaly,
            orbit.mean_motion, orbit.mean_motion, orbit.raan, 0.0, 0.0, orbit.eccentricity,
            orbit.eccentricity * orbit.eccentricity, current, mean_motion_rate, record);
    }

    void run(const Orbit &orbit) {
        run_common(orbit);
        start_current(orbit);
        run_init(orbit);
    }
};

// ---------------------------------------------------------------------------
// Lunar-solar terms

TEST(LunarSolarTerms, WritesOnlyTheLunarSolarFieldsWithZeroOffsets) {
    SatelliteRecord record;
    fill_with_pattern(record);
    SatelliteRecord before;
    std::memcpy(&before, &record, sizeof record);
    LunarSolarTerms terms{};
    const double e = 0.7, n = 0.0087;
    orbit_model::deep_space_common(j2000_epoch, e, 4.7, 0.0, 1.1, 5.9, n, terms, record);

    const std::initializer_list<double SatelliteRecord::*> written = {
        &SatelliteRecord::lp_e3,     &SatelliteRecord::lp_ee2,    &SatelliteRecord::lp_pe,
        &SatelliteRecord::lp_pgh,    &SatelliteRecord::lp_ph,     &SatelliteRecord::lp_pinc,
        &SatelliteRecord::lp_pl,     &SatelliteRecord::sun_se2,   &SatelliteRecord::sun_se3,
        &SatelliteRecord::sun_sgh2,  &SatelliteRecord::sun_sgh3,  &SatelliteRecord::sun_sgh4,
        &SatelliteRecord::sun_sh2,   &SatelliteRecord::sun_sh3,   &SatelliteRecord::sun_si2,
        &SatelliteRecord::sun_si3,   &SatelliteRecord::sun_sl2,   &SatelliteRecord::sun_sl3,
        &SatelliteRecord::sun_sl4,   &SatelliteRecord::moon_xgh2, &SatelliteRecord::moon_xgh3,
        &SatelliteRecord::moon_xgh4, &SatelliteRecord::moon_xh2,  &SatelliteRecord::moon_xh3,
        &SatelliteRecord::moon_xi2,  &SatelliteRecord::moon_xi3,  &SatelliteRecord::moon_xl2,
        &SatelliteRecord::moon_xl3,  &SatelliteRecord::moon_xl4,  &SatelliteRecord::moon_m0,
        &SatelliteRecord::sun_m0};
    EXPECT_TRUE(unchanged_except(before, record, written, false));
    for (double SatelliteRecord::*field : written) {
        EXPECT_TRUE(std::isfinite(record.*field));
        EXPECT_NE(record.*field, before.*field);
    }
    EXPECT_EQ(record.lp_pe, 0.0);
    EXPECT_EQ(record.lp_pgh, 0.0);
    EXPECT_EQ(record.lp_ph, 0.0);
    EXPECT_EQ(record.lp_pinc, 0.0);
    EXPECT_EQ(record.lp_pl, 0.0);

    // What initialisation hands on to the resonance set-up.
    EXPECT_EQ(terms.eccentricity, e);
    EXPECT_EQ(terms.mean_motion, n);
    EXPECT_EQ(terms.eccentricity_sq, e * e);
    EXPECT_EQ(terms.beta, std::sqrt(1.0 - e * e));
    EXPECT_EQ(terms.cos_inclination, std::cos(1.1));
    EXPECT_EQ(terms.sin_inclination, std::sin(1.1));
    EXPECT_EQ(terms.cos_raan, std::cos(5.9));
    EXPECT_EQ(terms.sin_arg_perigee, std::sin(4.7));
}

TEST(LunarSolarTerms, CircularOrbitHasNoEccentricityTerms) {
    SatelliteRecord record{};
    LunarSolarTerms terms{};
    orbit_model::deep_space_common(j2000_epoch, 0.0, 0.3, 0.0, 0.5, 1.0, earth_rotation, terms,
                                   record);
    EXPECT_EQ(terms.beta, 1.0);
    EXPECT_EQ(terms.moon.s1, 0.0);
    EXPECT_EQ(terms.sun.s1, 0.0);
    EXPECT_EQ(record.lp_ee2, 0.0);
    EXPECT_EQ(record.lp_e3, 0.0);
    EXPECT_EQ(record.sun_se2, 0.0);
    EXPECT_EQ(record.sun_se3, 0.0);

    // The same orbit made slightly eccentric has them.
    orbit_model::deep_space_common(j2000_epoch, 0.01, 0.3, 0.0, 0.5, 1.0, earth_rotation, terms,
                                   record);
    EXPECT_NE(record.lp_ee2, 0.0);
    EXPECT_NE(record.sun_se2, 0.0);
}

// Mean elements of the Sun and the Moon at J2000 as the almanacs give them
// (mean anomalies 357.5291 and 134.9634 degrees, longitude of the Moon's
// perigee 83.3532 degrees): the linear theories must agree to a tenth of a
// degree there.
TEST(LunarSolarTerms, SunAndMoonAtJ2000MatchTheAlmanac) {
    SatelliteRecord record{};
    LunarSolarTerms terms{};
    orbit_model::deep_space_common(j2000_epoch, 0.1, 0.3, 0.0, 0.5, 1.0, earth_rotation, terms,
                                   record);
    EXPECT_NEAR(record.sun_m0 / degree, 357.5291, 0.1);
    EXPECT_NEAR(record.moon_m0 / degree, 134.9634, 0.1);
    EXPECT_NEAR(std::fmod(terms.moon_perigee_longitude, two_pi) / degree, 83.3532, 0.1);
    EXPECT_NEAR(terms.days_since_reference, 36525.0, 0.0);  // J2000 is a century after 1900 Jan 0.5
}

// From 1957 on the mean anomalies come out of the remainder already in
// [0, 2 pi), without any lifting.
TEST(LunarSolarTerms, MeanAnomaliesLieInOneTurnForSpaceAgeEpochs) {
    SatelliteRecord record{};
    LunarSolarTerms terms{};
    const double epoch_1957 = 2435839.5 - 2433281.5;  // 1957 January 1
    for (double epoch = epoch_1957; epoch < epoch_1957 + 100.0 * 365.25; epoch += 97.3) {
        orbit_model::deep_space_common(epoch, 0.1, 0.3, 0.0, 0.5, 1.0, earth_rotation, terms,
                                       record);
        ASSERT_GE(record.moon_m0, 0.0) << epoch;
        ASSERT_LT(record.moon_m0, two_pi) << epoch;
        ASSERT_GE(record.sun_m0, 0.0) << epoch;
        ASSERT_LT(record.sun_m0, two_pi) << epoch;
    }
}

// ---------------------------------------------------------------------------
// Resonance class and the fields each class writes

struct ClassCase {
    std::string name;
    double mean_motion;
    double eccentricity;
    int expected;
};

class ResonanceClass : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ResonanceClass, IsChosenByMeanMotionAndEccentricity) {
    const ClassCase &c = GetParam();
    const Orbit orbit{c.mean_motion, c.eccentricity};
    DeepSpaceSetUp s;
    s.run(orbit);
    const SatelliteRecord &r = s.record;
    ASSERT_EQ(r.resonance, c.expected);

    // With t = 0 the mean elements come back as they went in.
    EXPECT_EQ(s.current.eccentricity, orbit.eccentricity);
    EXPECT_EQ(s.current.inclination, orbit.inclination);
    EXPECT_EQ(s.current.arg_perigee, 0.0);
    EXPECT_EQ(s.current.raan, 0.0);
    EXPECT_EQ(s.current.mean_anomaly, 0.0);
    EXPECT_EQ(s.current.mean_motion, orbit.mean_motion);
    EXPECT_EQ(s.mean_motion_rate, 0.0);

    using R = SatelliteRecord;
    const bool rest_untouched =
        c.expected == 0 ? unchanged_except(s.before_init, r,
                                           {&R::ds_e_rate, &R::ds_i_rate, &R::ds_m_rate,
                                            &R::ds_raan_rate, &R::ds_argp_rate},
                                           true)
        : c.expected == 1
            ? unchanged_except(
                  s.before_init, r,
                  {&R::ds_e_rate, &R::ds_i_rate, &R::ds_m_rate, &R::ds_raan_rate, &R::ds_argp_rate,
                   &R::res_del1, &R::res_del2, &R::res_del3, &R::res_xfact, &R::res_lambda0,
                   &R::res_lambda, &R::res_n, &R::res_time},
                  true)
            : unchanged_except(s.before_init, r,
                               {&R::ds_e_rate,    &R::ds_i_rate,  &R::ds_m_rate, &R::ds_raan_rate,
                                &R::ds_argp_rate, &R::res_d2201,  &R::res_d2211, &R::res_d3210,
                                &R::res_d3222,    &R::res_d4410,  &R::res_d4422, &R::res_d5220,
                                &R::res_d5232,    &R::res_d5421,  &R::res_d5433, &R::res_xfact,
                                &R::res_lambda0,  &R::res_lambda, &R::res_n,     &R::res_time},
                               true);
    EXPECT_TRUE(rest_untouched);
    for (double rate : {r.ds_e_rate, r.ds_i_rate, r.ds_m_rate, r.ds_raan_rate, r.ds_argp_rate}) {
        EXPECT_TRUE(std::isfinite(rate));
    }
    if (c.expected != 0) {
        EXPECT_EQ(r.res_lambda, r.res_lambda0);
        EXPECT_EQ(r.res_n, orbit.mean_motion);
        EXPECT_EQ(r.res_time, 0.0);
        EXPECT_TRUE(std::isfinite(r.res_xfact));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BandEnds, ResonanceClass,
    ::testing::Values(
        // One-day band: 20 to 30 hour periods, both ends excluded, any eccentricity.
        ClassCase{"one_day_fast_end_excluded", 0.0052359877, 0.1, 0},
        ClassCase{"one_day_just_inside_fast_end", below(0.0052359877), 0.1, 1},
        ClassCase{"one_day_slow_end_excluded", 0.0034906585, 0.1, 0},
        ClassCase{"one_day_just_inside_slow_end", above(0.0034906585), 0.1, 1},
        ClassCase{"geostationary", earth_rotation, 0.0, 1},
        ClassCase{"one_day_eccentric", 0.0045, 0.7, 1},
        // Half-day band: both ends included, and only for e >= 0.5.
        ClassCase{"half_day_slow_end", 0.00826, 0.5, 2},
        ClassCase{"half_day_below_slow_end", below(0.00826), 0.7, 0},
        ClassCase{"half_day_fast_end", 0.00924, 0.7, 2},
        ClassCase{"half_day_above_fast_end", above(0.00924), 0.7, 0},
        ClassCase{"half_day_eccentricity_just_below", 0.0087, below(0.5), 0},
        ClassCase{"half_day_near_circular", 0.0087, 0.01, 0},
        // Outside both bands.
        ClassCase{"between_the_bands", 0.007, 0.7, 0},
        ClassCase{"slower_than_one_day", 0.002, 0.1, 0}),
    [](const ::testing::TestParamInfo<ClassCase> &info) { return info.param.name; });

// The integrator starts from the epoch mean motion; an orbit without
// resonance keeps the mean motion it came with.
TEST(ResonanceStart, MeanMotionComesBackAsTheEpochValueOnlyWhenResonant) {
    for (double n : {earth_rotation, 0.007}) {
        const Orbit orbit{n, 0.1};
        DeepSpaceSetUp s;
        s.run_common(orbit);
        s.start_current(orbit);
        s.current.mean_motion = n * (1.0 + 1e-9);
        s.run_init(orbit);
        if (s.record.resonance != 0) {
            EXPECT_EQ(s.current.mean_motion, n);
            EXPECT_EQ(s.record.res_n, n);
        } else {
            EXPECT_EQ(s.current.mean_motion, n * (1.0 + 1e-9));
        }
    }
}

// ---------------------------------------------------------------------------
// Half-day eccentricity functions

struct EccentricityFunction {
    const char *name;
    double SatelliteRecord::*coefficient;
};

// The eccentricity functions as fitted polynomials, each with its range.
double g_function(const std::string &name, double e) {
    const double e2 = e * e;
    const double e3 = e * e2;
    auto poly = [&](double c0, double c1, double c2, double c3) {
        return c0 + c1 * e + c2 * e2 + c3 * e3;
    };
    auto quad = [&](double c0, double c1, double c2) { return c0 + c1 * e + c2 * e2; };
    const bool low = e <= 0.65;
    const bool below_07 = e < 0.7;
    if (name == "g201")
        return -0.306 - (e - 0.64) * 0.440;
    if (name == "g211")
        return low ? quad(3.616, -13.247, 16.29) : poly(-72.099, 331.819, -508.738, 266.724);
    if (name == "g310")
        return low ? poly(-19.302, 117.39, -228.419, 156.591)
                   : poly(-346.844, 1582.851, -2415.925, 1246.113);
    if (name == "g322")
        return low ? poly(-18.9068, 109.7927, -214.6334, 146.5816)
                   : poly(-342.585, 1554.908, -2366.899, 1215.972);
    if (name == "g410")
        return low ? poly(-41.122, 242.694, -471.094, 313.953)
                   : poly(-1052.797, 4758.686, -7193.992, 3651.957);
    if (name == "g422")
        return low ? poly(-146.407, 841.88, -1629.014, 1083.435)
                   : poly(-3581.69, 16178.11, -24462.77, 12422.52);
    if (name == "g520") {
        if (low)
            return poly(-532.114, 3017.977, -5740.032, 3708.276);
        if (e <= 0.715)
            return quad(1464.74, -4664.75, 3763.64);
        return poly(-5149.66, 29936.92, -54087.36, 31324.56);
    }
    if (name == "g533")
        return below_07 ? poly(-919.2277, 4988.61, -9064.77, 5542.21)
                        : poly(-37995.78, 161616.52, -229838.2, 109377.94);
    if (name == "g521")
        return below_07 ? poly(-822.71072, 4568.6173, -8491.4146, 5337.524)
                        : poly(-51752.104, 218913.95, -309468.16, 146349.42);
    if (name == "g532")
        return below_07 ? poly(-853.666, 4690.25, -8624.77, 5341.4)
                        : poly(-40023.88, 170470.89, -242699.48, 115605.82);
    ADD_FAILURE() << "unknown function " << name;
    return 0.0;
}

const std::vector<EccentricityFunction> &eccentricity_functions() {
    using R = SatelliteRecord;
    static const std::vector<EccentricityFunction> functions = {
        {"g201", &R::res_d2201}, {"g211", &R::res_d2211}, {"g310", &R::res_d3210},
        {"g322", &R::res_d3222}, {"g410", &R::res_d4410}, {"g422", &R::res_d4422},
        {"g520", &R::res_d5220}, {"g532", &R::res_d5232}, {"g521", &R::res_d5421},
        {"g533", &R::res_d5433}};
    return functions;
}

class HalfDayEccentricityLimits : public ::testing::TestWithParam<double> {};

// Each coefficient is (terms of mean motion and inclination) * g(e0), so with
// everything but e0 held fixed its ratio to the value at e0 = 0.6 is the ratio
// of the eccentricity functions: that shows which fit was taken at a limit.
// The mean eccentricity stays 0.75 throughout: the fits use e0, not it.
TEST_P(HalfDayEccentricityLimits, SelectTheFitOfTheTable) {
    const double e0 = GetParam();
    const double reference_e0 = 0.6;
    const Orbit orbit{0.0087, 0.75, 63.4 * degree};

    auto coefficients_for = [&](double epoch_eccentricity) {
        DeepSpaceSetUp s;
        s.run_common(orbit);
        s.start_current(orbit);
        orbit_model::deep_space_init(
            s.terms, ke, orbit.arg_perigee, 0.0, 0.0, orbit.gmst, orbit.mean_anomaly,
            orbit.mean_motion, orbit.mean_motion, orbit.raan, 0.0, 0.0, epoch_eccentricity,
            epoch_eccentricity * epoch_eccentricity, s.current, s.mean_motion_rate, s.record);
        EXPECT_EQ(s.record.resonance, 2);
        return s.record;
    };
    const SatelliteRecord at_e0 = coefficients_for(e0);
    const SatelliteRecord at_reference = coefficients_for(reference_e0);

    for (const EccentricityFunction &g : eccentricity_functions()) {
        const double expected = g_function(g.name, e0) / g_function(g.name, reference_e0);
        const double got = at_e0.*g.coefficient / at_reference.*g.coefficient;
        EXPECT_NEAR(got, expected, 1e-12 * std::fabs(expected)) << g.name << " at e0 = " << e0;
    }
}

INSTANTIATE_TEST_SUITE_P(EachSideOfEachLimit, HalfDayEccentricityLimits,
                         ::testing::Values(0.65, above(0.65), below(0.7), 0.7, 0.715,
                                           above(0.715)));

// The ratio test above can only tell the fits apart if they differ at the
// limits by far more than its tolerance.
TEST(HalfDayEccentricityLimits, FitsDifferAtTheirLimits) {
    struct Limit {
        const char *name;
        double e;
    };
    for (const Limit &l :
         {Limit{"g211", 0.65}, Limit{"g310", 0.65}, Limit{"g322", 0.65}, Limit{"g410", 0.65},
          Limit{"g422", 0.65}, Limit{"g520", 0.65}, Limit{"g520", 0.715}, Limit{"g533", below(0.7)},
          Limit{"g521", below(0.7)}, Limit{"g532", below(0.7)}}) {
        const double here = g_function(l.name, l.e);
        const double next = g_function(l.name, above(l.e));
        EXPECT_GT(std::fabs(here - next), 1e-9 * std::fabs(here)) << l.name << " at " << l.e;
    }
}

// ---------------------------------------------------------------------------
// Inclination limits of the node rate

struct InclinationCase {
    std::string name;
    double inclination;
    bool node_terms_dropped;
};

class NodeRateInclinationLimits : public ::testing::TestWithParam<InclinationCase> {};

// The lunar-solar terms are those of one inclined orbit; only the mean
// inclination given to the set-up changes, and with it only the test that
// drops the node terms within 3 degrees of the equator.
TEST_P(NodeRateInclinationLimits, DropTheNodeTermsOnlyStrictlyOutside) {
    const InclinationCase &c = GetParam();
    const Orbit orbit{0.0087, 0.7, 0.5};

    DeepSpaceSetUp inclined;
    inclined.run(orbit);

    DeepSpaceSetUp s;
    s.run_common(orbit);
    s.start_current(orbit);
    s.current.inclination = c.inclination;
    s.run_init(orbit);

    const LunarSolarTerms &t = s.terms;
    const double perigee_and_node_sun = t.sun.s4 * sun_mean_motion * (t.sun.z31 + t.sun.z33 - 6.0);
    const double perigee_and_node_moon =
        t.moon.s4 * moon_mean_motion * (t.moon.z31 + t.moon.z33 - 6.0);
    if (c.node_terms_dropped) {
        EXPECT_EQ(s.record.ds_raan_rate, 0.0);
        EXPECT_DOUBLE_EQ(s.record.ds_argp_rate, perigee_and_node_sun + perigee_and_node_moon);
    } else {
        EXPECT_NE(s.record.ds_raan_rate, 0.0);
        EXPECT_EQ(s.record.ds_raan_rate, inclined.record.ds_raan_rate);
        EXPECT_EQ(s.record.ds_argp_rate, inclined.record.ds_argp_rate);
    }
    // The other rates do not depend on the test.
    EXPECT_EQ(s.record.ds_e_rate, inclined.record.ds_e_rate);
    EXPECT_EQ(s.record.ds_i_rate, inclined.record.ds_i_rate);
    EXPECT_EQ(s.record.ds_m_rate, inclined.record.ds_m_rate);
}

INSTANTIATE_TEST_SUITE_P(
    ThreeDegreesFromTheEquator, NodeRateInclinationLimits,
    ::testing::Values(InclinationCase{"equatorial", 0.0, true},
                      InclinationCase{"just_below_prograde_limit", below(0.052359877), true},
                      InclinationCase{"prograde_limit", 0.052359877, false},
                      InclinationCase{"retrograde_limit", 3.0892327765897933, false},
                      InclinationCase{"just_above_retrograde_limit", above(3.0892327765897933),
                                      true},
                      InclinationCase{"retrograde_equatorial", pi, true}),
    [](const ::testing::TestParamInfo<InclinationCase> &info) { return info.param.name; });

// An exactly equatorial orbit has sin i = 0: the divisions by it are skipped
// and every rate stays finite.
TEST(NodeRateInclinationLimits, EquatorialOrbitHasFiniteRates) {
    const Orbit orbit{earth_rotation, 0.0, 0.0};
    DeepSpaceSetUp s;
    s.run(orbit);
    ASSERT_EQ(s.terms.sin_inclination, 0.0);
    EXPECT_EQ(s.record.ds_raan_rate, 0.0);
    for (double rate :
         {s.record.ds_e_rate, s.record.ds_i_rate, s.record.ds_m_rate, s.record.ds_argp_rate,
          s.record.res_xfact, s.record.res_del1, s.record.res_del2, s.record.res_del3}) {
        EXPECT_TRUE(std::isfinite(rate));
    }
}

// ---------------------------------------------------------------------------
// Physical checks

// Averaged over the node, the lunar-solar regression of the node is the
// textbook -(0.00338 + 0.00154) cos i / n degrees per day (n in revolutions
// per day). The instantaneous rate swings with the node and the Moon's
// 18.6-year cycle, so the average is compared within 15 %.
struct NodeRegressionCase {
    double inclination;
    double revs_per_day;
};

class NodeRegression : public ::testing::TestWithParam<NodeRegressionCase> {};

TEST_P(NodeRegression, AveragedOverTheNodeMatchesTheTextbookRate) {
    const NodeRegressionCase &c = GetParam();
    const double n = c.revs_per_day * two_pi / 1440.0;
    const double textbook =
        -(0.00338 + 0.00154) * std::cos(c.inclination) / c.revs_per_day * degree / 1440.0;
    for (double year : {1960.0, 1997.0, 2006.0, 2040.0}) {
        double sum = 0.0;
        const int samples = 72;
        for (int k = 0; k < samples; ++k) {
            Orbit orbit{n, 0.0, c.inclination};
            orbit.raan = two_pi * k / samples;
            orbit.epoch = j2000_epoch + (year - 2000.0) * 365.25;
            DeepSpaceSetUp s;
            s.run(orbit);
            sum += s.record.ds_raan_rate;
        }
        const double mean = sum / samples;
        EXPECT_NEAR(mean / textbook, 1.0, 0.15) << "year " << year;
    }
}

INSTANTIATE_TEST_SUITE_P(Inclinations, NodeRegression,
                         ::testing::Values(NodeRegressionCase{0.3, 1.0},
                                           NodeRegressionCase{63.4 * degree, 2.0},
                                           NodeRegressionCase{1.2, 1.5},
                                           NodeRegressionCase{2.0, 1.0}));

// A synchronous satellite slightly faster than the Earth turns drifts east:
// mean motion plus the frequency term is its longitude drift, n - omega_E,
// up to the small lunar-solar rates. The reference longitude is the mean
// longitude east of Greenwich, M + node + perigee - sidereal angle, and keeps
// the sign of the remainder.
TEST(GeostationaryResonance, FrequencyTermGivesTheLongitudeDrift) {
    for (double offset : {1e-3, -1e-3}) {
        Orbit orbit{earth_rotation * (1.0 + offset), 0.0002, 0.001};
        DeepSpaceSetUp s;
        s.run(orbit);
        ASSERT_EQ(s.record.resonance, 1);
        const double drift = s.record.res_n + s.record.res_xfact;
        const double expected = orbit.mean_motion - earth_rotation;
        EXPECT_NEAR(drift / expected, 1.0, 0.05) << offset;
        EXPECT_NEAR(s.record.res_lambda0, 2.0 + 1.0 + 0.3 - 1.2, 1e-15);
    }

    Orbit west_of_greenwich{earth_rotation, 0.0002, 0.001};
    west_of_greenwich.gmst = 5.0;
    DeepSpaceSetUp s;
    s.run(west_of_greenwich);
    EXPECT_NEAR(s.record.res_lambda0, 2.0 + 1.0 + 0.3 - 5.0, 1e-15);
}

// A 12-hour Molniya-type orbit: the resonant longitude is M + 2 node - 2 theta,
// drifting at n - 2 omega_E up to the lunar-solar rates.
TEST(HalfDayResonance, FrequencyTermGivesTheDriftOfTheResonantLongitude) {
    Orbit orbit{2.0 * earth_rotation * (1.0 + 1e-3), 0.74, 63.4 * degree};
    DeepSpaceSetUp s;
    s.run(orbit);
    ASSERT_EQ(s.record.resonance, 2);
    const double drift = s.record.res_n + s.record.res_xfact;
    EXPECT_NEAR(drift / (orbit.mean_motion - 2.0 * earth_rotation), 1.0, 0.1);
    EXPECT_NEAR(s.record.res_lambda0, 2.0 + 1.0 + 1.0 - 1.2 - 1.2, 1e-15);
}

// Away from the epoch the mean elements move by the lunar-solar rates, and a
// time offset turns the sidereal angle with the Earth.
TEST(ResonanceStart, TimeArgumentsAdvanceElementsAndSiderealAngle) {
    const Orbit orbit{earth_rotation, 0.1, 0.5};
    DeepSpaceSetUp at_epoch;
    at_epoch.run(orbit);

    DeepSpaceSetUp later;
    later.run_common(orbit);
    later.start_current(orbit);
    const double t = 1000.0;
    const double time_offset = 0.5 / earth_rotation;  // half a radian of Earth rotation
    later.run_init(orbit, t, time_offset);
    const SatelliteRecord &r = later.record;
    EXPECT_EQ(later.current.eccentricity, orbit.eccentricity + r.ds_e_rate * t);
    EXPECT_EQ(later.current.inclination, orbit.inclination + r.ds_i_rate * t);
    EXPECT_EQ(later.current.arg_perigee, r.ds_argp_rate * t);
    EXPECT_EQ(later.current.raan, r.ds_raan_rate * t);
    EXPECT_EQ(later.current.mean_anomaly, r.ds_m_rate * t);
    EXPECT_NEAR(r.res_lambda0, at_epoch.record.res_lambda0 - 0.5, 1e-12);
}

}  // namespace

// ---------------------------------------------------------------------------
// Through initialisation

struct InitialisedCase {
    std::string name;
    double revs_per_day;  // Kozai mean motion of the element set
    double eccentricity;
    double inclination_deg;
    int expected_resonance;
};

class InitialisedDeepSpace : public ::testing::TestWithParam<InitialisedCase> {};

// Whole initialisation of typical high orbits: the resonance chosen, the
// periodic offsets zero, and for resonant orbits a resonant longitude that
// drifts at the rate the secular motion and the Earth's rotation imply.
TEST_P(InitialisedDeepSpace, ChoosesTheResonanceOfTheOrbit) {
    const InitialisedCase &c = GetParam();
    SatelliteRecord record{};
    const double mean_motion = c.revs_per_day * two_pi / 1440.0;
    orbit_model::init_orbit("12345", j2000_epoch, 0.0, 0.0, 0.0, c.eccentricity, 0.3,
                            c.inclination_deg * degree, 2.0, mean_motion, 1.0, record);
    ASSERT_EQ(record.model_kind, 'd');
    EXPECT_EQ(record.resonance, c.expected_resonance);
    EXPECT_EQ(record.lp_pe, 0.0);
    EXPECT_EQ(record.lp_pgh, 0.0);
    EXPECT_EQ(record.lp_ph, 0.0);
    EXPECT_EQ(record.lp_pinc, 0.0);
    EXPECT_EQ(record.lp_pl, 0.0);

    const double n = record.mean_motion_brouwer;
    const double drift = record.res_n + record.res_xfact;
    if (c.expected_resonance == 1) {
        // mean longitude east of Greenwich: n - omega_E, plus the J2 and
        // lunar-solar rates, small beside the offset from synchronism.
        EXPECT_NEAR(drift / (n - earth_rotation), 1.0, 0.1);
    } else if (c.expected_resonance == 2) {
        // the 2:1 resonant longitude M + 2 node - 2 theta moves at the secular
        // rates of M and the node less twice the Earth's rotation; the node's
        // J2 regression is a large part of it, the lunar-solar rates add about
        // 1e-7 rad/min.
        EXPECT_NEAR(drift, record.m_rate + 2.0 * record.raan_rate - 2.0 * earth_rotation, 3e-7);
        EXPECT_LT(record.raan_rate, -1e-6);
    } else {
        EXPECT_EQ(record.res_xfact, 0.0);
        EXPECT_EQ(record.res_n, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    HighOrbits, InitialisedDeepSpace,
    ::testing::Values(InitialisedCase{"geostationary_drifting_east", 1.0037, 0.0002, 0.05, 1},
                      InitialisedCase{"geostationary_drifting_west", 0.9917, 0.0002, 0.05, 1},
                      InitialisedCase{"molniya", 2.0057, 0.74, 63.4, 2},
                      InitialisedCase{"navigation_12_hour_circular", 2.0056, 0.005, 55.0, 0},
                      InitialisedCase{"high_eccentric_transfer", 2.3, 0.73, 7.0, 0}),
    [](const ::testing::TestParamInfo<InitialisedCase> &info) { return info.param.name; });
