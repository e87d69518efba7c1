// A whole run: initialise every set, then propagate pieces of work (a block
// of sets over a span of instants) on the worker pool, with as many threads
// as the amount of work pays for.
#include <algorithm>
#include <atomic>
#include <memory>

#include "catalogue.hpp"
#include "set_cache.hpp"
#include "worker_pool.hpp"

namespace catalogue {

namespace {

// Sets initialised by one block of the first phase.
constexpr std::size_t sets_per_initialisation_block = 64;

// How the work is cut. The fast packs' bits depend on which sets and which
// instants share a pack call, so those do not depend on the thread count:
// - blocks of sets aiming at some tens of thousands of propagations, at
//   most most_sets_per_block (the working records stay in the caches), in
//   whole packs where there are sets enough;
// - each block call takes instants_per_piece instants, counted from the
//   first, of `sets_per_call` sets, and the cancel flag is checked between
//   two calls: some milliseconds of work, some tens for resonant orbits
//   integrated anew from the epoch at each distant instant (half a
//   millisecond an instant at 10^7 minutes), so that Ctrl-C stops a run
//   within about a tenth of a second whatever its sets;
// - when several threads work and there are fewer than blocks_per_thread
//   blocks for each, each set's instants are split into spans, whole
//   pieces each, so that one long set, or a few, keeps every thread busy.
//   (A span starts from the records as initialised: a resonant set
//   integrates from the epoch to the span's first instant once more.)
constexpr std::size_t propagations_per_block = 65536;
constexpr std::size_t most_sets_per_block = 512;
constexpr std::size_t instants_per_piece = 64;
constexpr std::size_t blocks_per_thread = 32;

// What a thread must have to do before another one is woken for it, in
// propagations (an initialisation counts as about eight): waking a worker
// costs some microseconds, so that small runs go faster on fewer threads.
constexpr std::size_t least_work_per_thread = 2048;
constexpr std::size_t initialisation_work = 8;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

// Threads for `work` propagations, at most `threads` (0: core_count()).
unsigned threads_for(std::size_t work, unsigned threads) {
    const std::size_t paid = std::max<std::size_t>(1, work / least_work_per_thread);
    if (paid == 1) {
        return 1;
    }
    return static_cast<unsigned>(
        std::min<std::size_t>(threads == 0 ? core_count() : threads, paid));
}

}  // namespace

bool propagate_catalogue(const std::vector<ElementSetInput> &inputs, const Instants &instants,
                         const Results &results, const RunOptions &options, RunControl &control) {
    const std::size_t set_count = inputs.size();
    const std::size_t n = instants.count;
    const unsigned threads = options.threads;
    if (results.refused != nullptr) {
        results.refused->clear();
    }
    if (set_count == 0) {
        return !control.cancel.load();
    }

    std::vector<InitialisedSet> sets(set_count);
    const std::size_t initialisation_blocks = ceil_div(set_count, sets_per_initialisation_block);
    const unsigned initialisation_threads = threads_for(set_count * initialisation_work, threads);
    const auto initialise_block = [&](std::size_t block) {
        const std::size_t first = block * sets_per_initialisation_block;
        const std::size_t last = std::min(set_count, first + sets_per_initialisation_block);
        for (std::size_t s = first; s < last; ++s) {
            initialise_set_kept(inputs[s], sets[s]);
        }
    };
    // Once every set is initialised, before propagation.
    const auto list_refused = [&] {
        if (results.refused == nullptr) {
            return;
        }
        for (std::size_t s = 0; s < set_count; ++s) {
            if (!sets[s].initialised) {
                results.refused->push_back(
                    {s, sets[s].parse_status, sets[s].record.ephemeris_type});
            }
        }
    };
    const auto initialise_all = [&] {
        return run_blocks(
            initialisation_blocks, initialisation_threads,
            [&](std::size_t block, const KeepGoing &) { initialise_block(block); }, options.poll,
            control);
    };
    if (n == 0) {
        if (!initialise_all()) {
            return false;
        }
        list_refused();
        control.sets_done.store(set_count);
        return !control.cancel.load();
    }

    const std::size_t group = std::max<std::size_t>(1, options.sets_per_call);
    std::size_t sets_per_block =
        std::clamp<std::size_t>(propagations_per_block / n, 1, most_sets_per_block);
    sets_per_block = std::min(set_count, ceil_div(sets_per_block, group) * group);
    const std::size_t set_blocks = ceil_div(set_count, sets_per_block);
    const unsigned workers = threads_for(set_count * n, threads);
    const std::size_t pieces = ceil_div(n, instants_per_piece);
    const std::size_t wanted = std::size_t{workers} * blocks_per_thread;
    const std::size_t pieces_per_span =
        workers == 1 || set_blocks >= wanted
            ? pieces
            : ceil_div(pieces, std::min(pieces, ceil_div(wanted, set_blocks)));
    const std::size_t span_instants = pieces_per_span * instants_per_piece;
    const std::size_t spans = ceil_div(n, span_instants);
    // Spans of each block still running; the block's sets are done at 0.
    const std::unique_ptr<std::atomic<std::size_t>[]> spans_left(
        new std::atomic<std::size_t>[set_blocks]);
    for (std::size_t b = 0; b < set_blocks; ++b) {
        spans_left[b].store(spans);
    }
    const auto propagate_piece = [&](std::size_t piece, const KeepGoing &keep_going) {
        const std::size_t block = piece / spans;
        const std::size_t span = piece % spans;
        const std::size_t first = block * sets_per_block;
        const std::size_t count = std::min(sets_per_block, set_count - first);
        const std::size_t first_instant = span * span_instants;
        const std::size_t last_instant = std::min(n, first_instant + span_instants);
        // Each span starts from the sets' records as initialised: the
        // same bits as carrying them over from the span before.
        std::vector<orbit_model::SatelliteRecord> working(count);
        for (std::size_t k = 0; k < count; ++k) {
            working[k] = sets[first + k].record;
        }
        // A group of sets at a time over the span, in pieces: a record
        // stays in the cache while its instants go by.
        for (std::size_t g = 0; g < count; g += group) {
            const std::size_t group_count = std::min(group, count - g);
            for (std::size_t i = first_instant; i < last_instant; i += instants_per_piece) {
                if (!keep_going()) {
                    return;
                }
                options.block(sets.data(), working.data() + g, first + g, group_count, i,
                              std::min(instants_per_piece, last_instant - i), instants, results);
            }
        }
        if (spans_left[block].fetch_sub(1) == 1) {
            control.sets_done.fetch_add(count);
        }
    };

    if (initialisation_threads == 1 && workers == 1) {
        // One thread does all: both phases in one run, the initialisations
        // first, which spares a small call the cost of a second run.
        return run_blocks(
            initialisation_blocks + set_blocks * spans, 1,
            [&](std::size_t block, const KeepGoing &keep_going) {
                if (block < initialisation_blocks) {
                    initialise_block(block);
                    return;
                }
                if (block == initialisation_blocks) {
                    list_refused();
                }
                propagate_piece(block - initialisation_blocks, keep_going);
            },
            options.poll, control);
    }
    if (!initialise_all()) {
        return false;
    }
    list_refused();
    return run_blocks(set_blocks * spans, workers, propagate_piece, options.poll, control);
}

}  // namespace catalogue
