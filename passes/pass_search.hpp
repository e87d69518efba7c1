// Passes of satellites over one ground station: when each rises above an
// elevation mask, culminates and sets, for every element set of a catalogue.
//
// Plain C++ above the catalogue engine and the Earth frames, no Python. The
// elevation of each set is sampled over the window block by block (memory
// bounded by the block, however long the window) on a grid fine enough that
// between two samples it has at most one extremum; extrema are found by
// golden-section search, rises and sets by bisection, each ended by one
// checked interpolation step, to a millisecond. Sets are shared out over the
// process's worker pool.
#pragma once

#include <cstddef>
#include <vector>

#include "catalogue.hpp"
#include "earth_frames.hpp"

namespace passes {

// Samples per shortest turn of the satellite about the Earth's centre as
// seen from the rotating Earth, the longest step (s) and the precision of
// every event (s).
inline constexpr double samples_per_turn = 24.0;
inline constexpr double longest_step_s = 3600.0;
inline constexpr double event_tolerance_s = 1e-3;

// The sampling step of the elevation for an orbit.
//
// Given:     mean_motion_rev_per_day  revolutions a day
//            eccentricity             clamped to [0, 0.999]
// Returned:  (result)                 seconds: 1/24 of 1 / (n k + 1) days,
//                                     k = (1 + e)^2 / (1 - e^2)^(3/2) the
//                                     ratio of the angular rate at perigee to
//                                     the mean motion; at most an hour
double grid_step_s(double mean_motion_rev_per_day, double eccentricity);

// The station: its ITRS position (m) and, as rows, its local east, north
// and up unit vectors in the ITRS.
struct Station {
    double itrs_m[3] = {0.0, 0.0, 0.0};
    double east_north_up[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
};

// The window: its start as a two-part UTC Julian date and its length (SI
// seconds, the window holding no leap second, so that the UTC date of an
// offset t is the start plus t / 86400 days).
struct Window {
    double start_jd1 = 0.0;
    double start_jd2 = 0.0;
    double span_s = 0.0;
};

// Earth orientation: a table read at every instant, or none (table null:
// UT1 = UTC and the pole at its origin).
struct Orientation {
    const vantorel::frames::EarthOrientationTable *table = nullptr;
    double radians_per_pole_unit = 0.0;
};

// One pass: offsets (s) from the window's start, the highest elevation
// (deg), the azimuths (deg from north through east, [0, 360)) and the range
// at culmination (m). A pass under way at the start (end) of the window
// rises (sets) there.
struct Pass {
    double rise_s = 0.0;
    double culmination_s = 0.0;
    double set_s = 0.0;
    double max_elevation_deg = 0.0;
    double rise_azimuth_deg = 0.0;
    double culmination_azimuth_deg = 0.0;
    double set_azimuth_deg = 0.0;
    double culmination_range_m = 0.0;
};

// The passes of one set, and whether it initialised (one that did not has
// no state and so no pass).
struct SetPasses {
    std::vector<Pass> passes;
    bool initialised = false;
    orbit_model::ParseStatus reason = orbit_model::ParseStatus::initialised;
    int ephemeris_type = 0;
};

struct SearchOptions {
    double min_elevation_deg = 0.0;    // the mask, in [-90, 90)
    unsigned threads = 1;              // at most (1: the calling thread alone)
    std::size_t block_samples = 1024;  // grid samples evaluated at once
    catalogue::Poll poll;              // may be empty
};

// The passes of every set.
//
// Given:     inputs       S element sets
//            steps_s      S grid steps (s, > 0), one per set (grid_step_s of
//                         the set's stated mean motion and eccentricity)
//            station, window, orientation, options
// Returned:  results      S entries in the sets' order, each pass in time
//                         order
//            control      sets_done counts finished sets
//            (result)     false when cancelled (by control.cancel or the
//                         poll); results are then partly filled
// Notes:  The states are the exact model's (one propagate_orbit call per
//         instant, minutes since the epoch from the two-part dates); an
//         instant without a state (an error of the model other than decay,
//         out of the model's time range) counts as below the mask. The
//         results do not depend on the number of threads. Throws
//         std::bad_alloc; every worker has left before anything leaves.
bool find_passes(const std::vector<catalogue::ElementSetInput> &inputs,
                 const std::vector<double> &steps_s, const Station &station, const Window &window,
                 const Orientation &orientation, const SearchOptions &options,
                 catalogue::RunControl &control, std::vector<SetPasses> &results);

}  // namespace passes
