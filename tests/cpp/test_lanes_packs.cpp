// Packs of satellites against propagate_orbit: the exact packs give its bits
// for every regime and error code, with each lane's own integrator and
// Kepler passes; the fast packs stay within the fast-mode bounds of it, on
// every vector path this processor runs, and a lane's result does not depend
// on the pack around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lane_packs.hpp"
#include "element_set_lines.hpp"
#include "orbit_model.hpp"

namespace orbit_model {
namespace {

using test_sets::ElementSet;
using test_sets::record_of;

// One or more sets of each kind a pack groups, and the error codes reached.
const ElementSet sets[] = {
    // Near Earth, full drag: a space station, a sun-synchronous orbit, an
    // eccentric orbit, and a heavy-drag set that decays within the month
    // (eccentricity and decay codes).
    {"station", "1 25544U 98067A   24187.50000000  .00016717  00000-0  30035-3 0  9993",
     "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472450006"},
    {"sun_synchronous", "1 40006U 18006A   24187.50000000  .00000000  00000-0  00000-0 0  9992",
     "2 40006  98.0000  20.0000 0010000  80.0000  10.0000 14.90000000 10006"},
    {"eccentric", "1 40005U 18005A   24187.50000000  .00000000  00000-0  00000-0 0  9990",
     "2 40005  63.0000 200.0000 0100000  30.0000  40.0000 14.20000000 10008"},
    {"heavy_drag", "1 90011U 26011A   26355.50000000  .00500000  00000-0  50000-2 0  9990",
     "2 90011  51.6000 100.0000 0010000  90.0000  10.0000 15.90000000 10000"},
    // Near Earth, simplified drag: a perigee under 220 km, and one below the
    // surface (decayed near perigee).
    {"low_perigee", "1 90002U 26002B   26355.25000000  .00012345  00000-0  50000-4 0   129",
     "2 90002  63.0000  45.0000 0600000  90.0000  10.0000 14.90000000 12341"},
    {"sub_surface", "1 40004U 17004A   24187.50000000  .00000000  00000-0  00000-0 0  9998",
     "2 40004  30.0000  10.0000 1000000  90.0000 180.0000 16.50000000 10000"},
    // Deep space without resonance: navigation orbits, one retrograde.
    {"navigation", "1 40003U 16003A   24187.50000000 -.00000050  00000-0  00000-0 0  9990",
     "2 40003  55.0000 120.0000 0050000  45.0000 200.0000  2.00560000 60007"},
    {"retrograde_high", "1 90013U 26013A   26355.50000000  .00000000  00000-0  00000-0 0  9990",
     "2 90013 150.0000 300.0000 3000000 100.0000  50.0000  3.00000000 10000"},
    // One-day resonance: geostationary (below 0.2 rad: the modified
    // periodic form, the node through the orbit normal) and inclined.
    {"geostationary", "1 40001U 14001A   24187.50000000 -.00000120  00000-0  00000-0 0  9992",
     "2 40001   0.0500  75.0000 0002000 270.0000  15.0000  1.00273000 35002"},
    {"inclined_geosynchronous",
     "1 90014U 26014A   26355.50000000  .00000000  00000-0  00000-0 0  9990",
     "2 90014  12.0000  40.0000 0010000 200.0000 100.0000  1.00270000 10000"},
    // Half-day resonance: Molniya orbits, on both sides of e = 0.65 and 0.7.
    {"molniya", "1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
     "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002"},
    {"molniya_lower_e", "1 90015U 26015A   26355.50000000  .00000000  00000-0  00000-0 0  9990",
     "2 90015  63.4000 100.0000 6000000 280.0000  30.0000  2.00500000 10000"},
};

// Instants over +-30 days, unevenly spaced and out of order, so that the
// resonance integrators continue and restart.
std::vector<double> instants(int count, int seed) {
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
        const double u = std::fmod(0.6180339887 * (i + 1) * (seed + 3), 1.0);
        t.push_back((u * 2.0 - 1.0) * 30.0 * 1440.0);
    }
    t.push_back(0.0);
    t.push_back(1.0e-3);
    return t;
}

struct Reference {
    std::vector<double> position, velocity;
    std::vector<int> error;
};

// propagate_orbit on one record, instant by instant in order.
Reference one_by_one(SatelliteRecord record, const std::vector<double> &t) {
    Reference r;
    for (double ti : t) {
        double p[3] = {0.0, 0.0, 0.0};
        double v[3] = {0.0, 0.0, 0.0};
        propagate_orbit(record, ti, p, v);
        r.position.insert(r.position.end(), p, p + 3);
        r.velocity.insert(r.velocity.end(), v, v + 3);
        r.error.push_back(record.error_code);
    }
    return r;
}

bool has_state(int code) {
    return code == error_none || code == error_decayed;
}

// Every set of one kind in one pack, each lane at its own instants.
struct PackRun {
    std::vector<SatelliteRecord> records;
    std::vector<std::vector<double>> times;  // per lane
    std::vector<double> position, velocity;
    std::vector<int> error;
};

PackRun run_pack(Precision precision, const std::vector<const ElementSet *> &members, int count) {
    PackRun run;
    for (const ElementSet *set : members) {
        run.records.push_back(record_of(*set));
        run.times.push_back(instants(count, static_cast<int>(run.records.size())));
    }
    const int lanes = static_cast<int>(members.size());
    const int n = static_cast<int>(run.times[0].size());
    std::vector<double> t(static_cast<std::size_t>(n) * lanes);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < lanes; ++k) {
            t[i * lanes + k] = run.times[k][i];
        }
    }
    std::vector<const SatelliteRecord *> pointers;
    for (const SatelliteRecord &r : run.records) {
        pointers.push_back(&r);
    }
    run.position.assign(t.size() * 3, 0.0);
    run.velocity.assign(t.size() * 3, 0.0);
    run.error.assign(t.size(), -1);
    propagate_pack(precision, pointers.data(), lanes, t.data(), n, run.position.data(),
                   run.velocity.data(), run.error.data());
    return run;
}

// The sets of the table grouped by kind, each group a pack.
std::vector<std::vector<const ElementSet *>> packs_by_kind() {
    std::vector<std::vector<const ElementSet *>> packs;
    std::vector<SatelliteRecord> firsts;
    for (const ElementSet &set : sets) {
        const SatelliteRecord record = record_of(set);
        std::size_t g = 0;
        while (g < firsts.size() && !same_kind(firsts[g], record)) {
            ++g;
        }
        if (g == firsts.size()) {
            firsts.push_back(record);
            packs.emplace_back();
        }
        packs[g].push_back(&set);
    }
    return packs;
}

TEST(LanePacks, TheTableReachesEveryKindAndErrorCode) {
    EXPECT_EQ(packs_by_kind().size(), 5u);
    std::vector<int> codes;
    for (const ElementSet &set : sets) {
        const Reference r = one_by_one(record_of(set), instants(40, 1));
        codes.insert(codes.end(), r.error.begin(), r.error.end());
    }
    for (int code : {error_none, error_eccentricity, error_decayed}) {
        EXPECT_NE(std::count(codes.begin(), codes.end(), code), 0) << "code " << code;
    }
}

TEST(LanePacks, ExactPacksGiveTheBitsOfPropagateOrbit) {
    for (const auto &members : packs_by_kind()) {
        const PackRun run = run_pack(Precision::exact, members, 60);
        const int lanes = static_cast<int>(members.size());
        for (int k = 0; k < lanes; ++k) {
            const Reference ref = one_by_one(run.records[k], run.times[k]);
            for (std::size_t i = 0; i < ref.error.size(); ++i) {
                const std::size_t at = i * lanes + k;
                ASSERT_EQ(run.error[at], ref.error[i]) << members[k]->name << " instant " << i;
                if (has_state(ref.error[i])) {
                    ASSERT_EQ(std::memcmp(&run.position[at * 3], &ref.position[i * 3], 24), 0)
                        << members[k]->name << " t = " << run.times[k][i];
                    ASSERT_EQ(std::memcmp(&run.velocity[at * 3], &ref.velocity[i * 3], 24), 0)
                        << members[k]->name << " t = " << run.times[k][i];
                }
            }
        }
    }
}

// One record in 16 lanes at 16 different instants (exact packs of four,
// side by side), each lane's integrator and Kepler iteration apart.
TEST(LanePacks, ExactPackOfOneRecordAtManyInstants) {
    for (const char *name : {"molniya", "station", "geostationary"}) {
        const ElementSet *set = nullptr;
        for (const ElementSet &s : sets) {
            if (std::string(s.name) == name) {
                set = &s;
            }
        }
        const SatelliteRecord record = record_of(*set);
        const std::vector<double> t = instants(15, 7);  // 17 instants: 16 lanes and one more
        std::vector<const SatelliteRecord *> pointers(16, &record);
        std::vector<double> p(16 * 3);
        std::vector<double> v(16 * 3);
        std::vector<int> e(16);
        propagate_pack(Precision::exact, pointers.data(), 16, t.data(), 1, p.data(), v.data(),
                       e.data());
        for (int k = 0; k < 16; ++k) {
            const Reference ref = one_by_one(record, {t[k]});
            ASSERT_EQ(e[k], ref.error[0]) << name;
            ASSERT_EQ(std::memcmp(&p[k * 3], ref.position.data(), 24), 0) << name << " " << t[k];
            ASSERT_EQ(std::memcmp(&v[k * 3], ref.velocity.data(), 24), 0) << name << " " << t[k];
        }
    }
}

// Records filled by hand for the codes no element-set text reaches: a mean
// motion that is not positive (2), a perturbed eccentricity outside [0, 1]
// (3), and a negative semi-latus rectum (4); each beside a record of the
// same kind that propagates, in one pack.
SatelliteRecord two_body_record(double semi_major_axis, double eccentricity, bool deep_space) {
    const GravityConstants constants = wgs72_constants();
    SatelliteRecord record{};
    record.operation_mode = 'i';
    record.model_kind = deep_space ? 'd' : 'n';
    record.simple_drag = 1;
    record.earth_radius_km = constants.earth_radius_km;
    record.ke = constants.ke;
    record.j2 = constants.j2;
    record.j3_over_j2 = constants.j3_over_j2;
    record.mean_motion_brouwer = constants.ke / std::pow(semi_major_axis, 1.5);
    record.m_rate = deep_space ? 0.0 : record.mean_motion_brouwer;
    record.eccentricity = eccentricity;
    record.inclination = 0.9;
    record.raan = 1.0;
    record.arg_perigee = 0.5;
    record.mean_anomaly = 2.0;
    record.axis_before_drag = std::pow(record.ke / record.mean_motion_brouwer, 2.0 / 3.0);
    record.sin_inclination = std::sin(record.inclination);
    record.cos_inclination = std::cos(record.inclination);
    record.sun_m0 = 1.1;
    record.moon_m0 = 2.3;
    return record;
}

struct HandMadeCase {
    const char *name;
    int code;
    SatelliteRecord failing;
    SatelliteRecord fine;
};

std::vector<HandMadeCase> hand_made_cases() {
    std::vector<HandMadeCase> cases;
    SatelliteRecord no_mean_motion = two_body_record(1.1, 0.01, false);
    no_mean_motion.mean_motion_brouwer = -1.0e-3;
    cases.push_back(
        {"mean_motion", error_mean_motion, no_mean_motion, two_body_record(1.1, 0.01, false)});
    SatelliteRecord eccentric = two_body_record(4.2, 0.5, true);
    eccentric.lp_pe = -0.7;  // perturbed eccentricity 1.2
    cases.push_back({"perturbed_eccentricity", error_perturbed_eccentricity, eccentric,
                     two_body_record(4.2, 0.5, true)});
    SatelliteRecord no_rectum = two_body_record(1.5, 0.5, false);
    no_rectum.lp_ay_coef = 1.0;  // axn^2 + ayn^2 above 1
    cases.push_back({"semi_latus_rectum", error_semi_latus_rectum, no_rectum,
                     two_body_record(1.5, 0.5, false)});
    return cases;
}

TEST(LanePacks, HandMadeFailuresAreTheirLanesOnly) {
    for (const Precision precision : {Precision::exact, Precision::fast}) {
        for (const HandMadeCase &c : hand_made_cases()) {
            const SatelliteRecord *pointers[] = {&c.fine, &c.failing, &c.fine};
            const double t[] = {10.0, 10.0, 20.0};
            double p[9];
            double v[9];
            int e[3];
            propagate_pack(precision, pointers, 3, t, 1, p, v, e);
            EXPECT_EQ(e[1], c.code) << c.name;
            for (int k : {0, 2}) {
                const Reference ref = one_by_one(c.fine, {t[k]});
                ASSERT_EQ(ref.error[0], error_none) << c.name;
                ASSERT_EQ(e[k], error_none) << c.name;
                for (int axis = 0; axis < 3; ++axis) {
                    EXPECT_NEAR(p[k * 3 + axis], ref.position[axis], 1.0e-9) << c.name;
                    EXPECT_NEAR(v[k * 3 + axis], ref.velocity[axis], 1.0e-12) << c.name;
                }
                if (precision == Precision::exact) {
                    EXPECT_EQ(std::memcmp(&p[k * 3], ref.position.data(), 24), 0) << c.name;
                }
            }
            EXPECT_EQ(one_by_one(c.failing, {10.0}).error[0], c.code) << c.name;
        }
    }
}

// Random element sets over wide ranges (perigees inside the Earth,
// eccentricities near 1, every kind), grouped by kind into packs of four
// whose lanes fail at different steps and instants: the exact packs give
// propagate_orbit's bits lane by lane, and fast its statuses.
TEST(LanePacks, RandomSetsInPacksGiveTheBitsOfPropagateOrbit) {
    std::mt19937_64 generator(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<SatelliteRecord> records;
    while (records.size() < 400) {
        const double revs_per_day = 0.9 + 16.0 * unit(generator) * unit(generator);
        const double eccentricity = 0.95 * unit(generator) * unit(generator);
        SatelliteRecord record{};
        init_orbit("99999", 27000.0 + 900.0 * unit(generator), 1.0e-3 * unit(generator), 0.0, 0.0,
                   eccentricity, two_pi * unit(generator), 3.1 * unit(generator),
                   two_pi * unit(generator), revs_per_day * two_pi / 1440.0,
                   two_pi * unit(generator), record);
        records.push_back(record);
    }
    std::vector<std::vector<const SatelliteRecord *>> packs;
    for (const SatelliteRecord &r : records) {
        auto pack = std::find_if(packs.begin(), packs.end(), [&](const auto &p) {
            return p.size() < 4 && same_kind(*p[0], r);
        });
        if (pack == packs.end()) {
            packs.push_back({&r});
        } else {
            pack->push_back(&r);
        }
    }
    std::vector<int> codes_seen(8, 0);
    for (const auto &pack : packs) {
        const int lanes = static_cast<int>(pack.size());
        const std::vector<double> t = instants(10, lanes);  // 12 instants
        const int n = static_cast<int>(t.size());
        // Lane k takes the instants in its own order.
        std::vector<double> times(static_cast<std::size_t>(n) * lanes);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < lanes; ++k) {
                times[i * lanes + k] = t[(i * (k + 1)) % n];
            }
        }
        for (const Precision precision : {Precision::exact, Precision::fast}) {
            std::vector<double> p(times.size() * 3);
            std::vector<double> v(times.size() * 3);
            std::vector<int> e(times.size());
            propagate_pack(precision, pack.data(), lanes, times.data(), n, p.data(), v.data(),
                           e.data());
            for (int k = 0; k < lanes; ++k) {
                std::vector<double> lane_t(n);
                for (int i = 0; i < n; ++i) {
                    lane_t[i] = times[i * lanes + k];
                }
                const Reference ref = one_by_one(*pack[k], lane_t);
                for (int i = 0; i < n; ++i) {
                    const std::size_t at = static_cast<std::size_t>(i) * lanes + k;
                    ASSERT_EQ(e[at], ref.error[i]) << "lane " << k << " t = " << lane_t[i];
                    codes_seen[ref.error[i]] += 1;
                    if (precision == Precision::exact && has_state(ref.error[i])) {
                        ASSERT_EQ(std::memcmp(&p[at * 3], &ref.position[i * 3], 24), 0);
                        ASSERT_EQ(std::memcmp(&v[at * 3], &ref.velocity[i * 3], 24), 0);
                    }
                }
            }
        }
    }
    // The draw reaches states, decays and eccentricities out of bounds.
    EXPECT_GT(codes_seen[error_none], 0);
    EXPECT_GT(codes_seen[error_eccentricity], 0);
    EXPECT_GT(codes_seen[error_decayed], 0);
}

// The fast-mode bounds: 1 um in position, 1 nm/s in velocity, wherever both
// have a state; the same error code unless the exact value lies within
// 1e-12 relative of a threshold (none of the table's instants does).
void expect_within_fast_bounds(const char *path) {
    double worst_position_km = 0.0;
    double worst_velocity_km_s = 0.0;
    for (const auto &members : packs_by_kind()) {
        const PackRun run = run_pack(Precision::fast, members, 60);
        const int lanes = static_cast<int>(members.size());
        for (int k = 0; k < lanes; ++k) {
            const Reference ref = one_by_one(run.records[k], run.times[k]);
            for (std::size_t i = 0; i < ref.error.size(); ++i) {
                const std::size_t at = i * lanes + k;
                ASSERT_EQ(run.error[at], ref.error[i])
                    << path << " " << members[k]->name << " t = " << run.times[k][i];
                if (!has_state(ref.error[i])) {
                    continue;
                }
                for (int axis = 0; axis < 3; ++axis) {
                    worst_position_km = std::max(
                        worst_position_km,
                        std::fabs(run.position[at * 3 + axis] - ref.position[i * 3 + axis]));
                    worst_velocity_km_s = std::max(
                        worst_velocity_km_s,
                        std::fabs(run.velocity[at * 3 + axis] - ref.velocity[i * 3 + axis]));
                }
            }
        }
    }
    EXPECT_LE(worst_position_km, 1.0e-9) << path;
    EXPECT_LE(worst_velocity_km_s, 1.0e-12) << path;
    std::printf("fast path %s: worst difference %.3g m, %.3g m/s\n", path,
                worst_position_km * 1000.0, worst_velocity_km_s * 1000.0);
}

class FastPacks : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        previous_ = fast_path();
        if (!force_fast_path(GetParam())) {
            GTEST_SKIP() << GetParam() << " not built or not run by this processor";
        }
    }
    void TearDown() override { force_fast_path(previous_.c_str()); }
    std::string previous_;
};

TEST_P(FastPacks, StayWithinTheFastBoundsOfExact) {
    expect_within_fast_bounds(GetParam());
}

// A lane's bits do not depend on its neighbours, its place in the pack or
// the pack's width: so no chunking of a catalogue into packs changes them.
// The call has the most lanes a call may have, more than a path's own
// width where the path is narrower (AVX2, exact).
TEST_P(FastPacks, ALaneDoesNotDependOnThePackAroundIt) {
    const SatelliteRecord molniya = record_of(sets[10]);
    const SatelliteRecord other = record_of(sets[11]);
    const std::vector<double> t = {-20000.0, 15.5, 43000.0};
    std::vector<double> alone_p(3 * 3);
    std::vector<double> alone_v(3 * 3);
    std::vector<int> alone_e(3);
    const SatelliteRecord *one[] = {&molniya};
    propagate_pack(Precision::fast, one, 1, t.data(), 3, alone_p.data(), alone_v.data(),
                   alone_e.data());

    // The same instants in the third lane from the end of a full call whose
    // other lanes are another orbit at other times.
    const int lanes = max_pack_width;
    std::vector<const SatelliteRecord *> pointers(lanes, &other);
    pointers[lanes - 3] = &molniya;
    std::vector<double> packed_t(3 * lanes, 999.0);
    for (int i = 0; i < 3; ++i) {
        packed_t[i * lanes + lanes - 3] = t[i];
    }
    std::vector<double> p(3 * lanes * 3);
    std::vector<double> v(3 * lanes * 3);
    std::vector<int> e(3 * lanes);
    propagate_pack(Precision::fast, pointers.data(), lanes, packed_t.data(), 3, p.data(), v.data(),
                   e.data());
    for (int i = 0; i < 3; ++i) {
        const int at = i * lanes + lanes - 3;
        EXPECT_EQ(std::memcmp(&p[at * 3], &alone_p[i * 3], 24), 0) << t[i];
        EXPECT_EQ(std::memcmp(&v[at * 3], &alone_v[i * 3], 24), 0) << t[i];
        EXPECT_EQ(e[at], alone_e[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FastPacks, ::testing::Values("avx512", "avx2", "exact"));

TEST(FastPath, NamesAPathThisProcessorRuns) {
    const std::string path = fast_path();
    EXPECT_TRUE(path == "avx512" || path == "avx2" || path == "exact") << path;
    EXPECT_FALSE(force_fast_path("sse9"));
    EXPECT_EQ(fast_path(), path);
}

}  // namespace
}  // namespace orbit_model
