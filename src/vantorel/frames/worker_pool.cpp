// The frames module's pool of worker threads.
#include "worker_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantorel::frames {

namespace {

class WorkerPool {
  public:
    // Runs a job on the pool; false when another run holds it.
    bool try_run(std::size_t blocks, std::size_t threads,
                 const std::function<void(std::size_t)> &block) {
        std::unique_lock<std::mutex> running(run_mutex_, std::try_to_lock);
        if (!running.owns_lock()) {
            return false;
        }
        grow(threads - 1);
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &block;
        blocks_ = blocks;
        next_block_ = 0;
        pending_ = blocks;
        ++generation_;
        wake_.notify_all();
        take_blocks(lock);
        done_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
        return true;
    }

  private:
    // Starts workers until there are `count`; stops quietly when the system
    // refuses a thread.
    void grow(std::size_t count) {
        while (workers_ < count) {
            try {
                std::thread(&WorkerPool::work, this).detach();
            } catch (const std::system_error &) {
                return;
            }
            ++workers_;
        }
    }

    // Runs blocks of the current job until none is left; `lock` holds mutex_.
    void take_blocks(std::unique_lock<std::mutex> &lock) {
        while (job_ != nullptr && next_block_ < blocks_) {
            const std::size_t k = next_block_++;
            const std::function<void(std::size_t)> &block = *job_;
            lock.unlock();
            block(k);
            lock.lock();
            if (--pending_ == 0) {
                done_.notify_all();
            }
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        std::uint64_t seen = generation_;
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            take_blocks(lock);
        }
    }

    std::mutex run_mutex_;  // held for the whole of a run
    std::mutex mutex_;      // guards what follows
    std::condition_variable wake_, done_;
    std::size_t workers_ = 0;  // started (touched under run_mutex_ only)
    const std::function<void(std::size_t)> *job_ = nullptr;
    std::size_t blocks_ = 0, next_block_ = 0, pending_ = 0;
    std::uint64_t generation_ = 0;
};

// Never destroyed: workers wait on it until the process ends. A child made
// by fork drops the parent's pool (without touching its locks, which a
// parent thread may have held) and makes its own on first use.
WorkerPool *pool = nullptr;
std::once_flag fork_handler_installed;

void forget_pool_in_child() {
    pool = nullptr;
}

WorkerPool &the_pool() {
    std::call_once(fork_handler_installed,
                   [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
    if (pool == nullptr) {
        pool = new WorkerPool();
    }
    return *pool;
}

// The fallback when the pool is busy: threads started for this run alone.
void run_on_own_threads(std::size_t blocks, std::size_t threads,
                        const std::function<void(std::size_t)> &block) {
    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::size_t next = 0;
    const auto take = [&] {
        for (;;) {
            std::size_t k;
            {
                const std::lock_guard<std::mutex> hold(mutex);
                if (next == blocks) {
                    return;
                }
                k = next++;
            }
            block(k);
        }
    };
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(take);
        } catch (const std::system_error &) {
            break;
        }
    }
    take();
    for (std::thread &helper : helpers) {
        helper.join();
    }
}

}  // namespace

void run_blocks(std::size_t blocks, std::size_t threads,
                const std::function<void(std::size_t)> &block) {
    threads = std::min(threads, blocks);
    if (threads <= 1) {
        for (std::size_t k = 0; k < blocks; ++k) {
            block(k);
        }
        return;
    }
    // Callers run without the GIL: two may ask for the pool at once.
    static std::mutex creation;
    WorkerPool *chosen;
    {
        const std::lock_guard<std::mutex> hold(creation);
        chosen = &the_pool();
    }
    if (!chosen->try_run(blocks, threads, block)) {
        run_on_own_threads(blocks, threads, block);
    }
}

}  // namespace vantorel::frames
