// The pool of worker threads of one run.
#include "worker_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "stop_check.hpp"

namespace catalogue {

namespace {

// How often the calling thread polls while a run lasts.
constexpr std::chrono::milliseconds poll_interval{10};

// The calling thread does every block and polls between pieces of work.
bool run_in_calling_thread(std::size_t blocks,
                           const std::function<void(std::size_t, const KeepGoing &)> &task,
                           const Poll &poll, RunControl &control) {
    auto last_poll = std::chrono::steady_clock::now();
    const KeepGoing keep_going = [&] {
        if (control.cancel.load(std::memory_order_relaxed)) {
            return false;
        }
        if (poll) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_poll >= poll_interval) {
                last_poll = now;
                if (!poll()) {
                    control.cancel.store(true);
                    return false;
                }
            }
        }
        return true;
    };
    // A long resonance integration inside the model asks too, every few
    // tenths of a millisecond, so that a poll is never further off than
    // poll_interval and that.
    const orbit_model::StopCheck check{
        [](const void *context) { return !(*static_cast<const KeepGoing *>(context))(); },
        &keep_going};
    const orbit_model::ScopedStopCheck checked(check);
    try {
        for (std::size_t block = 0; block < blocks; ++block) {
            if (!keep_going()) {
                return false;
            }
            task(block, keep_going);
        }
    } catch (...) {
        control.cancel.store(true);
        throw;
    }
    return !control.cancel.load();
}

}  // namespace

bool run_blocks(std::size_t blocks, unsigned threads,
                const std::function<void(std::size_t, const KeepGoing &)> &task, const Poll &poll,
                RunControl &control) {
    if (threads <= 1 || blocks <= 1) {
        return run_in_calling_thread(blocks, task, poll, control);
    }
    if (threads > blocks) {
        threads = static_cast<unsigned>(blocks);
    }

    std::atomic<std::size_t> next_block{0};
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = 0;
    std::exception_ptr failure;

    const KeepGoing keep_going = [&] { return !control.cancel.load(std::memory_order_relaxed); };
    auto worker = [&] {
        // Make this thread's C++ exception state before any work: made at a
        // first throw of std::bad_alloc, it could not be had either, and the
        // C library would abort the process. (The count goes to a volatile:
        // the library declares the call pure, and a dropped result drops it.)
        volatile int uncaught = std::uncaught_exceptions();
        static_cast<void>(uncaught);
        // A cancelled run stops a long integration inside the model too.
        const orbit_model::StopCheck check{
            [](const void *context) {
                return static_cast<const std::atomic<bool> *>(context)->load(
                    std::memory_order_relaxed);
            },
            &control.cancel};
        const orbit_model::ScopedStopCheck checked(check);
        try {
            for (;;) {
                if (!keep_going()) {
                    break;
                }
                const std::size_t block = next_block.fetch_add(1);
                if (block >= blocks) {
                    break;
                }
                task(block, keep_going);
            }
        } catch (...) {
            control.cancel.store(true);
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure) {
                failure = std::current_exception();
            }
        }
        const std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_one();
    };

    std::vector<std::thread> workers;
    workers.reserve(threads);
    try {
        for (unsigned k = 0; k < threads; ++k) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++running;
            }
            try {
                workers.emplace_back(worker);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                --running;
                throw;
            }
        }
    } catch (...) {
        control.cancel.store(true);
        for (std::thread &thread : workers) {
            thread.join();
        }
        throw;
    }

    // Poll until every worker has finished; a failed poll cancels the run,
    // and the workers stop at their next piece of work.
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            if (finished.wait_for(lock, poll_interval, [&] { return running == 0; })) {
                break;
            }
            if (poll && !control.cancel.load()) {
                lock.unlock();
                bool keep = false;
                try {
                    keep = poll();
                } catch (...) {
                    lock.lock();
                    if (!failure) {
                        failure = std::current_exception();
                    }
                    lock.unlock();
                }
                if (!keep) {
                    control.cancel.store(true);
                }
                lock.lock();
            }
        }
    }
    for (std::thread &thread : workers) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return !control.cancel.load();
}

}  // namespace catalogue
