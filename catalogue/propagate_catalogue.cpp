// A whole run: initialise every set, then propagate blocks of sets over the
// instants, both phases on the worker pool.
#include <algorithm>

#include "catalogue.hpp"
#include "worker_pool.hpp"

namespace catalogue {

namespace {

// Sets initialised by one block of the first phase.
constexpr std::size_t sets_per_initialisation_block = 64;

// Propagations a block aims at, and those between two checks of the cancel
// flag: some tens of microseconds of work, and some tens of milliseconds for
// resonant orbits integrated anew from the epoch at distant instants (half
// a millisecond an instant at 10^7 minutes), so that Ctrl-C stops a run
// within about a tenth of a second whatever its sets.
constexpr std::size_t propagations_per_block = 65536;
constexpr std::size_t propagations_per_piece = 256;
constexpr std::size_t least_instants_per_piece = 16;

// Blocks per worker the propagation aims at, so that the dynamic split can
// even out sets of unequal cost (deep space costs about twice near-Earth).
constexpr std::size_t blocks_per_worker = 16;

std::size_t ceil_div(std::size_t a, std::size_t b) {
    return (a + b - 1) / b;
}

}  // namespace

bool propagate_catalogue(const std::vector<ElementSetInput> &inputs, const Instants &instants,
                         const Results &results, const RunOptions &options, RunControl &control) {
    const std::size_t set_count = inputs.size();
    const std::size_t n = instants.count;
    const unsigned threads = std::max(1u, options.threads);
    if (set_count == 0) {
        return !control.cancel.load();
    }

    std::vector<InitialisedSet> sets(set_count);
    const std::size_t initialisation_blocks = ceil_div(set_count, sets_per_initialisation_block);
    const bool initialised = run_blocks(
        initialisation_blocks, threads,
        [&](std::size_t block, const KeepGoing &) {
            const std::size_t first = block * sets_per_initialisation_block;
            const std::size_t last = std::min(set_count, first + sets_per_initialisation_block);
            for (std::size_t s = first; s < last; ++s) {
                initialise_set(inputs[s], sets[s]);
            }
        },
        options.poll, control);
    if (!initialised) {
        return false;
    }

    const std::size_t by_balance = ceil_div(set_count, threads * blocks_per_worker);
    const std::size_t by_size =
        std::max<std::size_t>(1, propagations_per_block / std::max<std::size_t>(n, 1));
    const std::size_t sets_per_block = std::max<std::size_t>(1, std::min(by_balance, by_size));
    const std::size_t blocks = ceil_div(set_count, sets_per_block);
    const std::size_t group = std::max<std::size_t>(1, options.sets_per_call);

    return run_blocks(
        blocks, threads,
        [&](std::size_t block, const KeepGoing &keep_going) {
            const std::size_t first = block * sets_per_block;
            const std::size_t count = std::min(sets_per_block, set_count - first);
            std::vector<orbit_model::SatelliteRecord> working(count);
            for (std::size_t k = 0; k < count; ++k) {
                working[k] = sets[first + k].record;
            }
            // A group of sets at a time over all instants, in pieces: a
            // record stays in the cache while its instants go by.
            for (std::size_t g = 0; g < count; g += group) {
                const std::size_t group_count = std::min(group, count - g);
                const std::size_t piece_instants = std::max<std::size_t>(
                    least_instants_per_piece, propagations_per_piece / group_count);
                for (std::size_t i = 0; i < n; i += piece_instants) {
                    if (!keep_going()) {
                        return;
                    }
                    options.block(sets.data(), working.data() + g, first + g, group_count, i,
                                  std::min(piece_instants, n - i), instants, results);
                }
            }
            control.sets_done.fetch_add(count);
        },
        options.poll, control);
}

}  // namespace catalogue
