// Propagation of whole catalogues: S element sets over N instants, on a pool
// of worker threads, into caller-provided arrays, with a status per instant.
//
// The engine is plain C++ above the orbit model (no Python). A run has two
// phases, each split dynamically over the process's worker pool:
// initialisation of one record per set (or a copy of one kept from an
// earlier run), then propagation, by blocks of sets and, where there are few
// sets, spans of their instants. The work of one block is one function
// (BlockFunction) so that other evaluations of the model can take its place
// for the sets they handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "element_set_input.hpp"
#include "instant_minutes.hpp"
#include "orbit_model.hpp"

namespace catalogue {

// Status of one set at one instant (one byte per instant in the results).
inline constexpr std::uint8_t status_ok = 0;
// 1 to 4 and 6 are the model's own codes (orbit_model::error_*).
inline constexpr std::uint8_t status_decayed = 6;
// The instant is not finite or more than orbit_model::max_propagation_minutes
// from the epoch; the model is not called (its error_time_out_of_range).
inline constexpr std::uint8_t status_time_out_of_range = 7;
// The element set did not initialise a record (ephemeris type not 0, a line
// stopping short, an epoch day out of range); no instant is propagated.
inline constexpr std::uint8_t status_not_initialised = 8;

// One element set after initialisation.
struct InitialisedSet {
    orbit_model::SatelliteRecord record;  // as initialisation left it
    double epoch_jd;   // jd_epoch_frac + jd_epoch: what instants are counted from
    bool initialised;  // false: every instant gets status_not_initialised
    // What parsing or initialisation returned: why the set did not
    // initialise (with record.ephemeris_type, see refusal_text.hpp).
    orbit_model::ParseStatus parse_status;
};

// A set that did not initialise, and why.
struct RefusedSet {
    std::size_t index = 0;  // in the run's inputs
    orbit_model::ParseStatus reason = orbit_model::ParseStatus::initialised;
    int ephemeris_type = 0;  // as read, for the reason's text
};

// Initialises one set.
//
// Given:     input  the element set (its lines are copied, never changed)
// Returned:  set    the record, its epoch and whether it initialised
void initialise_set(const ElementSetInput &input, InitialisedSet &set);

// The instants of a run.
//
// Either UTC Julian dates shared by every set, or minutes since each set's
// own epoch, the same row for every set (set_stride 0) or one row per set
// (set_stride = count). Julian dates come in two parts (values + day_parts)
// and the minutes since a set's epoch are computed from them and the
// record's two-part epoch exactly, rounded once (minutes_between); dates of
// one double (day_parts null) give ((jd - epoch_jd) * 24) * 60, as
// propagate_tle computes them. Values are contiguous.
struct Instants {
    const double *values = nullptr;
    std::size_t count = 0;              // N
    std::size_t set_stride = 0;         // doubles between the rows of two sets
    bool julian_dates = true;           // false: minutes since the epoch
    const double *day_parts = nullptr;  // julian_dates: the second parts, or null

    // Minutes since the epoch of set `set_index` at instant i.
    double minutes(const InitialisedSet &set, std::size_t set_index, std::size_t i) const {
        const double value = values[set_index * set_stride + i];
        if (!julian_dates) {
            return value;
        }
        if (day_parts == nullptr) {
            return minutes_since_epoch(value, set.epoch_jd);
        }
        return minutes_between(value, day_parts[i], set.record.jd_epoch, set.record.jd_epoch_frac);
    }
};

// The caller's result arrays, C order: positions and velocities (S, N, 3) in
// m and m/s (true equator, mean equinox), status (S, N), and for the block
// functions that give derivatives the jacobian (S, N, 6, 7) (see
// derivatives_block.hpp).
struct Results {
    double *positions = nullptr;
    double *velocities = nullptr;
    std::uint8_t *status = nullptr;
    std::size_t instants = 0;  // N
    double *jacobian = nullptr;
    // If not null: the sets that did not initialise, in index order (cleared
    // first, filled when every set is initialised, before propagation).
    std::vector<RefusedSet> *refused = nullptr;
};

// Propagates sets [first_set, first_set + count) over instants
// [first_instant, first_instant + instant_count) into their rows.
//
// Given:     sets        every set of the run (indexed from 0)
//            instants, results  of the run
// Given/returned:
//            working     count records, copies of the sets' records made when
//                        the block started, carried from one call to the
//                        next as the instants advance in order
// Notes:  Rows with status 1 to 4, 7 and 8 are NaN; a decayed row keeps the
//         computed state. Every row equals what propagating the set's own
//         freshly initialised record over the same instants in order gives.
using BlockFunction = void (*)(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                               std::size_t first_set, std::size_t count, std::size_t first_instant,
                               std::size_t instant_count, const Instants &instants,
                               const Results &results);

// The exact evaluation: one propagate_orbit call per set and instant.
void propagate_block(const InitialisedSet *sets, orbit_model::SatelliteRecord *working,
                     std::size_t first_set, std::size_t count, std::size_t first_instant,
                     std::size_t instant_count, const Instants &instants, const Results &results);

// Shared between a run and the code that watches it.
struct RunControl {
    std::atomic<bool> cancel{false};        // set to stop: workers stop between chunks
    std::atomic<std::size_t> sets_done{0};  // sets propagated over every instant
};

// Called from the thread that started the run, every few milliseconds while
// the run lasts (also with one thread). Returns false to cancel the run.
using Poll = std::function<bool()>;

struct RunOptions {
    // At most; 1: the calling thread does the work; 0: every core the
    // process may run on (counted only when the run is worth threads).
    unsigned threads = 1;
    BlockFunction block = propagate_block;
    // Sets the block function takes at once (side by side); 1 for the exact
    // evaluation, the lane count of a pack for evaluations over lanes.
    std::size_t sets_per_call = 1;
    Poll poll;  // may be empty
};

// Initialises every set and propagates it over every instant.
//
// Given:     inputs      S element sets
//            instants    N instants (see Instants)
//            options     threads, the block function and the poll
// Returned:  results     every row written, unless the run was cancelled;
//                        results.refused (if given) the sets that did not
//                        initialise, unless cancelled before they all did
//            control     sets_done counts finished sets as the run goes
//            result      false when cancelled (by control.cancel or the poll);
//                        the rows then are partly written
// Notes:  The same bits for any number of threads: how the work is cut
//         depends on the sets and instants only, and the threads used on the
//         amount of work (at most options.threads; small runs take fewer, as
//         waking workers would cost more than they give). Throws
//         std::bad_alloc (records); every worker has left the run before
//         anything leaves.
bool propagate_catalogue(const std::vector<ElementSetInput> &inputs, const Instants &instants,
                         const Results &results, const RunOptions &options, RunControl &control);

}  // namespace catalogue
