// A process-wide pool of worker threads for the loops of the frames module,
// started on first use and kept, so that a call does not pay for starting
// and joining its threads.
//
// One run at a time uses the pool; a run that finds it busy (another
// interpreter thread is in the middle of one) starts threads of its own. A
// child made by fork starts a pool of its own: the parent's workers do not
// exist there.
#pragma once

#include <cstddef>
#include <functional>

namespace vantorel::frames {

// Runs block(k) for k in [0, blocks) on up to `threads` threads, the calling
// thread among them, and returns when every block is done. The blocks must
// not throw. A worker that cannot be started leaves its share to the others.
void run_blocks(std::size_t blocks, std::size_t threads,
                const std::function<void(std::size_t)> &block);

}  // namespace vantorel::frames
