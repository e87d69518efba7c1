// The block functions over packs in whole catalogue runs: the exact packs
// write byte for byte what propagate_block writes (rows, NaN rows and
// statuses) for a catalogue of every kind with sets that do not initialise
// and instants with no place in time; the fast packs stay within the
// fast-mode bounds and give the same bytes for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "catalogue.hpp"
#include "lanes_block.hpp"

namespace catalogue {
namespace {

const char *const lines[][2] = {
    {"1 25544U 98067A   24187.50000000  .00016717  00000-0  30035-3 0  9993",
     "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.50103472450006"},
    {"1 90011U 26011A   26355.50000000  .00500000  00000-0  50000-2 0  9990",
     "2 90011  51.6000 100.0000 0010000  90.0000  10.0000 15.90000000 10000"},
    {"1 90002U 26002B   26355.25000000  .00012345  00000-0  50000-4 0   129",
     "2 90002  63.0000  45.0000 0600000  90.0000  10.0000 14.90000000 12341"},
    {"1 40004U 17004A   24187.50000000  .00000000  00000-0  00000-0 0  9998",
     "2 40004  30.0000  10.0000 1000000  90.0000 180.0000 16.50000000 10000"},
    {"1 40003U 16003A   24187.50000000 -.00000050  00000-0  00000-0 0  9990",
     "2 40003  55.0000 120.0000 0050000  45.0000 200.0000  2.00560000 60007"},
    {"1 40001U 14001A   24187.50000000 -.00000120  00000-0  00000-0 0  9992",
     "2 40001   0.0500  75.0000 0002000 270.0000  15.0000  1.00273000 35002"},
    {"1 40002U 15002A   24187.50000000  .00000100  00000-0  10000-3 0  9996",
     "2 40002  63.4000 300.0000 7200000 270.0000  10.0000  2.00600000 65002"},
    // Ephemeris type 1: the set does not initialise.
    {"1 90020U 26020A   26355.50000000  .00000000  00000-0  00000-0 1  9990",
     "2 90020  51.6000 100.0000 0010000  90.0000  10.0000 15.50000000 10000"},
};

// A catalogue of 7 kinds of set, each several times with its node and mean
// anomaly moved, in an order that mixes the kinds.
std::vector<ElementSetInput> catalogue_inputs() {
    std::vector<ElementSetInput> inputs;
    for (int copy = 0; copy < 9; ++copy) {
        for (const auto &set : lines) {
            ElementSetInput input;
            std::memcpy(input.line1, set[0], 69);
            std::memcpy(input.line2, set[1], 69);
            input.line2[19] = static_cast<char>('0' + copy);  // node, tens of degrees
            input.line2[45] = static_cast<char>('0' + copy);  // mean anomaly
            inputs.push_back(input);
        }
    }
    return inputs;
}

// Minutes since each set's epoch over +-30 days, unevenly, with instants
// that have no place in time.
std::vector<double> minutes() {
    std::vector<double> t;
    for (int i = 0; i < 37; ++i) {
        t.push_back((std::fmod(0.6180339887 * (i + 1), 1.0) * 2.0 - 1.0) * 43200.0);
    }
    t.push_back(std::numeric_limits<double>::quiet_NaN());
    t.push_back(2.0e9);
    t.push_back(0.0);
    return t;
}

struct Rows {
    std::vector<double> positions, velocities;
    std::vector<std::uint8_t> status;
};

Rows run_catalogue(BlockFunction block, unsigned threads) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs();
    const std::vector<double> t = minutes();
    Instants instants;
    instants.values = t.data();
    instants.count = t.size();
    instants.julian_dates = false;
    Rows out;
    out.positions.assign(inputs.size() * t.size() * 3, 0.0);
    out.velocities.assign(inputs.size() * t.size() * 3, 0.0);
    out.status.assign(inputs.size() * t.size(), 255);
    Results results;
    results.positions = out.positions.data();
    results.velocities = out.velocities.data();
    results.status = out.status.data();
    results.instants = t.size();
    RunOptions options;
    options.threads = threads;
    options.block = block;
    RunControl control;
    EXPECT_TRUE(propagate_catalogue(inputs, instants, results, options, control));
    return out;
}

TEST(LanesBlock, ExactPacksWriteTheBytesOfPropagateBlock) {
    const Rows reference = run_catalogue(propagate_block, 1);
    for (unsigned threads : {1u, 3u}) {
        const Rows packed = run_catalogue(propagate_block_exact_lanes, threads);
        EXPECT_EQ(packed.status, reference.status) << threads;
        // NaN rows compare as bytes too: the same quiet NaN in both.
        EXPECT_EQ(std::memcmp(packed.positions.data(), reference.positions.data(),
                              reference.positions.size() * sizeof(double)),
                  0)
            << threads;
        EXPECT_EQ(std::memcmp(packed.velocities.data(), reference.velocities.data(),
                              reference.velocities.size() * sizeof(double)),
                  0)
            << threads;
    }
    // The catalogue reaches every status the lanes must carry.
    for (std::uint8_t code : {status_ok, std::uint8_t{1}, status_decayed, status_time_out_of_range,
                              status_not_initialised}) {
        EXPECT_NE(std::count(reference.status.begin(), reference.status.end(), code), 0)
            << int(code);
    }
}

TEST(LanesBlock, FastPacksStayWithinBoundsForAnyThreadCount) {
    const Rows reference = run_catalogue(propagate_block, 1);
    const Rows fast = run_catalogue(propagate_block_fast, 1);
    EXPECT_EQ(fast.status, reference.status);
    for (std::size_t i = 0; i < reference.positions.size(); ++i) {
        if (std::isnan(reference.positions[i])) {
            ASSERT_TRUE(std::isnan(fast.positions[i])) << i;
            continue;
        }
        ASSERT_NEAR(fast.positions[i], reference.positions[i], 1.0e-6) << i;    // m
        ASSERT_NEAR(fast.velocities[i], reference.velocities[i], 1.0e-9) << i;  // m/s
    }
    const Rows threaded = run_catalogue(propagate_block_fast, 4);
    EXPECT_EQ(std::memcmp(threaded.positions.data(), fast.positions.data(),
                          fast.positions.size() * sizeof(double)),
              0);
    EXPECT_EQ(std::memcmp(threaded.velocities.data(), fast.velocities.data(),
                          fast.velocities.size() * sizeof(double)),
              0);
}

// A block's working records carry each resonant set's integrator from one
// call to the next, where propagating the set's own record over the same
// instants in order leaves it: full packs of one kind, and a set left over
// that spreads its instants over the lanes (its last lane is the one kept).
TEST(LanesBlock, WorkingRecordsKeepTheIntegratorAsARecordWould) {
    const BlockFunction blocks[] = {propagate_block_exact_lanes, propagate_block_fast};
    // Over a year from the epoch, in two calls; the last instant of the
    // second call falls short of the lanes' rows, so that padded rows would
    // show if they moved the integrator.
    std::vector<double> t;
    for (int i = 0; i < 301; ++i) {
        t.push_back(i * 1751.3);
    }
    for (BlockFunction block : blocks) {
        // GEO and Molniya, one-day and half-day resonance: a full pack of
        // each (up to the fast width) and one more set left over.
        for (int kind : {5, 6}) {
            const std::size_t count = 33;
            std::vector<InitialisedSet> sets(count);
            std::vector<orbit_model::SatelliteRecord> working(count);
            for (std::size_t k = 0; k < count; ++k) {
                ElementSetInput input;
                std::memcpy(input.line1, lines[kind][0], 69);
                std::memcpy(input.line2, lines[kind][1], 69);
                input.line2[45] = static_cast<char>('0' + k % 10);
                initialise_set(input, sets[k]);
                ASSERT_TRUE(sets[k].initialised);
                ASSERT_NE(sets[k].record.resonance, 0);
                working[k] = sets[k].record;
            }
            Instants instants;
            instants.values = t.data();
            instants.count = t.size();
            instants.julian_dates = false;
            std::vector<double> positions(count * t.size() * 3), velocities(positions.size());
            std::vector<std::uint8_t> status(count * t.size());
            const Results results{positions.data(), velocities.data(), status.data(), t.size()};
            block(sets.data(), working.data(), 0, count, 0, 150, instants, results);
            block(sets.data(), working.data(), 0, count, 150, t.size() - 150, instants, results);
            for (std::size_t k = 0; k < count; ++k) {
                orbit_model::SatelliteRecord record = sets[k].record;
                double p[3], v[3];
                for (double minutes : t) {
                    orbit_model::propagate_orbit(record, minutes, p, v);
                }
                if (block == propagate_block_fast && k == count - 1) {
                    // Alone and far apart in time, it is propagated one
                    // instant at a time, and the lanes keep their own state.
                    continue;
                }
                EXPECT_EQ(working[k].res_time, record.res_time) << kind << " " << k;
                if (block == propagate_block_exact_lanes) {
                    EXPECT_EQ(working[k].res_lambda, record.res_lambda) << kind << " " << k;
                    EXPECT_EQ(working[k].res_n, record.res_n) << kind << " " << k;
                } else {
                    EXPECT_NEAR(working[k].res_lambda, record.res_lambda, 1e-9) << kind;
                    EXPECT_NEAR(working[k].res_n, record.res_n, 1e-15) << kind;
                }
            }
        }
    }
}

}  // namespace
}  // namespace catalogue
