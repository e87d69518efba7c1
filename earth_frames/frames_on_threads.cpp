// The frames' loops on the process's worker pool.
#include "frames_on_threads.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace vantorel::frames {

unsigned process_cores() {
    return catalogue::core_count();
}

std::size_t teme_to_itrs(const EarthRotation &rotation, const StateArrays &states,
                         unsigned threads) {
    // Blocks finish on different threads in any order; each adds its own count once, so the atomic
    // sum doesn't depend on how the instants were split.
    std::atomic<std::size_t> outside{0};
    // An instant weighs as many items as there are sets to rotate at it: 16384 instants of 8 sets
    // make 131072 items, enough to pay for 8 threads, where a single set would pay for one.
    run_blocks_of(states.instants, std::max<std::size_t>(states.sets, 1), threads,
                  [&](std::size_t first, std::size_t last) {
                      outside += teme_to_itrs_block(rotation, states, first, last);
                  });
    return outside.load();
}

void itrs_to_geodetic(const double *r, double *latitude_deg, double *longitude_deg,
                      double *height_m, std::size_t points, unsigned threads) {
    // A point is one item of work, so 40000 points pay for two threads at most (40000 / 16384,
    // rounded down), in two blocks of 20000.
    run_blocks_of(points, 1, threads, [&](std::size_t first, std::size_t last) {
        itrs_to_geodetic_block(r, latitude_deg, longitude_deg, height_m, first, last);
    });
}

std::size_t interpolate_earth_orientation(const EarthOrientationTable &table,
                                          double radians_per_pole_unit, const double *jd1,
                                          const double *jd2, const EarthOrientationAt &at,
                                          std::size_t instants, unsigned threads) {
    std::atomic<std::size_t> outside{0};
    run_blocks_of(instants, 1, threads, [&](std::size_t first, std::size_t last) {
        outside += interpolate_earth_orientation_block(table, radians_per_pole_unit, jd1, jd2, at,
                                                       first, last);
    });
    return outside.load();
}

void sidereal_angles(const double *ut1_jd1, const double *ut1_jd2, double *angle,
                     std::size_t instants, unsigned threads) {
    run_blocks_of(instants, 1, threads, [&](std::size_t first, std::size_t last) {
        sidereal_angles_block(ut1_jd1, ut1_jd2, angle, first, last);
    });
}

bool finite_span(const double *jd1, const double *jd2, std::size_t instants, unsigned threads,
                 double &smallest, double &largest) {
    // An inverted span, so that the first finite bounds merged replace both ends.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::mutex merge;
    run_blocks_of(instants, 1, threads, [&](std::size_t first, std::size_t last) {
        double block_low, block_high;
        finite_span_block(jd1, jd2, first, last, block_low, block_high);
        // Taken after the block's scan, so threads wait for each other only during the two
        // comparisons below.
        const std::lock_guard<std::mutex> hold(merge);
        low = std::min(low, block_low);
        high = std::max(high, block_high);
    });
    // With zero instants no block runs and low stays above high, so the caller's variables are
    // left as they were.
    if (!(low <= high)) {
        return false;
    }
    smallest = low;
    largest = high;
    return true;
}

}  // namespace vantorel::frames
