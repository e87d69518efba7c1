// The inline reduction of an angle by whole turns against the library's
// fmod, bit for bit: on the edges where the quotient is rounded to the next
// whole turn, at the limits of the exact range, on special values, and on
// millions of angles spread over every magnitude the model meets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "angle_reduction.hpp"

namespace orbit_model {
namespace {

std::uint64_t bits(double x) {
    std::uint64_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Counts the arguments where reduce_turns and std::fmod differ in any bit and
// reports the first few.
int count_differences(const std::vector<double> &angles) {
    int differences = 0;
    for (double x : angles) {
        const double expected = std::fmod(x, two_pi);
        const double got = reduce_turns(x);
        if (bits(expected) != bits(got)) {
            if (++differences <= 5) {
                ADD_FAILURE() << "x = " << std::hexfloat << x << ": fmod " << expected
                              << ", reduce_turns " << got;
            }
        }
    }
    return differences;
}

// Every whole number of turns near the start, the middle and the end of the
// exact range, and the ulps around each: here the quotient rounds up to the
// next whole turn and the first remainder comes out negative.
TEST(AngleReduction, MatchesFmodAroundWholeTurns) {
    std::vector<double> angles;
    const std::int64_t starts[] = {1, 1000, 1 << 20, 67108860};
    for (std::int64_t start : starts) {
        for (std::int64_t k = start; k < start + 4000; ++k) {
            const double turn = static_cast<double>(k) * two_pi;
            double below = turn;
            double above = turn;
            for (int ulp = 0; ulp < 4; ++ulp) {
                angles.push_back(below);
                angles.push_back(-below);
                angles.push_back(above);
                angles.push_back(-above);
                below = std::nextafter(below, 0.0);
                above = std::nextafter(above, 1e300);
            }
        }
    }
    EXPECT_EQ(count_differences(angles), 0) << angles.size() << " angles";
}

TEST(AngleReduction, MatchesFmodOnSpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double limit = exact_reduction_limit;
    const std::vector<double> angles = {
        0.0,
        -0.0,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::min(),
        two_pi,
        -two_pi,
        std::nextafter(two_pi, 0.0),
        std::nextafter(two_pi, 10.0),
        pi,
        2.0 * two_pi,
        turn_high,
        limit,
        std::nextafter(limit, 0.0),
        -std::nextafter(limit, 1e300),
        67108864.0 * two_pi,
        1.0e9,
        -1.0e15,
        std::numeric_limits<double>::max(),
        inf,
        -inf,
    };
    EXPECT_EQ(count_differences(angles), 0);
    EXPECT_TRUE(std::isnan(reduce_turns(std::numeric_limits<double>::quiet_NaN())));
}

// Four million angles, log-uniform in magnitude from 1e-3 to 1e10 rad (past
// the exact range, so the hand-over to the library is crossed too), both signs.
TEST(AngleReduction, MatchesFmodOverEveryMagnitude) {
    std::mt19937_64 generator(20261224);
    std::uniform_real_distribution<double> exponent(-3.0, 10.0);
    std::vector<double> angles(4000000);
    for (std::size_t i = 0; i < angles.size(); ++i) {
        const double magnitude = std::pow(10.0, exponent(generator));
        angles[i] = (i % 2 == 0) ? magnitude : -magnitude;
    }
    EXPECT_EQ(count_differences(angles), 0);
}

}  // namespace
}  // namespace orbit_model
