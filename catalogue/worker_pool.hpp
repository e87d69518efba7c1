// A pool of worker threads for one run: numbered blocks of work handed out
// in order from a shared counter, while the calling thread polls.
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
//            threads   workers; 1 runs every block in the calling thread
//            task      the work of one block; returns early when keep_going()
//                      says false
//            poll      called from the calling thread every few
//                      milliseconds (may be empty); false cancels
// Given/returned:
//            control   cancel is set by a failed poll or task and stops the
//                      handing out of blocks
// Returned:  result    false when the run was cancelled
// Notes:  Every worker is joined before run_blocks returns or throws; the
//         first exception a task or the poll throws is rethrown then.
bool run_blocks(std::size_t blocks, unsigned threads,
                const std::function<void(std::size_t, const KeepGoing &)> &task, const Poll &poll,
                RunControl &control);

}  // namespace catalogue
