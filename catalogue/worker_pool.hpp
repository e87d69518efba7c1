// The process's pool of worker threads: numbered blocks of work handed out
// in order from a shared counter to the calling thread and to workers kept
// from one run to the next (fork-safe; joined when the process exits).
#pragma once

#include <cstddef>
#include <functional>

#include "catalogue.hpp"

namespace catalogue {

// Asked by a task between its pieces of work; false means stop now.
using KeepGoing = std::function<bool()>;

// Runs task(block, keep_going) for every block in [0, blocks).
//
// Given:     blocks    number of blocks
//            threads   threads taking blocks, the calling thread among them
//                      (1: it alone); runs at the same time share the pool,
//                      which grows to what they ask
//            task      the work of one block; returns early when keep_going()
//                      says false
//            poll      called from the calling thread every few
//                      milliseconds (may be empty), between its pieces of
//                      work and while it waits for the workers; false cancels
// Given/returned:
//            control   cancel is set by a failed poll or task and stops the
//                      handing out of blocks
// Returned:  result    false when the run was cancelled
// Notes:  Every worker has left the run before run_blocks returns or
//         throws; the first exception a task or the poll throws is rethrown
//         then. Where the system refuses threads, fewer (or only the calling
//         thread) take the blocks.
bool run_blocks(std::size_t blocks, unsigned threads,
                const std::function<void(std::size_t, const KeepGoing &)> &task, const Poll &poll,
                RunControl &control);

}  // namespace catalogue
