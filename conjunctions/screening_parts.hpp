// The pieces of one screening run, shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalogue.hpp"
#include "screening.hpp"

namespace conjunctions {

// One element set that takes part: an accepted set and the part of the
// window it speaks for (seconds since the start; infinite where no other set
// of its object takes over).
struct Track {
    std::size_t set = 0;  // index of the caller's set
    std::int64_t object = 0;
    bool primary = false;
    double valid_from_s = 0.0;
    double valid_to_s = 0.0;
    double offset_min = 0.0;  // minutes from the set's epoch to the window's start
};

// States of every track at the instants of one block of grid points, in m
// and m/s, TEME; track-major ((tracks, points, 3) and (tracks, points)).
struct BlockStates {
    std::size_t points = 0;
    std::vector<double> positions;
    std::vector<double> velocities;
    std::vector<std::uint8_t> status;

    const double *position(std::size_t track, std::size_t point) const {
        return &positions[(track * points + point) * 3];
    }
    const double *velocity(std::size_t track, std::size_t point) const {
        return &velocities[(track * points + point) * 3];
    }
    bool ok(std::size_t track, std::size_t point) const {
        return status[track * points + point] == catalogue::status_ok;
    }
};

// A stretch of time in which a pair may have a minimum: the guess of the
// sweep and the interval the exact search starts from (seconds since start).
struct MinimumGuess {
    std::size_t a = 0, b = 0;  // tracks
    double guess_s = 0.0;
    double from_s = 0.0, to_s = 0.0;
};

// The pairs of tracks whose distance may have a minimum below `reach_m` in
// grid interval [t0, t1] (points p and p + 1 of `states`), with where.
//
// Given:     tracks, states, p, t0, t1
//            reach_m   threshold plus the margin of the interpolation
//            options   threshold and primaries
// Returned:  guesses   appended
void find_minima_in_step(const std::vector<Track> &tracks, const BlockStates &states, std::size_t p,
                         double t0, double t1, double reach_m, const ScreeningOptions &options,
                         std::vector<MinimumGuess> &guesses);

// The exact minimum of a guess, kept when it is a local minimum strictly
// inside the window and both validities, with both states OK and a miss
// below the threshold.
//
// Given:     tracks, sets   the tracks and their initialised sets (parallel)
//            guess          from find_minima_in_step
//            duration_s     of the window
//            threshold_m
// Returned:  event          filled when the result is true
bool refine_minimum(const std::vector<Track> &tracks,
                    const std::vector<catalogue::InitialisedSet> &sets, const MinimumGuess &guess,
                    double duration_s, double threshold_m, Event &event);

// The largest exact distance of tracks a and b sampled at `samples` evenly
// spaced instants strictly between t0 and t1 (infinite where a state is not
// OK).
double largest_distance_between(const std::vector<Track> &tracks,
                                const std::vector<catalogue::InitialisedSet> &sets, std::size_t a,
                                std::size_t b, double t0, double t1, int samples);

}  // namespace conjunctions
