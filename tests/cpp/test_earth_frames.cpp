// Tests of the Earth-frame loops on the worker pool: whole arrays shared out
// among threads give, bit for bit, what one pass of the block functions over
// every index gives, and the counts of instants outside a table and the
// span of finite dates add up across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "frames_on_threads.hpp"

namespace vantorel::frames {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// UTC dates over some days, a step of 0.37 s, and a table of five rows of
// which the instants leave both ends.
struct Fixture {
    static constexpr std::size_t instants = 200'003;  // blocks of unequal size
    static constexpr std::size_t sets = 2;
    std::vector<double> jd1, jd2, r, v;
    std::vector<double> mjd{61040.0, 61041.0, 61042.0, 61043.0, 61044.0};
    std::vector<double> x{0.10, 0.11, 0.12, 0.13, 0.14};
    std::vector<double> y{0.30, 0.29, 0.28, 0.27, 0.26};
    std::vector<double> dut{-0.05, -0.06, 0.93, 0.92, 0.91};  // a leap second's step
    EarthOrientationTable table;

    Fixture() {
        for (std::size_t n = 0; n < instants; ++n) {
            jd1.push_back(2461040.5 - 0.3);
            jd2.push_back(n * 0.37 / 86400.0);
        }
        jd2[17] = nan;
        for (std::size_t s = 0; s < sets; ++s) {
            for (std::size_t n = 0; n < instants; ++n) {
                const double phase = 1e-3 * n + s;
                r.insert(r.end(), {7e6 * std::cos(phase), 7e6 * std::sin(phase), 1e5 * s - 3e6});
                v.insert(v.end(), {-7e3 * std::sin(phase), 7e3 * std::cos(phase), 10.0 * s});
            }
        }
        r[3 * 5] = nan;
        table.rows = mjd.size();
        table.mjd = mjd.data();
        table.pole_x = x.data();
        table.pole_y = y.data();
        table.ut1_minus_utc_s = dut.data();
    }
};

TEST(EarthFramesOnThreads, RotationIsTheBlockFunctionsWhateverTheThreads) {
    const Fixture f;
    EarthRotation rotation;
    rotation.ut1_jd1 = f.jd1.data();
    rotation.ut1_jd2 = f.jd2.data();
    rotation.table = &f.table;
    rotation.radians_per_pole_unit = 4.84813681109536e-06;
    std::vector<double> r_one(f.r.size()), v_one(f.v.size());
    const StateArrays one{f.sets, f.instants, f.r.data(), f.v.data(), r_one.data(), v_one.data()};
    const std::size_t outside_one = teme_to_itrs_block(rotation, one, 0, f.instants);
    EXPECT_GT(outside_one, 0u);
    EXPECT_LT(outside_one, f.instants);
    for (unsigned threads : {1u, 3u, 7u, 0u}) {
        std::vector<double> r_out(f.r.size()), v_out(f.v.size());
        const StateArrays states{f.sets,     f.instants,   f.r.data(),
                                 f.v.data(), r_out.data(), v_out.data()};
        EXPECT_EQ(teme_to_itrs(rotation, states, threads), outside_one) << threads;
        EXPECT_TRUE(same_bits(r_out, r_one)) << threads;
        EXPECT_TRUE(same_bits(v_out, v_one)) << threads;
    }
}

TEST(EarthFramesOnThreads, TableGeodeticAndAnglesAreTheBlockFunctions) {
    const Fixture f;
    const std::size_t n = f.instants;
    const double unit = 4.84813681109536e-06;
    std::vector<double> x1(n), y1(n), dut1(n), jd1(n);
    const std::size_t outside_one =
        interpolate_earth_orientation_block(f.table, unit, f.jd1.data(), f.jd2.data(),
                                            {x1.data(), y1.data(), dut1.data(), jd1.data()}, 0, n);
    std::vector<double> lat1(n), lon1(n), h1(n);
    itrs_to_geodetic_block(f.r.data(), lat1.data(), lon1.data(), h1.data(), 0, n);
    std::vector<double> angle1(n);
    for (std::size_t k = 0; k < n; ++k) {
        angle1[k] = greenwich_mean_sidereal_angle_1982(f.jd1[k], f.jd2[k]);
    }
    for (unsigned threads : {1u, 4u, 0u}) {
        std::vector<double> x(n), y(n), dut(n), jd(n);
        EXPECT_EQ(
            interpolate_earth_orientation(f.table, unit, f.jd1.data(), f.jd2.data(),
                                          {x.data(), y.data(), dut.data(), jd.data()}, n, threads),
            outside_one);
        EXPECT_TRUE(same_bits(x, x1) && same_bits(y, y1) && same_bits(dut, dut1) &&
                    same_bits(jd, jd1));
        std::vector<double> lat(n), lon(n), h(n);
        itrs_to_geodetic(f.r.data(), lat.data(), lon.data(), h.data(), n, threads);
        EXPECT_TRUE(same_bits(lat, lat1) && same_bits(lon, lon1) && same_bits(h, h1));
        std::vector<double> angle(n);
        sidereal_angles(f.jd1.data(), f.jd2.data(), angle.data(), n, threads);
        EXPECT_TRUE(same_bits(angle, angle1));
    }
    EXPECT_TRUE(std::isnan(lat1[5]) && std::isnan(x1[17]));
}

// Dates either side of where the sidereal angle wraps from 2 pi to 0, one
// double apart, where the estimate of whole turns is off by one and is put
// right: the loop without branches gives the scalar form's bits; and dates
// the loop leaves to the scalar form (not finite, far beyond any calendar).
TEST(EarthFrames, SiderealAnglesOfABlockAreTheScalarOnesAtTheWrap) {
    for (const double jd1 : {2461040.5, 2451545.0, -2451545.25, 2.4e6}) {
        // A second-by-second scan of a day for the wrap, then bisection.
        double before = 0.0, after = 0.0;
        double previous = greenwich_mean_sidereal_angle_1982(jd1, 0.0);
        for (int second = 1; second <= 86400; ++second) {
            const double jd2 = second / 86400.0;
            const double angle = greenwich_mean_sidereal_angle_1982(jd1, jd2);
            if (angle < previous) {
                before = (second - 1) / 86400.0;
                after = jd2;
                break;
            }
            previous = angle;
        }
        ASSERT_LT(before, after) << jd1;
        for (int step = 0; step < 200; ++step) {
            const double middle = before + (after - before) / 2.0;
            if (middle == before || middle == after) {
                break;
            }
            const double angle = greenwich_mean_sidereal_angle_1982(jd1, middle);
            (angle > 3.0 ? before : after) = middle;
        }
        std::vector<double> jd1s, jd2s;
        double jd2 = before;
        for (int k = 0; k < 300; ++k) {
            jd2 = std::nextafter(jd2, -INFINITY);
        }
        for (int k = 0; k < 600; ++k, jd2 = std::nextafter(jd2, INFINITY)) {
            jd1s.push_back(jd1);
            jd2s.push_back(jd2);
            jd1s.push_back(jd2);  // the parts the other way round
            jd2s.push_back(jd1);
        }
        for (const double odd : {nan, static_cast<double>(INFINITY), 1e300, -0.0}) {
            jd1s.push_back(odd);
            jd2s.push_back(0.25);
        }
        std::vector<double> block(jd1s.size()), scalar(jd1s.size());
        sidereal_angles_block(jd1s.data(), jd2s.data(), block.data(), 0, jd1s.size());
        bool wrapped = false;
        for (std::size_t k = 0; k < jd1s.size(); ++k) {
            scalar[k] = greenwich_mean_sidereal_angle_1982(jd1s[k], jd2s[k]);
            wrapped = wrapped || scalar[k] < 1e-9;
        }
        EXPECT_TRUE(wrapped) << jd1;
        EXPECT_TRUE(same_bits(block, scalar)) << jd1;
    }
}

TEST(EarthFramesOnThreads, FiniteSpanOverBlocks) {
    const Fixture f;
    for (unsigned threads : {1u, 5u}) {
        double smallest = 0.0, largest = 0.0;
        ASSERT_TRUE(
            finite_span(f.jd1.data(), f.jd2.data(), f.instants, threads, smallest, largest));
        EXPECT_EQ(smallest, f.jd1[0] + f.jd2[0]);
        EXPECT_EQ(largest, f.jd1.back() + f.jd2.back());
    }
    const std::vector<double> none{nan, INFINITY, -INFINITY};
    const std::vector<double> zeros(3, 0.0);
    double smallest = 1.0, largest = 2.0;
    EXPECT_FALSE(finite_span(none.data(), zeros.data(), 3, 2, smallest, largest));
    EXPECT_FALSE(finite_span(none.data(), zeros.data(), 0, 0, smallest, largest));
    EXPECT_EQ(smallest, 1.0);
    EXPECT_EQ(largest, 2.0);
}

}  // namespace
}  // namespace vantorel::frames
