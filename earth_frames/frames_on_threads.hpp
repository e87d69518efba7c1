// The loops of earth_frames.hpp over whole arrays, shared out in blocks
// among the threads of the process's worker pool (catalogue/worker_pool.hpp).
//
// `threads` is the most threads a call uses, the calling thread among them;
// 0 stands for every core the process may run on. A call whose work is too
// small to pay for waking a worker runs in the calling thread alone.
#pragma once

#include <algorithm>
#include <cstddef>

#include "earth_frames.hpp"
#include "worker_pool.hpp"

namespace vantorel::frames {

// Work smaller than this per thread (in states, or points, or instants) is
// not worth waking a worker; blocks a thread takes in turn, at most, so
// that a thread slowed by other work on the machine holds up no more than
// its block.
inline constexpr std::size_t least_items_per_thread = 16384;
inline constexpr std::size_t blocks_per_thread = 4;

// The cores this process may run on (its affinity mask), at least 1: the
// catalogue's count, which every default thread count is.
unsigned process_cores();

// Runs body(first, last) over [0, count) in blocks on up to `threads`
// threads (0: process_cores()); `items_per_unit` weighs the work of one
// unit of [0, count). The body must not throw.
template <class Body>
void run_blocks_of(std::size_t count, std::size_t items_per_unit, unsigned threads, Body body) {
    if (count == 0) {
        return;
    }
    const std::size_t wanted = threads == 0 ? process_cores() : threads;
    const std::size_t paid =
        std::max<std::size_t>(1, count * items_per_unit / least_items_per_thread);
    const std::size_t used = std::min(wanted, paid);
    const std::size_t blocks = used == 1 ? 1 : std::min(paid, used * blocks_per_thread);
    const std::size_t per_block = (count + blocks - 1) / blocks;
    catalogue::RunControl control;
    catalogue::run_blocks(
        blocks, static_cast<unsigned>(used),
        [&](std::size_t k, const catalogue::KeepGoing &) {
            const std::size_t first = std::min(count, k * per_block);
            const std::size_t last = std::min(count, first + per_block);
            if (first < last) {
                body(first, last);
            }
        },
        catalogue::Poll(), control);
}

// TEME to ITRS for every instant of every set (teme_to_itrs_block).
// Returned:  the number of instants outside the table (0 without one)
std::size_t teme_to_itrs(const EarthRotation &rotation, const StateArrays &states,
                         unsigned threads);

// WGS-84 geodetic coordinates of `points` ITRS positions
// (itrs_to_geodetic_block).
void itrs_to_geodetic(const double *r, double *latitude_deg, double *longitude_deg,
                      double *height_m, std::size_t points, unsigned threads);

// The table read at `instants` UTC instants
// (interpolate_earth_orientation_block).
// Returned:  the number of instants outside the table
std::size_t interpolate_earth_orientation(const EarthOrientationTable &table,
                                          double radians_per_pole_unit, const double *jd1,
                                          const double *jd2, const EarthOrientationAt &at,
                                          std::size_t instants, unsigned threads);

// The 1982 Greenwich mean sidereal angles (radians, [0, 2 pi)) of
// `instants` two-part UT1 Julian dates.
void sidereal_angles(const double *ut1_jd1, const double *ut1_jd2, double *angle,
                     std::size_t instants, unsigned threads);

// The smallest and largest finite jd1 + jd2 of `instants` dates.
// Returned:  false when none is finite (smallest, largest then untouched)
bool finite_span(const double *jd1, const double *jd2, std::size_t instants, unsigned threads,
                 double &smallest, double &largest);

}  // namespace vantorel::frames
