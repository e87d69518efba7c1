// Conjunction screening of a catalogue: every local minimum in time of the
// distance between two objects that is below a threshold within a window.
//
// Plain C++ above the catalogue engine (no Python). The window is cut into a
// grid of steps anchored at its start; the sweep propagates every set at the
// grid's instants with the fast lanes, a block of steps at a time, bounds
// each object's motion over a step by a sphere and finds the pairs whose
// spheres come within the threshold with a grid of cells; the refinement finds
// each minimum of such a pair with the exact model. The results do not depend
// on the number of threads. docs/conjunctions.md gives the argument that no
// event is missed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "catalogue.hpp"
#include "element_set_input.hpp"

namespace conjunctions {

// One element set to screen.
struct ScreeningSet {
    catalogue::ElementSetInput input;
    // Sets with the same object number are one object: never paired, and each
    // takes over from the one before at its epoch. Numbers are the caller's
    // (unique ones for sets of unknown objects).
    std::int64_t object = 0;
    bool primary = false;  // see ScreeningOptions::primaries_only
};

// The window: its start as a two-part UTC Julian date and its length.
struct Window {
    double start_jd1 = 0.0;
    double start_jd2 = 0.0;
    double duration_s = 0.0;  // > 0
};

struct ScreeningOptions {
    double threshold_m = 5000.0;  // positive, finite
    double step_s = 10.0;         // grid step of the sweep, 0 < step <= 30
    // Only pairs with at least one primary set; else every pair.
    bool primaries_only = false;
    // Stop after initialisation when a set is refused (nothing screened).
    bool stop_when_refused = false;
    unsigned threads = 1;
    catalogue::Poll poll;  // may be empty
    // A run split over time (a cluster's chunks of the window): only the
    // steps [first_step, last_step) of the window's grid are swept, the
    // events left unmerged (merge_repeats false); the chunks' events put
    // together are then merged by a run with merge_given, which sweeps
    // nothing and merges the events it is given as the whole run would. The
    // grid and every instant stay those of the whole window, so the events
    // are the same, bit for bit.
    std::size_t first_step = 0;
    std::size_t last_step = std::numeric_limits<std::size_t>::max();
    bool merge_repeats = true;
    bool merge_given = false;
};

// One close approach. `first` is the primary of the pair (of two primaries,
// or without primaries, the lower index); the relative state is that of the
// second object less the first's, along the first object's radial, in-track
// and cross-track axes at the time of closest approach.
struct Event {
    std::size_t first = 0;
    std::size_t second = 0;
    double tca_s = 0.0;  // seconds since the window's start
    double miss_m = 0.0;
    double relative_speed_m_s = 0.0;
    double relative_position_rtn_m[3] = {};
    double relative_velocity_rtn_m_s[3] = {};
};

// A set the model refuses: it did not initialise (status_not_initialised,
// and why: see orbit_model::refusal_reason) or initialisation left one of
// the model's error codes.
struct Refusal {
    std::size_t set = 0;
    int status = 0;
    orbit_model::ParseStatus reason = orbit_model::ParseStatus::initialised;
    int ephemeris_type = 0;
};

struct ScreeningControl {
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> steps_done{0};  // of steps_total, as the sweep goes
    std::size_t steps_total = 0;             // written before the sweep starts
};

// Screens every pair of sets over the window.
//
// Given:     sets      the element sets
//            window    start and length
//            options   threshold, step, primaries, threads, poll
// Given and returned:
//            events    with options.merge_given, the events to merge; else
//                      cleared first
// Returned:  events    sorted by time of closest approach, then first, second
//                      (unmerged and in sweep order without merge_repeats)
//            refused   the refused sets, in index order (they take no part)
//            result    false when cancelled (events then incomplete)
// Notes:  Throws std::bad_alloc or std::system_error; every worker is joined
//         before anything leaves. Memory: two records a set (2 KB), one block
//         of the sweep's states (about 100 MB) and the events, whatever the
//         window.
bool screen(const std::vector<ScreeningSet> &sets, const Window &window,
            const ScreeningOptions &options, ScreeningControl &control, std::vector<Event> &events,
            std::vector<Refusal> &refused);

}  // namespace conjunctions
