// Tests of the catalogue engine: every row equal, bit for bit, to one record
// per set propagated over its instants in order by the plain model loop,
// whatever the number of threads; a status per instant; cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.hpp"
#include "lane_packs.hpp"
#include "lanes_block.hpp"
#include "set_cache.hpp"

namespace catalogue {
namespace {

struct ElementSet {
    const char *name;
    const char *line1;
    const char *line2;
};

// One set of each regime and one reaching each status (checksums in column
// 69). Code 2 (mean motion not positive) is not reachable from the text of
// an element set.
const ElementSet fixture[] = {
    // 15.72 rev/day, perigee about 350 km: full drag
    {"near_earth_full_drag",
     "1 90001U 26001A   26355.50000000  .00002182  00000-0  10270-3 0  9991",
     "2 90001  51.6416 208.9163 0006703 130.5360 325.0288 15.72125391563534"},
    // perigee about 180 km: simplified drag
    {"near_earth_simple_drag",
     "1 90002U 26002B   26355.25000000  .00012345  00000-0  50000-4 0   129",
     "2 90002  63.0000  45.0000 0600000  90.0000  10.0000 14.90000000 12341"},
    // half-day period, e < 0.5: deep space without resonance
    {"deep_space_gps", "1 90003U 26003A   26354.75000000 -.00000020  00000-0  00000-0 0  3217",
     "2 90003  55.0000  40.1234 0048000  40.0000 320.0000  2.00563120 43218"},
    // geostationary: one-day resonance
    {"resonant_one_day_geo",
     "1 90004U 26004A   26355.00000000 -.00000100  00000-0  00000-0 0   775",
     "2 90004   0.0500  80.0000 0002000 200.0000 120.0000  1.00271800  5559"},
    // Molniya: half-day resonance
    {"resonant_half_day_molniya",
     "1 90005U 26005C   26354.12345678  .00000050  00000-0  00000-0 0  4027",
     "2 90005  63.4000 300.0000 7200000 270.0000  10.0000  2.00637000  8883"},
    // perigee below the surface: decayed (6) within hours
    {"decaying_perigee", "1 99101U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9995",
     "2 99101  51.6000 100.0000 0900000  90.0000   0.0000 15.00000000    10"},
    // B* of 0.1: the mean eccentricity leaves its range (1) months away
    {"drag_blow_up", "1 99102U 26001A   26355.50000000  .00000000  00000-0  99999-1 0  9992",
     "2 99102  51.6000 100.0000 0010000  90.0000   0.0000 15.20000000    15"},
    // e = 0.9999999: semi-latus rectum negative (4)
    {"eccentricity_near_one",
     "1 99103U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9997",
     "2 99103  51.6000 100.0000 9999999  90.0000   0.0000 10.00000000    11"},
    // deep space with B* of 1: codes 1, 3, 4 and 6 within weeks
    {"deep_space_every_code",
     "1 99104U 26001A   26355.50000000  .00000000  00000-0  99999+0 0  9992",
     "2 99104  27.0000 100.0000 7300000  90.0000   0.0000  2.28000000    17"},
    // not initialised (8): ephemeris type 2, epoch day beyond any int, short line 2
    {"ephemeris_type_2", "1 99105U 26001A   26355.50000000  .00000000  00000-0  00000-0 2  9991",
     "2 99105  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    11"},
    {"epoch_day_out_of_range",
     "1 99106U 26001A   26999999999999  .00000000  00000-0  00000-0 0  9990",
     "2 99106  51.6000 100.0000 0001000  90.0000   0.0000 15.50000000    12"},
    {"line2_short", "1 99107U 26001A   26355.50000000  .00000000  00000-0  00000-0 0  9991",
     "2 99107  51.6000 100.0000 0001000  90.00"},
};

constexpr double epoch_jd = 2461396.0;  // 2026 December 21.5, the fixture's epoch day 355.5
constexpr double minutes_per_day = 1440.0;

ElementSetInput input_of(const ElementSet &set) {
    ElementSetInput input;
    std::strncpy(input.line1, set.line1, tle_line_size - 1);
    std::strncpy(input.line2, set.line2, tle_line_size - 1);
    return input;
}

// The fixture `copies` times over (so that a run has many blocks).
std::vector<ElementSetInput> catalogue_inputs(int copies) {
    std::vector<ElementSetInput> inputs;
    for (int copy = 0; copy < copies; ++copy) {
        for (const ElementSet &set : fixture) {
            inputs.push_back(input_of(set));
        }
    }
    return inputs;
}

// Days from epoch_jd that reach every status of the fixture: months both
// ways, the first hours, the weeks where the deep-space set runs through its
// codes, and instants with no place in time.
std::vector<double> instant_days() {
    std::vector<double> days;
    for (int k = -60; k <= 60; ++k) {
        days.push_back(5.0 * k + 0.37);
    }
    for (int k = 0; k <= 40; ++k) {
        days.push_back(0.0025 * k);
    }
    for (int k = 0; k <= 30; ++k) {
        days.push_back(38.60 + 0.005 * k);
    }
    for (const double d : {-16.0, -12.0, 34.2, 34.4, 36.0}) {
        days.push_back(d);
    }
    days.push_back(std::numeric_limits<double>::quiet_NaN());
    days.push_back(std::numeric_limits<double>::infinity());
    days.push_back(1.0e9 / minutes_per_day * 1.5);
    days.push_back(1.0);  // after the refused ones: the record carries on
    return days;
}

struct Rows {
    std::vector<double> positions, velocities;
    std::vector<std::uint8_t> status;
    Rows(std::size_t sets, std::size_t n)
        : positions(sets * n * 3, -1.0), velocities(sets * n * 3, -1.0), status(sets * n, 255) {}
    Results results(std::size_t n) {
        return Results{positions.data(), velocities.data(), status.data(), n};
    }
};

// What the plain model loop gives for one set: a fresh record, every instant
// in order, km to m, no state for a time it cannot place or codes 1 to 4.
void reference_rows(const ElementSetInput &input, const std::vector<double> &values,
                    bool julian_dates, std::size_t s, Rows &rows) {
    const std::size_t n = values.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    char line1[tle_line_size];
    char line2[tle_line_size];
    std::memcpy(line1, input.line1, tle_line_size);
    std::memcpy(line2, input.line2, tle_line_size);
    orbit_model::SatelliteRecord record{};
    const bool initialised =
        orbit_model::parse_tle_lines(line1, line2, record) == orbit_model::ParseStatus::initialised;
    const double epoch = record.jd_epoch_frac + record.jd_epoch;
    for (std::size_t i = 0; i < n; ++i) {
        double *r = &rows.positions[(s * n + i) * 3];
        double *v = &rows.velocities[(s * n + i) * 3];
        double p[3] = {nan, nan, nan};
        double w[3] = {nan, nan, nan};
        std::uint8_t status = status_not_initialised;
        if (initialised) {
            const double t = julian_dates ? ((values[i] - epoch) * 24.0) * 60.0 : values[i];
            status = status_time_out_of_range;
            if (std::isfinite(t) && std::fabs(t) <= 1.0e9) {
                double pk[3];
                double vk[3];
                orbit_model::propagate_orbit(record, t, pk, vk);
                status = static_cast<std::uint8_t>(record.error_code);
                if (status == 0 || status == 6) {
                    for (int c = 0; c < 3; ++c) {
                        p[c] = pk[c] * 1000.0;
                        w[c] = vk[c] * 1000.0;
                    }
                }
            }
        }
        std::memcpy(r, p, sizeof p);
        std::memcpy(v, w, sizeof w);
        rows.status[s * n + i] = status;
    }
}

void expect_same_bytes(const Rows &got, const Rows &expected) {
    ASSERT_EQ(got.status, expected.status);
    ASSERT_EQ(0, std::memcmp(got.positions.data(), expected.positions.data(),
                             got.positions.size() * sizeof(double)));
    ASSERT_EQ(0, std::memcmp(got.velocities.data(), expected.velocities.data(),
                             got.velocities.size() * sizeof(double)));
}

std::vector<double> julian_dates() {
    std::vector<double> jd;
    for (const double d : instant_days()) {
        jd.push_back(epoch_jd + d);
    }
    return jd;
}

class ThreadCounts : public ::testing::TestWithParam<unsigned> {};

TEST_P(ThreadCounts, EveryRowEqualsThePlainModelLoop) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs(40);
    const std::vector<double> jd = julian_dates();
    const std::size_t n = jd.size();
    Rows expected(inputs.size(), n);
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        reference_rows(inputs[s], jd, true, s, expected);
    }
    Rows got(inputs.size(), n);
    RunOptions options;
    options.threads = GetParam();
    RunControl control;
    const Instants instants{jd.data(), n, 0, true};
    ASSERT_TRUE(propagate_catalogue(inputs, instants, got.results(n), options, control));
    EXPECT_EQ(control.sets_done.load(), inputs.size());
    expect_same_bytes(got, expected);

    // The fixture reaches every status an element set can reach.
    const std::set<int> reached(got.status.begin(), got.status.end());
    EXPECT_EQ(reached, (std::set<int>{0, 1, 3, 4, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ThreadCounts,
                         ::testing::Values(1u, 2u, 7u,
                                           std::max(1u, std::thread::hardware_concurrency())));

// Runs started at once from several threads share the process's workers;
// each gets its own rows, whatever the others ask for.
TEST(Catalogue, RunsAtOnceShareThePool) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs(20);
    const std::vector<double> jd = julian_dates();
    const std::size_t n = jd.size();
    Rows expected(inputs.size(), n);
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        reference_rows(inputs[s], jd, true, s, expected);
    }
    const Instants instants{jd.data(), n, 0, true};
    std::vector<Rows> got(4, Rows(inputs.size(), n));
    std::vector<std::thread> callers;
    for (unsigned k = 0; k < got.size(); ++k) {
        callers.emplace_back([&, k] {
            RunOptions options;
            options.threads = 2 + k;
            RunControl control;
            EXPECT_TRUE(propagate_catalogue(inputs, instants, got[k].results(n), options, control));
        });
    }
    for (std::thread &caller : callers) {
        caller.join();
    }
    for (const Rows &rows : got) {
        expect_same_bytes(rows, expected);
    }
}

TEST(Catalogue, DecayedRowsKeepAStateBelowTheSurface) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs(1);
    const std::vector<double> jd = julian_dates();
    const std::size_t n = jd.size();
    Rows got(inputs.size(), n);
    RunControl control;
    ASSERT_TRUE(propagate_catalogue(inputs, Instants{jd.data(), n, 0, true}, got.results(n),
                                    RunOptions{}, control));
    int decayed = 0;
    for (std::size_t k = 0; k < got.status.size(); ++k) {
        const double *r = &got.positions[3 * k];
        const double radius_km = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) / 1000.0;
        if (got.status[k] == status_decayed) {
            ++decayed;
            EXPECT_LT(radius_km, 6378.135);
        } else if (got.status[k] == status_ok) {
            EXPECT_GT(radius_km, 6378.135 * 0.9);
        } else {
            EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]) && std::isnan(r[2]));
        }
    }
    EXPECT_GT(decayed, 0);
}

// The table of initialised sets answers what initialising gives, bytes and
// all, for sets seen again and for more distinct sets than it has slots
// (one digit of the mean anomaly or the mean motion apart, taking each
// other's slots).
TEST(Catalogue, KeptSetsAreWhatInitialisingGives) {
    std::vector<ElementSetInput> inputs;
    for (int round = 0; round < 2; ++round) {
        for (const ElementSetInput &base : catalogue_inputs(1)) {
            for (int k = 0; k < 500; ++k) {
                ElementSetInput input = base;
                if (input.kind == ElementSetKind::tle_lines) {
                    input.line2[46] = static_cast<char>('0' + k % 10);
                    input.line2[58] = static_cast<char>('0' + k / 10 % 10);
                    input.line2[59] = static_cast<char>('0' + k / 100);
                } else {
                    input.elements.mean_anomaly += k;
                }
                inputs.push_back(input);
            }
        }
    }
    for (const ElementSetInput &input : inputs) {
        InitialisedSet kept;
        InitialisedSet made;
        initialise_set_kept(input, kept);
        initialise_set(input, made);
        ASSERT_EQ(kept.initialised, made.initialised);
        ASSERT_EQ(0, std::memcmp(&kept.record, &made.record, sizeof made.record));
        ASSERT_EQ(0, std::memcmp(&kept.epoch_jd, &made.epoch_jd, sizeof made.epoch_jd));
    }
}

// A few sets over many instants over years: their instants are split
// into spans over the threads; every row equals the plain model loop (exact
// packs, whole packs of sets of a kind, resonant sets carried from lane to
// lane), and the fast packs give the same bytes for any thread count.
class FewLongSets : public ::testing::TestWithParam<double> {};

// Instants minutes apart (a lone resonant set's exact lanes start from one
// integrator carried from lane to lane), some hours apart (where the exact
// packs take it one instant at a time), or more than 720 minutes apart
// (the fast packs too) for the first half and one minute apart after.
TEST_P(FewLongSets, SplitByInstantsTheyKeepTheirRows) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs(1);
    std::vector<double> minutes;
    for (int i = 0; i < 3001; ++i) {
        const double sparse = GetParam() * std::min(i, 1536);
        minutes.push_back(GetParam() > 720.0 ? sparse + std::max(0, i - 1536) : i * GetParam());
    }
    const std::size_t n = minutes.size();
    Rows expected(inputs.size(), n);
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        reference_rows(inputs[s], minutes, false, s, expected);
    }
    const Instants instants{minutes.data(), n, 0, false};
    Rows fast_alone(inputs.size(), n);
    for (const unsigned threads : {1u, 4u}) {
        RunOptions options;
        options.threads = threads;
        options.block = propagate_block_exact_lanes;
        options.sets_per_call =
            static_cast<std::size_t>(orbit_model::pack_width(orbit_model::Precision::exact));
        Rows got(inputs.size(), n);
        RunControl control;
        ASSERT_TRUE(propagate_catalogue(inputs, instants, got.results(n), options, control));
        EXPECT_EQ(control.sets_done.load(), inputs.size());
        expect_same_bytes(got, expected);

        options.block = propagate_block_fast;
        options.sets_per_call =
            static_cast<std::size_t>(orbit_model::pack_width(orbit_model::Precision::fast));
        Rows fast(inputs.size(), n);
        ASSERT_TRUE(propagate_catalogue(inputs, instants, fast.results(n), options, control));
        if (threads == 1) {
            fast_alone = fast;
        } else {
            expect_same_bytes(fast, fast_alone);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, FewLongSets, ::testing::Values(10.0, 175.3, 1000.0));

// Minutes since each set's epoch: one row shared by every set, or one per set.
TEST(Catalogue, MinutesGiveTheModelsOwnTimeArgument) {
    const std::vector<ElementSetInput> inputs = catalogue_inputs(3);
    std::vector<double> minutes;
    for (const double d : instant_days()) {
        minutes.push_back(d * minutes_per_day);
    }
    const std::size_t n = minutes.size();
    Rows expected(inputs.size(), n);
    std::vector<double> per_set;
    for (std::size_t s = 0; s < inputs.size(); ++s) {
        reference_rows(inputs[s], minutes, false, s, expected);
        per_set.insert(per_set.end(), minutes.begin(), minutes.end());
    }
    RunOptions options;
    options.threads = 3;
    for (const std::size_t stride : {std::size_t{0}, n}) {
        Rows got(inputs.size(), n);
        RunControl control;
        const Instants instants{stride == 0 ? minutes.data() : per_set.data(), n, stride, false};
        ASSERT_TRUE(propagate_catalogue(inputs, instants, got.results(n), options, control));
        expect_same_bytes(got, expected);
    }
}

TEST(Catalogue, NoSetsOrNoInstantsWriteNothing) {
    const std::vector<double> jd = julian_dates();
    RunControl control;
    RunOptions options;
    options.threads = 4;
    EXPECT_TRUE(propagate_catalogue({}, Instants{jd.data(), jd.size(), 0, true},
                                    Results{nullptr, nullptr, nullptr, jd.size()}, options,
                                    control));
    const std::vector<ElementSetInput> inputs = catalogue_inputs(2);
    EXPECT_TRUE(propagate_catalogue(inputs, Instants{nullptr, 0, 0, true},
                                    Results{nullptr, nullptr, nullptr, 0}, options, control));
    EXPECT_EQ(control.sets_done.load(), inputs.size());
}

// A long run: 120 sets over 20,000 instants (a second of work or so).
struct LongRun {
    std::vector<ElementSetInput> inputs = catalogue_inputs(10);
    std::vector<double> minutes = std::vector<double>(20000, 0.0);
    Rows rows{inputs.size(), minutes.size()};
    LongRun() {
        for (std::size_t i = 0; i < minutes.size(); ++i) {
            minutes[i] = static_cast<double>(i);
        }
    }
    Instants instants() const { return Instants{minutes.data(), minutes.size(), 0, false}; }
};

class Cancellation : public ::testing::TestWithParam<unsigned> {};

TEST_P(Cancellation, AFailedPollStopsTheRunSoon) {
    LongRun run;
    RunControl control;
    RunOptions options;
    options.threads = GetParam();
    int polls = 0;
    options.poll = [&] { return ++polls < 3; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(propagate_catalogue(run.inputs, run.instants(),
                                     run.rows.results(run.minutes.size()), options, control));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(polls, 3);
    EXPECT_LT(control.sets_done.load(), run.inputs.size());
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

TEST_P(Cancellation, AnExceptionOfThePollLeavesAfterEveryWorker) {
    LongRun run;
    RunControl control;
    RunOptions options;
    options.threads = GetParam();
    options.poll = []() -> bool { throw std::runtime_error("stop"); };
    EXPECT_THROW(propagate_catalogue(run.inputs, run.instants(),
                                     run.rows.results(run.minutes.size()), options, control),
                 std::runtime_error);
    EXPECT_TRUE(control.cancel.load());
    EXPECT_LT(control.sets_done.load(), run.inputs.size());
}

TEST_P(Cancellation, ACancelFlagSetBeforehandRunsNothing) {
    LongRun run;
    RunControl control;
    control.cancel = true;
    RunOptions options;
    options.threads = GetParam();
    EXPECT_FALSE(propagate_catalogue(run.inputs, run.instants(),
                                     run.rows.results(run.minutes.size()), options, control));
    EXPECT_EQ(control.sets_done.load(), 0u);
    EXPECT_EQ(run.rows.status[0], 255);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Cancellation, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace catalogue

namespace catalogue {
namespace {

// Minutes between two-part dates: exact differences, rounded once; the
// parts may be split any way. Each expected value is one rounding of an
// exact value: a difference that is exact in doubles times 1440, or a sum
// exact in long double (64 bits of mantissa or more) rounded to double.
TEST(InstantMinutes, TwoPartDatesAreCountedExactly) {
    struct Case {
        double jd1, jd2, epoch1, epoch2, minutes;
    };
    const double day_and_a_tenth =
        static_cast<double>(1440.0L + 1440.0L * static_cast<long double>(0.1));
    const Case cases[] = {
        {2461396.0, 0.0, 2461395.5, 0.5, 0.0},
        {2461396.25, -0.25, 2461395.5, 0.5, 0.0},
        {2461395.5, 0.5, 2461396.0, 0.0, 0.0},
        // A picosecond part that one double of the date would drop.
        {2461396.0, 1e-12, 2461395.5, 0.5, 1e-12 * 1440.0},
        {2461396.0, 0.0, 2461395.5, 0.5 - 1e-12, (0.5 - (0.5 - 1e-12)) * 1440.0},
        // A day and a fraction that is a double, either side of the epoch.
        {2461397.0, 0.1, 2461395.5, 0.5, day_and_a_tenth},
        {2461395.0, -0.1, 2461395.5, 0.5, -day_and_a_tenth},
        // The parts swapped (the large one second).
        {0.1, 2461397.0, 0.5, 2461395.5, day_and_a_tenth},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(minutes_between(c.jd1, c.jd2, c.epoch1, c.epoch2), c.minutes)
            << c.jd1 << " + " << c.jd2;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(std::isnan(minutes_between(nan, 0.0, 2461395.5, 0.5)));
    EXPECT_FALSE(std::isfinite(minutes_between(inf, 0.0, 2461395.5, 0.5)));
    EXPECT_FALSE(std::isfinite(minutes_between(2461396.0, -inf, 2461395.5, 0.5)));
}

}  // namespace
}  // namespace catalogue
