// Tests of propagation at a time, the lunar-solar periodic terms and the
// deep-space secular terms with their resonance integration.
//
// Exact checks use records filled by hand, where the expected value follows
// from the orbit's geometry (two-body motion) or from terms set up to cancel
// or to equal a moved epoch element; physical checks on element sets written
// for these tests catch a wrong sign or constant that an exact check written
// from the same reading would share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "element_set_lines.hpp"
#include "orbit_model.hpp"

namespace orbit_model {
namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
constexpr double minutes_per_day = 1440.0;

// ---------------------------------------------------------------------------
// Element sets written for these tests (checksum in column 69).

using test_sets::ElementSet;
using test_sets::record_of;

// Space station: 51.6 deg, about 420 km, drag.
const ElementSet iss_like = {
    "iss_like", "1 25544U 98067A   24187.50000000  .00016717  00000-0  30035-3 0  9993",
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472450006"};
// Geostationary: one-day resonance.
const ElementSet geostationary = {
    "geostationary", "1 40001U 14001A   24187.50000000 -.00000120  00000-0  00000-0 0  9992",
    "2 40001   0.0500  75.0000 0002000 270.0000  15.0000  1.00273000 35002"};
// Molniya: 12-hour period, e = 0.72, critical inclination; half-day resonance.
const ElementSet molniya = {
    "molniya", "1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
    "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002"};
// Navigation orbit: 12-hour period but nearly circular, so not resonant.
const ElementSet navigation = {
    "navigation", "1 40003U 16003A   24187.50000000 -.00000050  00000-0  00000-0 0  9990",
    "2 40003  55.0000 120.0000 0050000  45.0000 200.0000  2.00560000 60007"};
// The space station set without drag (B* = 0).
const ElementSet iss_like_no_drag = {
    "iss_like_no_drag", "1 25544U 98067A   24187.50000000  .00016717  00000-0  00000-0 0  9999",
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472450006"};
// Drag-free low orbits: 63 deg with e = 0.01, and sun-synchronous.
const ElementSet low_eccentric = {
    "low_eccentric", "1 40005U 18005A   24187.50000000  .00000000  00000-0  00000-0 0  9990",
    "2 40005  63.0000 200.0000 0100000  30.0000  40.0000 14.20000000 10008"};
const ElementSet sun_synchronous = {
    "sun_synchronous", "1 40006U 18006A   24187.50000000  .00000000  00000-0  00000-0 0  9992",
    "2 40006  98.0000  20.0000 0010000  80.0000  10.0000 14.90000000 10006"};
// Perigee below the surface: 16.5 rev/day with e = 0.1.
const ElementSet sub_surface_perigee = {
    "sub_surface_perigee", "1 40004U 17004A   24187.50000000  .00000000  00000-0  00000-0 0  9998",
    "2 40004  30.0000  10.0000 1000000  90.0000 180.0000 16.50000000 10000"};

struct State {
    double position[3];
    double velocity[3];
    bool ok;
    int error_code;
};

// Triples prefilled with a value that none of these orbits produces, so that
// an untouched output can be told from a written one.
constexpr double untouched = -12345.0;

State propagate(SatelliteRecord &record, double t) {
    State state{{untouched, untouched, untouched}, {untouched, untouched, untouched}, false, -1};
    state.ok = propagate_orbit(record, t, state.position, state.velocity);
    state.error_code = record.error_code;
    return state;
}

bool triples_untouched(const State &state) {
    for (int k = 0; k < 3; ++k) {
        if (state.position[k] != untouched || state.velocity[k] != untouched)
            return false;
    }
    return true;
}

bool same_bits(const State &a, const State &b) {
    return std::memcmp(a.position, b.position, sizeof a.position) == 0 &&
           std::memcmp(a.velocity, b.velocity, sizeof a.velocity) == 0 && a.ok == b.ok &&
           a.error_code == b.error_code;
}

double norm(const double v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Gravitational parameter in km^3/s^2 as the model's canonical units imply it:
// one Earth radius cubed per canonical time unit squared.
double model_mu(const SatelliteRecord &record) {
    const double velocity_unit = record.earth_radius_km * record.ke / 60.0;
    return velocity_unit * velocity_unit * record.earth_radius_km;
}

// Semi-major axis in km from the specific orbital energy of a state.
double energy_semi_major_axis(const SatelliteRecord &record, const State &state) {
    const double mu = model_mu(record);
    const double v = norm(state.velocity);
    const double energy = 0.5 * v * v - mu / norm(state.position);
    return -mu / (2.0 * energy);
}

// ---------------------------------------------------------------------------
// Records filled by hand

// Two-body motion: no zonal harmonics, no drag, near-Earth model. The short-
// period terms vanish with J2 = 0, so the state is the Keplerian one.
SatelliteRecord two_body_record(double semi_major_axis, double eccentricity, double inclination,
                                double raan, double arg_perigee, double mean_anomaly) {
    const GravityConstants constants = wgs72_constants();
    SatelliteRecord record{};
    record.operation_mode = 'i';
    record.init_flag = 'n';
    record.model_kind = 'n';
    record.simple_drag = 1;
    record.minutes_per_tu = constants.minutes_per_tu;
    record.mu = constants.mu;
    record.earth_radius_km = constants.earth_radius_km;
    record.ke = constants.ke;
    record.mean_motion_brouwer = constants.ke / std::pow(semi_major_axis, 1.5);
    record.m_rate = record.mean_motion_brouwer;
    record.eccentricity = eccentricity;
    record.inclination = inclination;
    record.raan = raan;
    record.arg_perigee = arg_perigee;
    record.mean_anomaly = mean_anomaly;
    // What init_orbit keeps for the propagation.
    record.axis_before_drag = std::pow(record.ke / record.mean_motion_brouwer, 2.0 / 3.0);
    record.sin_inclination = std::sin(inclination);
    record.cos_inclination = std::cos(inclination);
    return record;
}

// A non-resonant deep-space record with the WGS-72 harmonics, no secular or
// periodic lunar-solar terms and no secular rates at all, so that each term a
// test switches on can be traced.
SatelliteRecord quiet_deep_space_record(double eccentricity, double inclination) {
    SatelliteRecord record = two_body_record(4.2, eccentricity, inclination, 1.0, 0.5, 2.0);
    const GravityConstants constants = wgs72_constants();
    record.j2 = constants.j2;
    record.j3 = constants.j3;
    record.j4 = constants.j4;
    record.j3_over_j2 = constants.j3_over_j2;
    record.model_kind = 'd';
    record.m_rate = 0.0;
    record.sun_m0 = 1.1;
    record.moon_m0 = 2.3;
    record.gmst_epoch = 0.7;
    return record;
}

// Eccentric anomaly for a mean anomaly, solved to convergence by bisection
// on E - e sin E, which increases monotonically.
double eccentric_anomaly(double mean_anomaly, double eccentricity) {
    const double m = mean_anomaly - two_pi * std::floor(mean_anomaly / two_pi);
    double low = 0.0;
    double high = two_pi;
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (low + high);
        if (mid - eccentricity * std::sin(mid) < m) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return 0.5 * (low + high);
}

// ---------------------------------------------------------------------------
// Times refused before any computation

class PropagationRefusedTime : public ::testing::TestWithParam<double> {};

TEST_P(PropagationRefusedTime, LeavesRecordAndTriplesUntouched) {
    // A resonant record with a non-trivial integrator state and a failed-free
    // history, so that any write would show.
    SatelliteRecord record = record_of(geostationary);
    ASSERT_TRUE(propagate(record, 5000.0).ok);
    SatelliteRecord before;
    std::memcpy(&before, &record, sizeof record);

    const State state = propagate(record, GetParam());

    EXPECT_FALSE(state.ok);
    EXPECT_EQ(record.error_code, error_time_out_of_range);
    EXPECT_TRUE(triples_untouched(state));
    before.error_code = error_time_out_of_range;
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0)
        << "a refused time must change no field but error_code";

    // The record is still good for the next time.
    const State next = propagate(record, 5000.0);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(record.error_code, error_none);
}

INSTANTIATE_TEST_SUITE_P(
    NonFiniteOrBeyondBound, PropagationRefusedTime,
    ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(),
                      std::nextafter(max_propagation_minutes, 2.0 * max_propagation_minutes),
                      -std::nextafter(max_propagation_minutes, 2.0 * max_propagation_minutes),
                      1.0e300));

TEST(PropagationTimeBound, BoundItselfIsAcceptedAndIntegrated) {
    // 1e9 minutes on a resonant record: accepted, and the integrator reaches
    // the last 720-minute grid point before it.
    for (const double t : {max_propagation_minutes, -max_propagation_minutes}) {
        SatelliteRecord record = record_of(geostationary);
        const State state = propagate(record, t);
        EXPECT_NE(state.error_code, error_time_out_of_range) << t;
        EXPECT_EQ(record.t_since, t);
        EXPECT_EQ(record.res_time, std::copysign(1388888.0 * 720.0, t));
    }
}

// ---------------------------------------------------------------------------
// Error codes

TEST(PropagationErrors, MeanMotionNotPositiveStopsBeforeTheMeanElements) {
    for (const double mean_motion : {0.0, -1.0e-3}) {
        SatelliteRecord record = two_body_record(1.1, 0.01, 0.9, 0.1, 0.2, 0.3);
        record.mean_motion_brouwer = mean_motion;
        record.cur_semi_major_axis = untouched;
        const State state = propagate(record, 10.0);
        EXPECT_FALSE(state.ok);
        EXPECT_EQ(state.error_code, error_mean_motion);
        EXPECT_TRUE(triples_untouched(state));
        EXPECT_EQ(record.t_since, 10.0);
        EXPECT_EQ(record.cur_semi_major_axis, untouched);
    }
}

struct EccentricityCase {
    double eccentricity;
    int error_code;
    double current_eccentricity;  // stored mean eccentricity when accepted
};

class PropagationMeanEccentricity : public ::testing::TestWithParam<EccentricityCase> {};

TEST_P(PropagationMeanEccentricity, LimitsAndFloor) {
    const EccentricityCase c = GetParam();
    SatelliteRecord record = two_body_record(1.5, c.eccentricity, 0.9, 0.1, 0.2, 0.3);
    record.cur_eccentricity = untouched;
    const State state = propagate(record, 0.0);
    EXPECT_EQ(state.error_code, c.error_code);
    EXPECT_EQ(state.ok, c.error_code == error_none);
    if (c.error_code == error_eccentricity) {
        EXPECT_TRUE(triples_untouched(state));
        EXPECT_EQ(record.cur_eccentricity, untouched);
    } else {
        EXPECT_EQ(record.cur_eccentricity, c.current_eccentricity);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PropagationMeanEccentricity,
                         ::testing::Values(EccentricityCase{1.0, error_eccentricity, 0.0},
                                           EccentricityCase{1.5, error_eccentricity, 0.0},
                                           EccentricityCase{std::nextafter(-0.001, -1.0),
                                                            error_eccentricity, 0.0},
                                           EccentricityCase{-0.001, error_none, 1.0e-6},
                                           EccentricityCase{0.0, error_none, 1.0e-6},
                                           EccentricityCase{5.0e-7, error_none, 1.0e-6},
                                           EccentricityCase{1.0e-6, error_none, 1.0e-6},
                                           EccentricityCase{0.3, error_none, 0.3}));

TEST(PropagationErrors, DragDrivesMeanEccentricityOutOfRange) {
    // With drag the mean eccentricity falls as B* C4 t; far enough out it
    // drops below -0.001 and the set fails with code 1.
    SatelliteRecord record = record_of(iss_like);
    const double t = (record.eccentricity + 0.01) / (record.bstar * record.drag_c4);
    const State state = propagate(record, t);
    EXPECT_FALSE(state.ok);
    EXPECT_EQ(state.error_code, error_eccentricity);
    EXPECT_TRUE(triples_untouched(state));
}

struct PerturbedEccentricityCase {
    double offset;  // subtracted from the periodic eccentricity sum
    bool refused;
};

class PropagationPerturbedEccentricity
    : public ::testing::TestWithParam<PerturbedEccentricityCase> {};

TEST_P(PropagationPerturbedEccentricity, OutsideZeroToOneIsCodeThree) {
    // Mean eccentricity 0.5; the offset moves the perturbed one to the bounds.
    SatelliteRecord record = quiet_deep_space_record(0.5, 0.9);
    record.lp_pe = GetParam().offset;
    const State state = propagate(record, 0.0);
    EXPECT_EQ(record.cur_eccentricity, 0.5);  // stored before the periodic terms
    if (GetParam().refused) {
        EXPECT_EQ(state.error_code, error_perturbed_eccentricity);
        EXPECT_FALSE(state.ok);
        EXPECT_TRUE(triples_untouched(state));
    } else {
        EXPECT_NE(state.error_code, error_perturbed_eccentricity);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, PropagationPerturbedEccentricity,
    ::testing::Values(PerturbedEccentricityCase{0.5, false},   // e = 0 exactly
                      PerturbedEccentricityCase{-0.5, false},  // e = 1 exactly
                      PerturbedEccentricityCase{std::nextafter(0.5, 1.0), true},
                      PerturbedEccentricityCase{-0.5000000000000002, true},  // 1 + 2 ulp
                      PerturbedEccentricityCase{0.7, true}));

TEST(PropagationErrors, PerturbedEccentricityZeroGivesAState) {
    SatelliteRecord record = quiet_deep_space_record(0.5, 0.9);
    record.lp_pe = 0.5;
    const State state = propagate(record, 0.0);
    EXPECT_TRUE(state.ok);
    EXPECT_NEAR(norm(state.position), record.cur_semi_major_axis * record.earth_radius_km, 60.0);
}

TEST(PropagationErrors, NegativeSemiLatusRectumIsCodeFour) {
    // A long-period a_y term large enough that axn^2 + ayn^2 exceeds 1.
    SatelliteRecord record = two_body_record(1.5, 0.5, 0.9, 0.1, pi / 2.0, 0.3);
    record.lp_ay_coef = 1.0;
    record.cur_semi_major_axis = untouched;
    const State state = propagate(record, 0.0);
    EXPECT_FALSE(state.ok);
    EXPECT_EQ(state.error_code, error_semi_latus_rectum);
    EXPECT_TRUE(triples_untouched(state));
    EXPECT_NE(record.cur_semi_major_axis, untouched);  // mean elements were accepted
}

TEST(PropagationErrors, RadiusBelowOneEarthRadiusIsDecayWithStateWritten) {
    SatelliteRecord record = two_body_record(0.95, 0.001, 0.9, 0.1, 0.2, 0.3);
    const State state = propagate(record, 3.0);
    EXPECT_FALSE(state.ok);
    EXPECT_EQ(state.error_code, error_decayed);
    EXPECT_NEAR(norm(state.position), 0.95 * record.earth_radius_km, 0.002 * 6378.135);
    EXPECT_GT(norm(state.velocity), 7.0);
}

TEST(PropagationErrors, SubSurfacePerigeeDecaysOnlyNearPerigee) {
    // Perigee at a(1 - e) = 0.93 ER, apogee at 1.14 ER: over one revolution
    // some instants are below the surface (code 6, state written) and some
    // above it (no error).
    SatelliteRecord record = record_of(sub_surface_perigee);
    const double period = two_pi / record.mean_motion_brouwer;
    int decayed = 0;
    int fine = 0;
    for (double t = 0.0; t < period; t += 1.0) {
        const State state = propagate(record, t);
        const double radius = norm(state.position);
        if (state.error_code == error_decayed) {
            ++decayed;
            EXPECT_LT(radius, record.earth_radius_km + 1.0) << t;
        } else {
            ASSERT_EQ(state.error_code, error_none) << t;
            ++fine;
            EXPECT_GT(radius, record.earth_radius_km - 1.0) << t;
        }
    }
    EXPECT_GT(decayed, 0);
    EXPECT_GT(fine, 0);
}

// ---------------------------------------------------------------------------
// Two-body limit: Kepler's equation and the conversion to position and velocity

class PropagationTwoBody : public ::testing::TestWithParam<double> {};

TEST_P(PropagationTwoBody, RadiusEnergyAndAngularMomentumAreKeplerian) {
    const double e = GetParam();
    const double a = 25.0;  // perigee above the surface for every e here
    SatelliteRecord record = two_body_record(a, e, 1.1, 0.4, 2.5, 0.3);
    const double mu = model_mu(record);
    const double a_km = a * record.earth_radius_km;
    const double period = two_pi / record.mean_motion_brouwer;
    for (double t = -0.5 * period; t <= 1.5 * period; t += period / 53.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        const double mean_anomaly = 0.3 + record.m_rate * t;
        const double expected_radius =
            a_km * (1.0 - e * std::cos(eccentric_anomaly(mean_anomaly, e)));
        EXPECT_NEAR(norm(state.position), expected_radius, 1.0e-9 * a_km) << t;
        EXPECT_NEAR(energy_semi_major_axis(record, state), a_km, 1.0e-9 * a_km) << t;
        const double *r = state.position;
        const double *v = state.velocity;
        const double h[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                             r[0] * v[1] - r[1] * v[0]};
        EXPECT_NEAR(norm(h), std::sqrt(mu * a_km * (1.0 - e * e)), 1.0e-9 * std::sqrt(mu * a_km));
        // Prograde orbit at inclination 1.1 rad and node 0.4 rad.
        EXPECT_NEAR(std::acos(h[2] / norm(h)), 1.1, 1.0e-9);
        EXPECT_NEAR(std::atan2(h[0], -h[1]), 0.4, 1.0e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Eccentricities, PropagationTwoBody,
                         ::testing::Values(0.001, 0.1, 0.7, 0.95));

TEST(PropagationKepler, StopsAfterTenPassesWithoutError) {
    // Near-parabolic orbit just after perigee: Newton's method from E = M
    // needs 14 passes here, so the cap decides the result. The radius is
    // a (1 - e cos E) with E taken before the last of the ten corrections.
    const double a = 2000.0;
    const double e = 1.0 - 1.0e-5;
    const double m0 = 6.456542290346549e-06;
    SatelliteRecord record = two_body_record(a, e, 0.5, 0.0, 0.0, m0);
    const State state = propagate(record, 0.0);
    ASSERT_TRUE(state.ok);

    double eo1 = m0;
    double before_last = eo1;
    for (int pass = 1; pass <= 10; ++pass) {
        const double correction =
            std::clamp((m0 + e * std::sin(eo1) - eo1) / (1.0 - e * std::cos(eo1)), -0.95, 0.95);
        before_last = eo1;
        eo1 += correction;
    }
    const double a_model = record.cur_semi_major_axis;
    const double capped = a_model * (1.0 - e * std::cos(before_last)) * record.earth_radius_km;
    const double converged =
        a_model * (1.0 - e * std::cos(eccentric_anomaly(m0, e))) * record.earth_radius_km;
    EXPECT_NEAR(norm(state.position), capped, 1.0e-9 * capped);
    EXPECT_GT(std::fabs(capped - converged), 0.05 * converged) << "the case must need the cap";
}

// ---------------------------------------------------------------------------
// Resonance integrator: the call order never changes a result

struct IntegratorSnapshot {
    State state;
    double res_time;
    double res_lambda;
    double res_n;
};

IntegratorSnapshot snapshot(SatelliteRecord &record, double t) {
    const State state = propagate(record, t);
    return {state, record.res_time, record.res_lambda, record.res_n};
}

class PropagationResonanceOrder : public ::testing::TestWithParam<ElementSet> {};

TEST_P(PropagationResonanceOrder, AnyCallOrderGivesTheSameBits) {
    const std::vector<double> times = {-20000.0, -7200.5, -1440.0, -720.0,  -719.5, -0.25,
                                       0.0,      0.25,    719.5,   720.0,   721.0,  1440.0,
                                       5000.75,  14400.0, 43200.0, 100000.0};
    // Reference: every time on a freshly initialised record (integration
    // from the epoch).
    std::vector<IntegratorSnapshot> reference;
    for (const double t : times) {
        SatelliteRecord fresh = record_of(GetParam());
        reference.push_back(snapshot(fresh, t));
        ASSERT_EQ(reference.back().state.error_code, error_none) << t;
        // The stored state is the last grid point between the epoch and t.
        EXPECT_EQ(reference.back().res_time, 720.0 * std::trunc(t / 720.0)) << t;
    }
    ASSERT_NE(record_of(GetParam()).resonance, 0);

    std::vector<std::size_t> ascending(times.size());
    for (std::size_t k = 0; k < times.size(); ++k)
        ascending[k] = k;
    std::vector<std::size_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::size_t> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(20261223));
    std::vector<std::size_t> repeated;
    for (int round = 0; round < 2; ++round) {
        for (const std::size_t k : shuffled) {
            repeated.push_back(k);
            repeated.push_back(k);
        }
    }

    for (const auto &order : {ascending, descending, shuffled, repeated}) {
        SatelliteRecord record = record_of(GetParam());
        for (const std::size_t k : order) {
            const IntegratorSnapshot got = snapshot(record, times[k]);
            EXPECT_TRUE(same_bits(got.state, reference[k].state)) << times[k];
            EXPECT_EQ(got.res_time, reference[k].res_time) << times[k];
            EXPECT_EQ(std::memcmp(&got.res_lambda, &reference[k].res_lambda, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&got.res_n, &reference[k].res_n, sizeof(double)), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OneDayAndHalfDay, PropagationResonanceOrder,
                         ::testing::Values(geostationary, molniya),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// t = 0

class PropagationAtEpoch : public ::testing::TestWithParam<ElementSet> {};

TEST_P(PropagationAtEpoch, MeanElementsAreTheEpochValues) {
    // Initialisation ends with a propagation to 0 minutes; at t = 0 every
    // secular, drag and deep-space secular term is exactly zero.
    SatelliteRecord record = record_of(GetParam());
    EXPECT_EQ(record.t_since, 0.0);
    EXPECT_EQ(record.error_code, error_none);
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(record.cur_eccentricity, record.eccentricity);
        EXPECT_EQ(record.cur_inclination, record.inclination);
        EXPECT_EQ(record.cur_raan, record.raan);
        EXPECT_EQ(record.cur_arg_perigee, record.arg_perigee);
        EXPECT_DOUBLE_EQ(record.cur_mean_motion, record.mean_motion_brouwer);
        if (record.resonance == 0) {
            // Reduced through the mean longitude, so it may come out 2 pi lower.
            EXPECT_NEAR(std::remainder(record.cur_mean_anomaly - record.mean_anomaly, two_pi), 0.0,
                        1.0e-14);
        }
        ASSERT_TRUE(propagate(record, 0.0).ok);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRegime, PropagationAtEpoch,
                         ::testing::Values(iss_like, geostationary, molniya, navigation),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PropagationAtEpochDeepSpace, ResonantCallAtZeroRestartsTheIntegrator) {
    for (const ElementSet &set : {geostationary, molniya}) {
        SatelliteRecord record = record_of(set);
        ASSERT_TRUE(propagate(record, 5000.0).ok);
        ASSERT_EQ(record.res_time, 4320.0);
        ASSERT_TRUE(propagate(record, 0.0).ok);
        EXPECT_EQ(record.res_time, 0.0) << set.name;
        EXPECT_EQ(record.res_n, record.mean_motion_brouwer) << set.name;
        EXPECT_EQ(record.res_lambda, record.res_lambda0) << set.name;
    }
}

TEST(PropagationAtEpochDeepSpace, LunarSolarPeriodicsAreApplied) {
    SatelliteRecord record = record_of(geostationary);
    SatelliteRecord without = record;
    for (double *field :
         {&without.lp_e3,     &without.lp_ee2,   &without.sun_se2,   &without.sun_se3,
          &without.sun_sgh2,  &without.sun_sgh3, &without.sun_sgh4,  &without.sun_sh2,
          &without.sun_sh3,   &without.sun_si2,  &without.sun_si3,   &without.sun_sl2,
          &without.sun_sl3,   &without.sun_sl4,  &without.moon_xgh2, &without.moon_xgh3,
          &without.moon_xgh4, &without.moon_xh2, &without.moon_xh3,  &without.moon_xi2,
          &without.moon_xi3,  &without.moon_xl2, &without.moon_xl3,  &without.moon_xl4}) {
        *field = 0.0;
    }
    const State with_terms = propagate(record, 0.0);
    const State without_terms = propagate(without, 0.0);
    ASSERT_TRUE(with_terms.ok);
    ASSERT_TRUE(without_terms.ok);
    const double d[3] = {with_terms.position[0] - without_terms.position[0],
                         with_terms.position[1] - without_terms.position[1],
                         with_terms.position[2] - without_terms.position[2]};
    EXPECT_GT(norm(d), 0.1);  // km; the lunar-solar periodics of a GEO are of this order or more
}

// ---------------------------------------------------------------------------
// Physical checks on element sets of each regime

TEST(PropagationPhysical, SpaceStationRadiusAndSpeedOverADay) {
    SatelliteRecord record = record_of(iss_like);
    for (double t = 0.0; t <= minutes_per_day; t += 1.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        const double radius = norm(state.position);
        EXPECT_GT(radius, 6650.0) << t;
        EXPECT_LT(radius, 6850.0) << t;
        EXPECT_NEAR(norm(state.velocity), 7.66, 0.03) << t;
    }
}

TEST(PropagationPhysical, GeostationaryStaysAtItsRadiusAndLongitude) {
    SatelliteRecord record = record_of(geostationary);
    constexpr double earth_rotation_rate = 0.0043752690880113;  // rad/min
    double first_longitude = 0.0;
    for (double t = 0.0; t <= 10.0 * minutes_per_day; t += 60.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        EXPECT_NEAR(norm(state.position), 42164.0, 30.0) << t;
        EXPECT_NEAR(norm(state.velocity), 3.0747, 0.005) << t;
        // Longitude over the rotating Earth stays put to a fraction of a degree.
        const double longitude = std::remainder(std::atan2(state.position[1], state.position[0]) -
                                                    (record.gmst_epoch + earth_rotation_rate * t),
                                                two_pi);
        if (t == 0.0)
            first_longitude = longitude;
        EXPECT_NEAR(std::remainder(longitude - first_longitude, two_pi), 0.0, 0.5 * pi / 180.0)
            << t;
    }
}

// Semi-major axis in km from the mean motion of the TLE (rev/day) by
// Kepler's third law with the WGS-72 gravitational parameter.
double kepler_semi_major_axis_km(double revs_per_day) {
    const double n = revs_per_day * two_pi / 86400.0;
    return std::cbrt(398600.8 / (n * n));
}

TEST(PropagationPhysical, MolniyaReachesItsApogeeAndPerigee) {
    SatelliteRecord record = record_of(molniya);
    const double a = kepler_semi_major_axis_km(2.006);
    double highest = 0.0;
    double lowest = 1.0e9;
    for (double t = 0.0; t <= minutes_per_day; t += 0.5) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        highest = std::max(highest, norm(state.position));
        lowest = std::min(lowest, norm(state.position));
    }
    EXPECT_NEAR(highest, a * (1.0 + 0.72), 0.005 * a * 1.72);
    EXPECT_NEAR(lowest, a * (1.0 - 0.72), 0.01 * a * 0.28);
}

TEST(PropagationPhysical, NavigationOrbitIsNotResonantAndStaysNearItsRadius) {
    SatelliteRecord record = record_of(navigation);
    EXPECT_EQ(record.model_kind, 'd');
    EXPECT_EQ(record.resonance, 0);
    const double a = kepler_semi_major_axis_km(2.0056);
    for (double t = -minutes_per_day; t <= minutes_per_day; t += 10.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        EXPECT_GT(norm(state.position), a * (1.0 - 0.005) * 0.995) << t;
        EXPECT_LT(norm(state.position), a * (1.0 + 0.005) * 1.005) << t;
        EXPECT_EQ(record.res_time, 0.0);
    }
}

struct EnergyCase {
    ElementSet set;
    double relative_tolerance;  // of the short-period terms at that height
};

class PropagationEnergy : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(PropagationEnergy, SemiMajorAxisFromEnergyMatchesTheMeanOne) {
    SatelliteRecord record = record_of(GetParam().set);
    for (double t = -minutes_per_day; t <= minutes_per_day; t += 7.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        const double mean_a = record.cur_semi_major_axis * record.earth_radius_km;
        EXPECT_NEAR(energy_semi_major_axis(record, state), mean_a,
                    GetParam().relative_tolerance * mean_a)
            << t;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRegime, PropagationEnergy,
                         ::testing::Values(EnergyCase{iss_like, 0.002},
                                           EnergyCase{geostationary, 1.0e-5},
                                           EnergyCase{molniya, 0.0015},
                                           EnergyCase{navigation, 1.5e-4}),
                         [](const auto &info) { return std::string(info.param.set.name); });

class PropagationJ2Energy : public ::testing::TestWithParam<ElementSet> {};

TEST_P(PropagationJ2Energy, EnergyWithTheOblatenessPotentialIsConserved) {
    // Without drag the energy v^2/2 - mu/r + mu J2 R^2 (3 z^2/r^2 - 1) / (2 r^3)
    // is constant to second order in J2 (a few 1e-5 with the model's short-
    // period terms), while the Keplerian part alone varies by about 2e-3. A
    // wrong short-period term in radius or velocity breaks the balance.
    SatelliteRecord record = record_of(GetParam());
    const double mu = model_mu(record);
    const double r_e = record.earth_radius_km;
    double lowest = 1.0e300;
    double highest = -1.0e300;
    for (double t = 0.0; t <= minutes_per_day; t += 1.0) {
        const State state = propagate(record, t);
        ASSERT_TRUE(state.ok) << t;
        const double r = norm(state.position);
        const double v = norm(state.velocity);
        const double z = state.position[2];
        const double energy =
            0.5 * v * v - mu / r +
            mu * record.j2 * r_e * r_e * (3.0 * z * z / (r * r) - 1.0) / (2.0 * r * r * r);
        lowest = std::min(lowest, energy);
        highest = std::max(highest, energy);
    }
    EXPECT_LT((highest - lowest) / std::fabs(highest), 1.0e-4);
}

INSTANTIATE_TEST_SUITE_P(DragFree, PropagationJ2Energy,
                         ::testing::Values(low_eccentric, sun_synchronous),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PropagationPhysical, DragLowersTheOrbitAndAdvancesTheSatellite) {
    // Against the same set without drag: a day later the orbit is lower, the
    // mean motion higher and the mean longitude ahead; a day earlier the orbit
    // was higher.
    SatelliteRecord with_drag = record_of(iss_like);
    SatelliteRecord without_drag = record_of(iss_like_no_drag);
    const auto mean_longitude = [](const SatelliteRecord &r) {
        return r.cur_mean_anomaly + r.cur_arg_perigee + r.cur_raan;
    };
    ASSERT_TRUE(propagate(with_drag, minutes_per_day).ok);
    ASSERT_TRUE(propagate(without_drag, minutes_per_day).ok);
    EXPECT_LT(with_drag.cur_semi_major_axis, without_drag.cur_semi_major_axis);
    EXPECT_GT(with_drag.cur_mean_motion, without_drag.cur_mean_motion);
    const double lead =
        std::remainder(mean_longitude(with_drag) - mean_longitude(without_drag), two_pi);
    EXPECT_GT(lead, 0.0);
    EXPECT_LT(lead, 0.1);
    ASSERT_TRUE(propagate(with_drag, -minutes_per_day).ok);
    ASSERT_TRUE(propagate(without_drag, -minutes_per_day).ok);
    EXPECT_GT(with_drag.cur_semi_major_axis, without_drag.cur_semi_major_axis);
}

// ---------------------------------------------------------------------------
// Lunar-solar periodic terms

// The solar or lunar factors F2, F3 and sin f at a time, as the periodic
// terms define them.
struct BodyFactors {
    double f2, f3, sin_f;
};

BodyFactors body_factors(double m0, double rate, double twice_e, double t) {
    const double m = m0 + rate * t;
    const double f = m + twice_e * std::sin(m);
    const double sin_f = std::sin(f);
    return {0.5 * sin_f * sin_f - 0.25, -0.5 * sin_f * std::cos(f), sin_f};
}

enum class Factor { sun_f2, sun_f3, sun_sin, moon_f2, moon_f3, moon_sin };

struct CoefficientCase {
    const char *name;
    double SatelliteRecord::*coefficient;
    double SatelliteRecord::*offset;  // the offset subtracted from the same sum
    Factor factor;
};

class PropagationPeriodicCoefficient : public ::testing::TestWithParam<CoefficientCase> {};

TEST_P(PropagationPeriodicCoefficient, FeedsItsOwnSumWithItsOwnFactor) {
    // A coefficient times its factor, cancelled by the offset of the sum it
    // belongs to, leaves the state bit for bit as without both. Sent to
    // another sum or multiplied by another factor, it would not cancel.
    const double t = 500.0;
    SatelliteRecord baseline = quiet_deep_space_record(0.1, 0.9);
    const BodyFactors sun = body_factors(baseline.sun_m0, 1.19459e-5, 0.0335, t);
    const BodyFactors moon = body_factors(baseline.moon_m0, 1.5835218e-4, 0.1098, t);
    const double factors[] = {sun.f2, sun.f3, sun.sin_f, moon.f2, moon.f3, moon.sin_f};
    const CoefficientCase c = GetParam();
    const double value = 3.0e-4;

    SatelliteRecord cancelled = baseline;
    cancelled.*c.coefficient = value;
    cancelled.*c.offset = value * factors[static_cast<int>(c.factor)];
    SatelliteRecord uncancelled = baseline;
    uncancelled.*c.coefficient = value;

    const State expected = propagate(baseline, t);
    ASSERT_TRUE(expected.ok);
    EXPECT_TRUE(same_bits(propagate(cancelled, t), expected));
    EXPECT_FALSE(same_bits(propagate(uncancelled, t), expected)) << "the coefficient must act";
}

using R = SatelliteRecord;
INSTANTIATE_TEST_SUITE_P(
    EveryCoefficient, PropagationPeriodicCoefficient,
    ::testing::Values(CoefficientCase{"sun_se2", &R::sun_se2, &R::lp_pe, Factor::sun_f2},
                      CoefficientCase{"sun_se3", &R::sun_se3, &R::lp_pe, Factor::sun_f3},
                      CoefficientCase{"sun_si2", &R::sun_si2, &R::lp_pinc, Factor::sun_f2},
                      CoefficientCase{"sun_si3", &R::sun_si3, &R::lp_pinc, Factor::sun_f3},
                      CoefficientCase{"sun_sl2", &R::sun_sl2, &R::lp_pl, Factor::sun_f2},
                      CoefficientCase{"sun_sl3", &R::sun_sl3, &R::lp_pl, Factor::sun_f3},
                      CoefficientCase{"sun_sl4", &R::sun_sl4, &R::lp_pl, Factor::sun_sin},
                      CoefficientCase{"sun_sgh2", &R::sun_sgh2, &R::lp_pgh, Factor::sun_f2},
                      CoefficientCase{"sun_sgh3", &R::sun_sgh3, &R::lp_pgh, Factor::sun_f3},
                      CoefficientCase{"sun_sgh4", &R::sun_sgh4, &R::lp_pgh, Factor::sun_sin},
                      CoefficientCase{"sun_sh2", &R::sun_sh2, &R::lp_ph, Factor::sun_f2},
                      CoefficientCase{"sun_sh3", &R::sun_sh3, &R::lp_ph, Factor::sun_f3},
                      CoefficientCase{"lp_ee2", &R::lp_ee2, &R::lp_pe, Factor::moon_f2},
                      CoefficientCase{"lp_e3", &R::lp_e3, &R::lp_pe, Factor::moon_f3},
                      CoefficientCase{"moon_xi2", &R::moon_xi2, &R::lp_pinc, Factor::moon_f2},
                      CoefficientCase{"moon_xi3", &R::moon_xi3, &R::lp_pinc, Factor::moon_f3},
                      CoefficientCase{"moon_xl2", &R::moon_xl2, &R::lp_pl, Factor::moon_f2},
                      CoefficientCase{"moon_xl3", &R::moon_xl3, &R::lp_pl, Factor::moon_f3},
                      CoefficientCase{"moon_xl4", &R::moon_xl4, &R::lp_pl, Factor::moon_sin},
                      CoefficientCase{"moon_xgh2", &R::moon_xgh2, &R::lp_pgh, Factor::moon_f2},
                      CoefficientCase{"moon_xgh3", &R::moon_xgh3, &R::lp_pgh, Factor::moon_f3},
                      CoefficientCase{"moon_xgh4", &R::moon_xgh4, &R::lp_pgh, Factor::moon_sin},
                      CoefficientCase{"moon_xh2", &R::moon_xh2, &R::lp_ph, Factor::moon_f2},
                      CoefficientCase{"moon_xh3", &R::moon_xh3, &R::lp_ph, Factor::moon_f3}),
    [](const auto &info) { return std::string(info.param.name); });

// Periodic terms applied directly to a set of elements, with all
// coefficients 0 so that the five sums are minus the offsets given.
PeriodicElements apply_periodics(PeriodicElements elements, double pe, double pinc, double pl,
                                 double pgh, double ph) {
    LunarSolarPeriodics<double> terms{};
    terms.lp_pe = -pe;
    terms.lp_pgh = -pgh;
    terms.lp_ph = -ph;
    terms.lp_pinc = -pinc;
    terms.lp_pl = -pl;
    terms.moon_m0 = 1.0;
    terms.sun_m0 = 2.0;
    deep_space_periodics(terms, 100.0, elements);
    return elements;
}

TEST(DeepSpacePeriodics, DirectFormFromExactlyPointTwoRadians) {
    // The direct form adds the node correction without reducing the node;
    // the modified form reduces it and takes it from atan2.
    const double node = 3.0 * two_pi + 1.0;
    const PeriodicElements at = apply_periodics({0.1, 0.2, node, 0.5, 2.0}, 0, 0, 0, 0, 1.0e-6);
    const PeriodicElements below =
        apply_periodics({0.1, std::nextafter(0.2, 0.0), node, 0.5, 2.0}, 0, 0, 0, 0, 1.0e-6);
    EXPECT_GT(at.raan, two_pi);
    EXPECT_LT(below.raan, two_pi);
    EXPECT_NEAR(below.raan, std::fmod(node, two_pi), 1.0e-4);
}

struct NodeCase {
    double inclination;
    double node;
};

class DeepSpacePeriodicsNode : public ::testing::TestWithParam<NodeCase> {};

TEST_P(DeepSpacePeriodicsNode, BothFormsTurnTheNodeContinuously) {
    // A node sum PH turns the orbit plane about the pole by PH / sin i to
    // first order (exactly atan(PH / sin i) in the modified form); the
    // perigee loses cos i times that, the other elements take their sums.
    // Across 0, pi and 2 pi the node stays on the branch it came in on.
    const NodeCase c = GetParam();
    const double turn = 0.01;
    const double ph = turn * std::sin(c.inclination);
    const PeriodicElements in{0.1, c.inclination, c.node, 0.5, 2.0};
    const PeriodicElements out = apply_periodics(in, 1.0e-3, 0.0, 2.0e-3, 0.0, ph);
    EXPECT_NEAR(out.raan, c.node + turn, 1.0e-6);
    EXPECT_NEAR(out.arg_perigee, 0.5 - std::cos(c.inclination) * turn, 1.0e-6);
    EXPECT_NEAR(out.mean_anomaly, 2.0 + 2.0e-3, 1.0e-15);
    EXPECT_NEAR(out.eccentricity, 0.1 + 1.0e-3, 1.0e-15);
    EXPECT_EQ(out.inclination, c.inclination);
}

INSTANTIATE_TEST_SUITE_P(
    Branches, DeepSpacePeriodicsNode,
    ::testing::Values(NodeCase{0.1, 6.28},   // modified: old node near 2 pi, atan2 small: +2 pi
                      NodeCase{0.1, -6.2},   // modified: negative node, atan2 positive: -2 pi
                      NodeCase{0.1, -0.5},   // modified: negative node stays negative
                      NodeCase{0.1, 3.1},    // modified: across pi
                      NodeCase{0.1, 1.0},    // modified: no branch change
                      NodeCase{0.5, 6.28},   // direct
                      NodeCase{0.5, -0.5},   // direct
                      NodeCase{2.5, 1.0}));  // direct, retrograde

TEST(DeepSpacePeriodics, InclinationSumCanMakeTheInclinationNegative) {
    const PeriodicElements out = apply_periodics({0.1, 0.01, 1.0, 0.5, 2.0}, 0, -0.02, 0, 0, 0);
    EXPECT_NEAR(out.inclination, -0.01, 1.0e-15);
}

TEST(PropagationPeriodics, NegativePerturbedInclinationIsFlipped) {
    // After the flip the inclination is positive again, so the long-period
    // a_y coefficient -0.5 (J3/J2) sin i is positive (J3/J2 < 0).
    SatelliteRecord record = quiet_deep_space_record(0.1, 0.01);
    record.lp_pinc = 0.02;
    const State state = propagate(record, 0.0);
    ASSERT_TRUE(state.ok);
    EXPECT_NEAR(record.lp_ay_coef, -0.5 * record.j3_over_j2 * std::sin(0.01), 1.0e-18);
    EXPECT_GT(record.lp_ay_coef, 0.0);
}

TEST(PropagationPeriodics, InclinationAtPiUsesTheDivisorFloor) {
    // Within about 1.7e-6 rad of pi, 1 + cos i is below 1.5e-12 and the
    // L coefficient is divided by the floor instead.
    for (const double distance : {1.0e-6, 1.0e-5}) {
        SatelliteRecord record = quiet_deep_space_record(0.1, pi - distance);
        ASSERT_TRUE(propagate(record, 0.0).ok);
        const double i = record.inclination;
        const double numerator =
            -0.25 * record.j3_over_j2 * std::sin(i) * (5.0 * std::cos(i) + 3.0);
        const double divisor = std::max(1.0 + std::cos(i), 1.5e-12);
        EXPECT_NEAR(record.lp_l_coef, numerator / divisor, 1.0e-9 * std::fabs(numerator / divisor))
            << distance;
        EXPECT_TRUE(std::isfinite(record.lp_l_coef));
    }
}

// ---------------------------------------------------------------------------
// Deep-space secular terms

struct RateCase {
    const char *name;
    double SatelliteRecord::*rate;
    double SatelliteRecord::*element;  // epoch element the rate advances
};

class PropagationSecularRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(PropagationSecularRate, AdvancesItsOwnElement) {
    // With every other rate 0, a deep-space rate r over t gives the state of
    // the epoch element moved by r t.
    const double t = 800.0;
    const RateCase c = GetParam();
    SatelliteRecord with_rate = quiet_deep_space_record(0.1, 0.9);
    with_rate.*c.rate = 2.0e-7;
    SatelliteRecord moved = quiet_deep_space_record(0.1, 0.9);
    moved.*c.element = moved.*c.element + 2.0e-7 * t;
    const State expected = propagate(moved, t);
    ASSERT_TRUE(expected.ok);
    EXPECT_TRUE(same_bits(propagate(with_rate, t), expected));
}

INSTANTIATE_TEST_SUITE_P(EveryRate, PropagationSecularRate,
                         ::testing::Values(RateCase{"ds_e_rate", &R::ds_e_rate, &R::eccentricity},
                                           RateCase{"ds_i_rate", &R::ds_i_rate, &R::inclination},
                                           RateCase{"ds_argp_rate", &R::ds_argp_rate,
                                                    &R::arg_perigee},
                                           RateCase{"ds_raan_rate", &R::ds_raan_rate, &R::raan},
                                           RateCase{"ds_m_rate", &R::ds_m_rate, &R::mean_anomaly}),
                         [](const auto &info) { return std::string(info.param.name); });

struct NearEarthRateCase {
    const char *name;
    double SatelliteRecord::*rate;
    double SatelliteRecord::*element;  // epoch element the rate advances
    int power;                         // of t
};

class PropagationNearEarthRate : public ::testing::TestWithParam<NearEarthRateCase> {};

TEST_P(PropagationNearEarthRate, AdvancesItsOwnElement) {
    // Secular gravity rates (times t) and the node's drag term (times t^2).
    const double t = 300.0;
    const NearEarthRateCase c = GetParam();
    SatelliteRecord with_rate = two_body_record(1.3, 0.05, 0.9, 1.0, 0.5, 2.0);
    with_rate.m_rate = 0.0;
    with_rate.*c.rate = 3.0e-6;
    SatelliteRecord moved = two_body_record(1.3, 0.05, 0.9, 1.0, 0.5, 2.0);
    moved.m_rate = 0.0;
    moved.*c.element = moved.*c.element + 3.0e-6 * (c.power == 1 ? t : t * t);
    const State expected = propagate(moved, t);
    ASSERT_TRUE(expected.ok);
    EXPECT_TRUE(same_bits(propagate(with_rate, t), expected));
}

INSTANTIATE_TEST_SUITE_P(
    EveryRate, PropagationNearEarthRate,
    ::testing::Values(NearEarthRateCase{"m_rate", &R::m_rate, &R::mean_anomaly, 1},
                      NearEarthRateCase{"argp_rate", &R::argp_rate, &R::arg_perigee, 1},
                      NearEarthRateCase{"raan_rate", &R::raan_rate, &R::raan, 1},
                      NearEarthRateCase{"raan_drag_coef", &R::raan_drag_coef, &R::raan, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Resonance coefficients close to those of real one-day and half-day orbits.
struct ResonanceCase {
    const char *name;
    int resonance;
    double d[10];      // half-day coefficients 2201 .. 5433
    double del[3];     // one-day coefficients
    double xfact;      // rad/min
    double n0;         // rad/min
    double argp_rate;  // rad/min
    // Truncation error of 720-minute second-order Taylor steps after 30000
    // minutes (third derivatives times 720^3 / 6 per step), in the longitude
    // and the mean motion. A wrong step constant or a missing term is orders
    // of magnitude larger.
    double lambda_tolerance;
    double n_tolerance;
};

const ResonanceCase one_day = {"one_day",    1,           {},      {-6.4e-13, 1.41e-11, 1.98e-12},
                               -4.375015e-3, 4.375072e-3, 3.25e-7, 4.0e-8,
                               1.5e-12};
const ResonanceCase half_day = {"half_day",
                                2,
                                {-1.27e-11, 7.50e-11, -5.46e-12, -9.84e-12, 3.56e-12, 6.16e-12,
                                 -4.13e-12, 1.36e-12, -3.77e-12, -2.72e-12},
                                {},
                                -8.754303e-3,
                                8.753315e-3,
                                3.37e-9,
                                6.0e-7,
                                2.0e-11};

struct SecularResult {
    MeanElements elements;
    double res_time, res_lambda, res_n;
};

SecularResult run_secular(const ResonanceCase &c, double t, double lambda0, double gmst,
                          MeanElements elements) {
    SecularResult r{elements, 0.0, 0.0, 0.0};
    const SecularRates<double> rates{};
    const ResonanceTerms<double> terms{c.resonance, c.d[0],   c.d[1],   c.d[2],   c.d[3],
                                       c.d[4],      c.d[5],   c.d[6],   c.d[7],   c.d[8],
                                       c.d[9],      c.del[0], c.del[1], c.del[2], 0.5,
                                       c.argp_rate, gmst,     c.xfact,  lambda0,  c.n0};
    ResonanceState<double> state{0.0, 0.0, 0.0};
    deep_space_secular(rates, terms, t, t, state, r.elements);
    r.res_time = state.res_time;
    r.res_lambda = state.res_lambda;
    r.res_n = state.res_n;
    return r;
}

// The longitude's rate of change of mean motion, as the resonance terms give
// it, for the reference integration below.
double resonance_n_dot(const ResonanceCase &c, double lambda, double t) {
    if (c.resonance == 1) {
        return c.del[0] * std::sin(lambda - 0.13130908) +
               c.del[1] * std::sin(2.0 * (lambda - 2.8843198)) +
               c.del[2] * std::sin(3.0 * (lambda - 0.37448087));
    }
    const double w = 0.5 + c.argp_rate * t;
    return c.d[0] * std::sin(2.0 * w + lambda - 5.7686396) + c.d[1] * std::sin(lambda - 5.7686396) +
           c.d[2] * std::sin(w + lambda - 0.95240898) +
           c.d[3] * std::sin(-w + lambda - 0.95240898) +
           c.d[4] * std::sin(2.0 * w + 2.0 * lambda - 1.8014998) +
           c.d[5] * std::sin(2.0 * lambda - 1.8014998) + c.d[6] * std::sin(w + lambda - 1.050833) +
           c.d[7] * std::sin(-w + lambda - 1.050833) +
           c.d[8] * std::sin(w + 2.0 * lambda - 4.4108898) +
           c.d[9] * std::sin(-w + 2.0 * lambda - 4.4108898);
}

class DeepSpaceSecularResonance : public ::testing::TestWithParam<ResonanceCase> {};

TEST_P(DeepSpaceSecularResonance, FollowsTheResonanceEquationsOfMotion) {
    // Compare with a fine fourth-order Runge-Kutta integration of
    // dlambda/dt = n + xfact, dn/dt = n_dot(lambda), forwards and backwards.
    // A wrong step, half-square or sign would show in either direction.
    const ResonanceCase c = GetParam();
    const double lambda0 = 0.8;
    const double gmst = 1.3;
    const MeanElements start{0.2, 0.5, 0.3, 0.0, c.n0, 1.2};
    for (const double t : {-30000.0, -5000.5, -700.0, 333.0, 720.0, 7777.0, 30000.0}) {
        double lambda = lambda0;
        double n = c.n0;
        const int steps = static_cast<int>(std::fabs(t));
        const double h = t / steps;
        for (int k = 0; k < steps; ++k) {
            const double tk = h * k;
            const double l1 = n + c.xfact, n1 = resonance_n_dot(c, lambda, tk);
            const double l2 = n + 0.5 * h * n1 + c.xfact,
                         n2 = resonance_n_dot(c, lambda + 0.5 * h * l1, tk + 0.5 * h);
            const double l3 = n + 0.5 * h * n2 + c.xfact,
                         n3 = resonance_n_dot(c, lambda + 0.5 * h * l2, tk + 0.5 * h);
            const double l4 = n + h * n3 + c.xfact,
                         n4 = resonance_n_dot(c, lambda + h * l3, tk + h);
            lambda += h / 6.0 * (l1 + 2.0 * l2 + 2.0 * l3 + l4);
            n += h / 6.0 * (n1 + 2.0 * n2 + 2.0 * n3 + n4);
        }
        const SecularResult got = run_secular(c, t, lambda0, gmst, start);
        const MeanElements &e = got.elements;
        const double theta = std::fmod(t * 0.0043752690880113 + gmst, two_pi);
        const double got_lambda = c.resonance == 1 ? e.mean_anomaly + e.raan + e.arg_perigee - theta
                                                   : e.mean_anomaly + 2.0 * e.raan - 2.0 * theta;
        const double scale = std::max(std::fabs(t) / 30000.0, 0.05);
        EXPECT_NEAR(got_lambda, lambda, c.lambda_tolerance * scale) << t;
        EXPECT_NEAR(e.mean_motion, n, c.n_tolerance * scale) << t;
        EXPECT_EQ(got.res_time, 720.0 * std::trunc(t / 720.0)) << t;
        // The other elements only take their (here zero) secular rates.
        EXPECT_EQ(e.eccentricity, 0.2);
        EXPECT_EQ(e.inclination, 0.3);
        EXPECT_EQ(e.raan, 1.2);
        EXPECT_EQ(e.arg_perigee, 0.5);
    }
}

TEST_P(DeepSpaceSecularResonance, AtEpochTheLongitudeGivesTheMeanAnomaly) {
    const ResonanceCase c = GetParam();
    const double gmst = 7.0;  // fmod takes it below 2 pi
    const SecularResult got = run_secular(c, 0.0, 0.8, gmst, {0.2, 0.5, 0.3, 9.0, 123.0, 1.2});
    const double theta = gmst - two_pi;
    const double expected_m = c.resonance == 1 ? 0.8 - 1.2 - 0.5 + theta : 0.8 - 2.4 + 2.0 * theta;
    EXPECT_NEAR(got.elements.mean_anomaly, expected_m, 1.0e-15);
    EXPECT_EQ(got.elements.mean_motion, c.n0);
    EXPECT_EQ(got.res_time, 0.0);
    EXPECT_EQ(got.res_lambda, 0.8);
    EXPECT_EQ(got.res_n, c.n0);
}

TEST_P(DeepSpaceSecularResonance, WithAFrozenLongitudeTheMeanAnomalyFollowsTheSiderealAngle) {
    // No resonance terms and a longitude rate of zero: the integrated
    // longitude stays at its epoch value, so the mean anomaly moves only with
    // the sidereal angle (rate 0.0043752690880113 rad/min).
    ResonanceCase c = GetParam();
    std::fill(std::begin(c.d), std::end(c.d), 0.0);
    std::fill(std::begin(c.del), std::end(c.del), 0.0);
    c.xfact = -c.n0;
    const double gmst = 1.3;
    for (const double t : {-10000.0, 2000.0, 100000.0}) {
        const SecularResult got = run_secular(c, t, 0.8, gmst, {0.2, 0.5, 0.3, 9.0, 123.0, 1.2});
        const double theta = std::fmod(t * 0.0043752690880113 + gmst, two_pi);
        const double expected_m =
            c.resonance == 1 ? 0.8 - 1.2 - 0.5 + theta : 0.8 - 2.0 * 1.2 + 2.0 * theta;
        EXPECT_EQ(got.elements.mean_anomaly, expected_m) << t;
        EXPECT_EQ(got.elements.mean_motion, c.n0) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(OneDayAndHalfDay, DeepSpaceSecularResonance,
                         ::testing::Values(one_day, half_day),
                         [](const auto &info) { return std::string(info.param.name); });

struct ResonanceCoefficientCase {
    const char *name;
    double SatelliteRecord::*field;
    int resonance;
    int index;  // in ResonanceCase::d (resonance 2) or ResonanceCase::del (1)
};

class PropagationResonanceCoefficient : public ::testing::TestWithParam<ResonanceCoefficientCase> {
};

TEST_P(PropagationResonanceCoefficient, ReachesTheIntegratorInItsOwnPlace) {
    // One coefficient set in the record gives the mean motion that the
    // integrator gives with that coefficient alone in its named place.
    const ResonanceCoefficientCase c = GetParam();
    ResonanceCase alone = c.resonance == 1 ? one_day : half_day;
    std::fill(std::begin(alone.d), std::end(alone.d), 0.0);
    std::fill(std::begin(alone.del), std::end(alone.del), 0.0);
    (c.resonance == 1 ? alone.del : alone.d)[c.index] = 5.0e-11;

    SatelliteRecord record = quiet_deep_space_record(0.6, 1.1);
    record.resonance = c.resonance;
    record.*c.field = 5.0e-11;
    record.mean_motion_brouwer = alone.n0;
    record.res_xfact = alone.xfact;
    record.argp_rate = alone.argp_rate;
    record.arg_perigee = 0.5;
    record.res_lambda0 = 0.8;
    record.gmst_epoch = 1.3;
    const double t = 5000.0;
    ASSERT_TRUE(propagate(record, t).ok);

    const SecularResult direct =
        run_secular(alone, t, 0.8, 1.3, {0.6, 0.5, 1.1, 2.0, alone.n0, 1.0});
    // With no drag the stored mean motion is that of the integrator (a round
    // trip through the semi-major axis, a few ulp).
    EXPECT_NEAR(record.cur_mean_motion, direct.elements.mean_motion, 1.0e-17);
    EXPECT_GT(std::fabs(direct.elements.mean_motion - alone.n0), 1.0e-9)
        << "the coefficient must act";
}

INSTANTIATE_TEST_SUITE_P(
    EveryCoefficient, PropagationResonanceCoefficient,
    ::testing::Values(ResonanceCoefficientCase{"res_del1", &R::res_del1, 1, 0},
                      ResonanceCoefficientCase{"res_del2", &R::res_del2, 1, 1},
                      ResonanceCoefficientCase{"res_del3", &R::res_del3, 1, 2},
                      ResonanceCoefficientCase{"res_d2201", &R::res_d2201, 2, 0},
                      ResonanceCoefficientCase{"res_d2211", &R::res_d2211, 2, 1},
                      ResonanceCoefficientCase{"res_d3210", &R::res_d3210, 2, 2},
                      ResonanceCoefficientCase{"res_d3222", &R::res_d3222, 2, 3},
                      ResonanceCoefficientCase{"res_d4410", &R::res_d4410, 2, 4},
                      ResonanceCoefficientCase{"res_d4422", &R::res_d4422, 2, 5},
                      ResonanceCoefficientCase{"res_d5220", &R::res_d5220, 2, 6},
                      ResonanceCoefficientCase{"res_d5232", &R::res_d5232, 2, 7},
                      ResonanceCoefficientCase{"res_d5421", &R::res_d5421, 2, 8},
                      ResonanceCoefficientCase{"res_d5433", &R::res_d5433, 2, 9}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeepSpaceSecular, WithoutResonanceOnlyTheRatesAct) {
    MeanElements elements{0.2, 0.5, 0.3, 2.0, 123.0, 1.2};
    const SecularRates<double> rates{1.0e-9, 2.0e-9, 3.0e-9, 4.0e-9, 5.0e-9};
    const ResonanceTerms<double> terms{0, 1, 1, 1, 1,   1,      1,   1,   1,   1,
                                       1, 1, 1, 1, 0.5, 1.0e-7, 1.3, 1.0, 0.8, 0.004};
    ResonanceState<double> state{11.0, 12.0, 13.0};
    deep_space_secular(rates, terms, 1000.0, 1000.0, state, elements);
    const double res_time = state.res_time;
    const double res_lambda = state.res_lambda;
    const double res_n = state.res_n;
    EXPECT_EQ(elements.eccentricity, 0.2 + 1.0e-9 * 1000.0);
    EXPECT_EQ(elements.inclination, 0.3 + 2.0e-9 * 1000.0);
    EXPECT_EQ(elements.mean_anomaly, 2.0 + 3.0e-9 * 1000.0);
    EXPECT_EQ(elements.raan, 1.2 + 4.0e-9 * 1000.0);
    EXPECT_EQ(elements.arg_perigee, 0.5 + 5.0e-9 * 1000.0);
    EXPECT_EQ(elements.mean_motion, 123.0);
    EXPECT_EQ(res_time, 11.0);
    EXPECT_EQ(res_lambda, 12.0);
    EXPECT_EQ(res_n, 13.0);
}

}  // namespace
}  // namespace orbit_model
