// Tests of the passes layer: its two searches on functions of known roots
// and peaks (what ends at the first checked interpolation step and what goes
// back to narrowing), and the search of whole sets: the same passes for any
// number of threads and any block of samples, a set that does not
// initialise, a stop asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "pass_search.hpp"
#include "refine.hpp"

namespace passes {
namespace {

// Largest error allowed in a returned time, on either side of the known root or peak.
constexpr double half_tolerance = 0.5 * event_tolerance_s;

// One curve serves several test cases: calling value with t - root moves its zero or its peak to
// that time.
struct Shape {
    const char *name;
    std::function<double(double)> value;  // of t - root
};

TEST(SignChange, FindsEachRootToHalfTheTolerance) {
    // All four are positive before the root and negative or NaN after it, so one final argument,
    // true, suits them all. The last falls to 1 at the root and then turns NaN without ever
    // reaching zero, so the search has to take an undefined value as the far side of the change.
    const Shape shapes[] = {
        {"straight", [](double x) { return -x; }},
        {"sharp step", [](double x) { return std::tanh(-x / 0.002); }},
        {"curved", [](double x) { return std::cbrt(-x); }},
        {"undefined past the root", [](double x) { return x < 0.0 ? 1.0 - x : std::nan(""); }},
    };
    const double roots[] = {3.21, 7.654321, 12.5, 18.0001, 24.9};
    const double below[] = {0.7, 2.0, 0.1, 2.5, 0.0004};
    // The brackets are lopsided on purpose. With the sharp step at 7.654321, the ends 2.0 below
    // and 0.01 above give about +1 and -0.9999, so a straight line between them crosses zero about
    // 1 s too early. The last bracket is only 0.0007 wide from the start.
    const double above[] = {2.0, 0.01, 0.3, 3.0, 0.0003};
    for (const Shape &shape : shapes) {
        for (int k = 0; k < 5; ++k) {
            const double root = roots[k];
            const double found = sign_change([&](double t) { return shape.value(t - root); },
                                             root - below[k], root + above[k], true);
            EXPECT_LE(std::fabs(found - root), half_tolerance) << shape.name << " " << root;
        }
    }
}

TEST(PeakOf, FindsEachCulminationToHalfTheTolerance) {
    // The skewed curve falls by about 5 at 2 before its peak but by about 396 at 2 after it, and
    // the cusp has no smooth top, so a parabola through three samples misplaces both peaks.
    const Shape shapes[] = {
        {"parabola", [](double x) { return -x * x; }},
        {"skewed", [](double x) { return -(std::expm1(3.0 * x) - 3.0 * x); }},
        {"cusp", [](double x) { return -std::fabs(x); }},
    };
    const double peaks[] = {3.21, 7.654321, 12.5, 18.0001, 24.9};
    const double below[] = {0.7, 2.0, 0.1, 2.5, 2.0};
    const double above[] = {2.0, 0.5, 0.3, 3.0, 0.01};
    for (const Shape &shape : shapes) {
        for (int k = 0; k < 5; ++k) {
            const double at = peaks[k];
            const auto elevation = [&](double t) { return 50.0 + shape.value(t - at); };
            double peak = 0.0;
            const double value = peak_of(elevation, at - below[k], at + above[k], 1.0, 10.0, peak);
            EXPECT_LE(std::fabs(peak - at), half_tolerance) << shape.name << " " << at;
            // Exact equality: the value returned must be the function evaluated at the returned
            // time, not an interpolated estimate.
            EXPECT_EQ(value, elevation(peak));
        }
    }
}

TEST(PeakOf, FindsATroughBySign) {
    double trough = 0.0;
    const double value =
        peak_of([](double t) { return (t - 4.0) * (t - 4.0) - 5.0; }, 1.0, 9.0, -1.0, 0.0, trough);
    EXPECT_NEAR(trough, 4.0, 0.25);
    // A value this close to -5 means (t - 4)^2 is at most about 1e-6, so it was taken within about
    // 0.001 of the trough.
    EXPECT_NEAR(value, -5.0, 1e-6);
}

TEST(GridStep, IsATwentyFourthOfTheShortestTurnAndAtMostAnHour) {
    // The divisor is 15 turns a day plus one for the Earth's own rotation, which gives a step of
    // 225 s.
    EXPECT_DOUBLE_EQ(grid_step_s(15.0, 0.0), 86400.0 / 16.0 / 24.0);
    // At perigee a Molniya orbit turns (1 + e)^2 / (1 - e^2)^1.5 times faster.
    const double e = 0.7;
    const double k = (1.0 + e) * (1.0 + e) / std::pow(1.0 - e * e, 1.5);
    // Here k is about 7.93, so 2 turns a day count as 16.9 and the step is about 213 s, close to
    // that of a low orbit.
    EXPECT_DOUBLE_EQ(grid_step_s(2.0, e), 86400.0 / (2.0 * k + 1.0) / 24.0);
    EXPECT_DOUBLE_EQ(grid_step_s(0.0, 0.0), longest_step_s);
    // The sign of the mean motion is ignored and a negative eccentricity counts as 0; used as it
    // stands, -1 would make 1 - e^2 zero.
    EXPECT_DOUBLE_EQ(grid_step_s(-15.0, -1.0), grid_step_s(15.0, 0.0));
}

catalogue::ElementSetInput tle(const char *line1, const char *line2) {
    catalogue::ElementSetInput input;
    // The buffers are zeroed: a line of 69 characters keeps its NUL.
    std::memcpy(input.line1, line1, std::min(std::strlen(line1), catalogue::tle_line_size - 1));
    std::memcpy(input.line2, line2, std::min(std::strlen(line2), catalogue::tle_line_size - 1));
    return input;
}

// Paris on a sphere is enough here: the same station for every run.
Station paris() {
    const double lat = 48.85 * M_PI / 180.0;
    const double lon = 2.35 * M_PI / 180.0;
    Station station;
    const double radius = 6378137.0;
    station.itrs_m[0] = radius * std::cos(lat) * std::cos(lon);
    station.itrs_m[1] = radius * std::cos(lat) * std::sin(lon);
    station.itrs_m[2] = radius * std::sin(lat);
    // Rows are the east, north and up unit vectors in Earth-fixed axes. On a sphere, up is simply
    // the direction of the station's position.
    const double axes[3][3] = {
        {-std::sin(lon), std::cos(lon), 0.0},
        {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
        {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)},
    };
    // A raw copy, so east_north_up must keep the same layout: three rows of three doubles, in this
    // order.
    std::memcpy(station.east_north_up, axes, sizeof(axes));
    return station;
}

// The tests address these sets by index, and search() lists its steps in the same order, so a set
// added or moved here needs the same change there. The last set is near geostationary, and no
// minimum number of passes is asserted for it.
std::vector<catalogue::ElementSetInput> sets() {
    return {
        tle("1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 0  9967",
            "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"),
        tle("1 25485U 98054A   26354.89012731  .00000118  00000-0  10543-2 0  9952",
            "2 25485  64.1302 103.5627 7146512 282.4189  14.3105  2.00613474204418"),
        // Ephemeris type 2: never initialises.
        tle("1 25544U 98067A   26355.51782528  .00016717  00000-0  29861-3 2  9967",
            "2 25544  51.6393 172.8420 0004923 106.1542 313.4189 15.49916724587760"),
        tle("1 41866U 16071A   26355.60113426 -.00000254  00000-0  00000+0 0  9973",
            "2 41866   0.0673 262.1852 0001091 287.0468 190.3577  1.00273149 36902"),
    };
}

struct SearchRun {
    bool finished;
    std::vector<SetPasses> results;
};

SearchRun search(unsigned threads, std::size_t block_samples, catalogue::Poll poll = {},
                 double days = 3.0) {
    const std::vector<catalogue::ElementSetInput> inputs = sets();
    // The third set gets a step too, although it never initialises, so that steps and inputs stay
    // aligned.
    const std::vector<double> steps = {
        grid_step_s(15.49916724, 0.0004923), grid_step_s(2.00613474, 0.7146512),
        grid_step_s(15.49916724, 0.0004923), grid_step_s(1.00273149, 0.0001091)};
    Window window;
    window.start_jd1 = 2461396.5;  // 2026-12-21 0h UTC
    window.span_s = days * 86400.0;
    SearchOptions options;
    options.min_elevation_deg = 5.0;
    options.threads = threads;
    options.block_samples = block_samples;
    options.poll = std::move(poll);
    catalogue::RunControl control;
    SearchRun run;
    run.finished =
        find_passes(inputs, steps, paris(), window, Orientation{}, options, control, run.results);
    return run;
}

TEST(FindPasses, TheSamePassesForAnyThreadsAndBlock) {
    const SearchRun first = search(1, 1024);
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.results.size(), 4u);
    EXPECT_GT(first.results[0].passes.size(), 5u);  // three days of the space station
    EXPECT_GT(first.results[1].passes.size(), 1u);  // Molniya
    EXPECT_FALSE(first.results[2].initialised);
    EXPECT_TRUE(first.results[2].passes.empty());
    // The space station's step is about 218 s, so three days make a grid of some 1190 samples,
    // which blocks of 5 cut in far more places than blocks of 1024.
    for (const auto &[threads, block] : {std::pair{4u, std::size_t{1024}}, {2u, std::size_t{5}}}) {
        const SearchRun other = search(threads, block);
        ASSERT_TRUE(other.finished);
        for (std::size_t s = 0; s < 4; ++s) {
            const auto &a = first.results[s].passes;
            const auto &b = other.results[s].passes;
            ASSERT_EQ(a.size(), b.size()) << s;
            for (std::size_t k = 0; k < a.size(); ++k) {
                // Compares bits, not rounded values. A Pass field that introduced padding could
                // make equal passes differ here.
                EXPECT_EQ(std::memcmp(&a[k], &b[k], sizeof(Pass)), 0) << s << " " << k;
            }
        }
    }
    for (const SetPasses &set : first.results) {
        for (std::size_t k = 0; k < set.passes.size(); ++k) {
            const Pass &pass = set.passes[k];
            EXPECT_LE(pass.rise_s, pass.culmination_s);
            EXPECT_LE(pass.culmination_s, pass.set_s);
            // The same 5 degrees as min_elevation_deg in search(); change both together.
            EXPECT_GT(pass.max_elevation_deg, 5.0);
            EXPECT_TRUE(pass.rise_azimuth_deg >= 0.0 && pass.rise_azimuth_deg < 360.0);
            if (k > 0) {
                // Strict, so passes come in time order and never touch: one pass split in two at a
                // shared instant would fail.
                EXPECT_LT(set.passes[k - 1].set_s, pass.rise_s);
            }
        }
    }
}

TEST(FindPasses, APollThatSaysStopCancels) {
    // Ten years: the poll comes long before the end.
    int polls = 0;
    // At about 218 s a step, ten years are some 1.4 million samples for the first set alone.
    const SearchRun stopped = search(
        2, 16,
        [&] {
            ++polls;
            return false;
        },
        3653.0);
    EXPECT_FALSE(stopped.finished);
    // Once the poll has returned false it must not be called again, even with two threads at work.
    EXPECT_EQ(polls, 1);
}

}  // namespace
}  // namespace passes
