// The process's pool of worker threads: numbered blocks of work handed out
// in order from a shared counter to the calling thread and to workers kept
// from one run to the next (fork-safe; joined when the process exits).
//
// Every shared object that links this layer has a copy of it, and with it a
// pool of its own. So that a process has one pool, one copy hands out its
// pool (own_process_pool) and the others adopt it (adopt_process_pool):
// their run_blocks then runs on that pool, called as before.
#pragma once

#include <cstddef>
#include <functional>

#include "catalogue.hpp"

namespace catalogue {

// Asked by a task between its pieces of work; false means stop now.
using KeepGoing = std::function<bool()>;

// The work of one block: task(block, keep_going).
using BlockTask = std::function<void(std::size_t, const KeepGoing &)>;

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

// One copy's pool as other copies of this layer in the process call it:
// plain functions, so that no type of one copy is used by another beyond
// those of run_blocks' arguments (the same build makes every copy).
struct ProcessPool {
    unsigned version;  // process_pool_version of the copy that made it
    // run_blocks on that copy's pool: the calling thread and up to
    // threads - 1 of its workers take the blocks.
    bool (*run_blocks)(std::size_t blocks, unsigned threads, const BlockTask &task,
                       const Poll &poll, RunControl &control);
};

// Changes whenever ProcessPool or the meaning of its functions does.
inline constexpr unsigned process_pool_version = 1;

// This copy's pool, for the other copies in the process to adopt.
const ProcessPool &own_process_pool();

// Makes run_blocks of this copy run its blocks on `pool` from now on (null,
// or this copy's own: on its own pool again). Called once, before any run,
// by the extension module that links this copy.
void adopt_process_pool(const ProcessPool *pool);

// The number of cores this process may run on (its affinity mask), at
// least 1: every run's thread count when none is given.
unsigned core_count();

}  // namespace catalogue
