// The process's pool of worker threads: started on first use, grown as runs
// ask for more, kept between runs, joined when the process exits, and made
// anew in a child made by fork (the parent's workers do not exist there).
// A copy of this layer that has adopted another copy's pool hands its runs
// to that one.
#include "worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "stop_check.hpp"

namespace catalogue {

namespace {

// How often the calling thread polls while a run lasts.
constexpr std::chrono::milliseconds poll_interval{10};

// The time the calling thread polls by. The coarse clock (a few
// milliseconds fine) serves a 10 ms interval and costs a fraction of the
// fine one, which a small call reads a handful of times.
std::chrono::nanoseconds poll_clock() {
#ifdef CLOCK_MONOTONIC_COARSE
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }
#endif
    return std::chrono::steady_clock::now().time_since_epoch();
}

// Workers the pool keeps at most, whatever the runs ask.
constexpr std::size_t most_workers = 256;

// The name a worker thread has in the system's lists of threads (at most 15
// characters): what a profiler or /proc/<pid>/task/<tid>/comm shows.
constexpr const char *worker_thread_name = "vantorel-pool";

using Task = BlockTask;

// One run on the pool. Lives on the stack of the thread that started it;
// the pool's mutex guards every member but next_block.
struct Job {
    const Task *task;
    std::size_t blocks;
    std::atomic<std::size_t> next_block{0};
    RunControl *control;
    std::size_t wanted;       // workers the run may use beside its own thread
    std::size_t joined = 0;   // workers that have taken part so far
    std::size_t running = 0;  // workers taking part now
    bool listed = true;       // in the pool's list: workers may still join
    std::exception_ptr failure;
    std::condition_variable left;  // a worker has left the run
};

// Hands out the blocks of a job until none is left or the run is cancelled.
// A long resonance integration inside the model asks keep_going too, every
// few tenths of a millisecond, so that a poll or a cancel is never further
// off than that.
void take_blocks(Job &job, const KeepGoing &keep_going) {
    const orbit_model::StopCheck check{
        [](const void *context) { return !(*static_cast<const KeepGoing *>(context))(); },
        &keep_going};
    const orbit_model::ScopedStopCheck checked(check);
    for (;;) {
        if (!keep_going()) {
            return;
        }
        const std::size_t block = job.next_block.fetch_add(1);
        if (block >= job.blocks) {
            return;
        }
        (*job.task)(block, keep_going);
    }
}

class WorkerPool {
  public:
    // Runs `job` on up to job.wanted workers and the calling thread, which
    // takes blocks too and polls between them.
    void run(Job &job, const KeepGoing &caller_keep_going, const Poll &poll) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            grow(busy_ + job.wanted);
            jobs_.push_back(&job);
            wake_.notify_all();
        }
        std::exception_ptr caller_failure;
        try {
            take_blocks(job, caller_keep_going);
        } catch (...) {
            caller_failure = std::current_exception();
            job.control->cancel.store(true);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        unlist(job);
        // Until every worker has left; a failed poll cancels the run, and
        // the workers stop at their next piece of work.
        while (job.running > 0) {
            if (job.left.wait_for(lock, poll_interval, [&] { return job.running == 0; })) {
                break;
            }
            if (poll && !job.control->cancel.load() && !caller_failure) {
                lock.unlock();
                bool keep = false;
                try {
                    keep = poll();
                } catch (...) {
                    caller_failure = std::current_exception();
                }
                if (!keep) {
                    job.control->cancel.store(true);
                }
                lock.lock();
            }
        }
        if (caller_failure) {
            std::rethrow_exception(caller_failure);
        }
        if (job.failure) {
            std::rethrow_exception(job.failure);
        }
    }

    // Stops every worker and joins it: at exit, every run is cancelled and
    // the workers leave after their current piece of work.
    void shut_down() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (Job *job : jobs_) {
                job->control->cancel.store(true);
            }
            wake_.notify_all();
        }
        for (std::thread &worker : workers_) {
            worker.join();
        }
        workers_.clear();
    }

  private:
    // Starts workers until there are `count` (at most most_workers); stops
    // quietly when the system refuses one, the runs then share fewer.
    void grow(std::size_t count) {
        count = std::min(count, most_workers);
        while (workers_.size() < count) {
            try {
                workers_.emplace_back(&WorkerPool::work, this);
            } catch (const std::system_error &) {
                return;
            }
#if defined(__GLIBC__)
            // Named here too, so that the thread carries its name from the
            // moment it is started, not only once it first runs.
            pthread_setname_np(workers_.back().native_handle(), worker_thread_name);
#endif
        }
    }

    // Takes `job` out of the list, so that no worker joins it any more.
    void unlist(Job &job) {
        if (job.listed) {
            jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
            job.listed = false;
        }
    }

    Job *job_to_join() {
        for (Job *job : jobs_) {
            if (job->joined < job->wanted) {
                return job;
            }
        }
        return nullptr;
    }

    void work() {
#if defined(__GLIBC__)
        pthread_setname_np(pthread_self(), worker_thread_name);
#endif
        // Make this thread's C++ exception state before any work: made at a
        // first throw of std::bad_alloc, it could not be had either, and the
        // C library would abort the process. (The count goes to a volatile:
        // the library declares the call pure, and a dropped result drops it.)
        volatile int uncaught = std::uncaught_exceptions();
        static_cast<void>(uncaught);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Job *job = nullptr;
            wake_.wait(lock, [&] { return stopping_ || (job = job_to_join()) != nullptr; });
            if (stopping_) {
                return;
            }
            ++job->joined;
            ++job->running;
            ++busy_;
            lock.unlock();
            RunControl &control = *job->control;
            const KeepGoing keep_going = [&] {
                return !control.cancel.load(std::memory_order_relaxed);
            };
            std::exception_ptr failure;
            try {
                take_blocks(*job, keep_going);
            } catch (...) {
                failure = std::current_exception();
                control.cancel.store(true);
            }
            lock.lock();
            --busy_;
            if (failure && !job->failure) {
                job->failure = failure;
            }
            // No block is left to hand out, or the run is cancelled.
            unlist(*job);
            --job->running;
            job->left.notify_all();
        }
    }

    std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::vector<std::thread> workers_;
    std::vector<Job *> jobs_;  // runs workers may join, oldest first
    std::size_t busy_ = 0;     // workers taking part in a run
    bool stopping_ = false;
};

// The pool and the mutex that guards making it. A child made by fork drops
// the parent's pool (whose workers it does not have, and whose locks they
// may have held) without touching it, and makes its own on first use.
std::mutex pool_mutex;
WorkerPool *pool = nullptr;

void lock_before_fork() {
    pool_mutex.lock();
}
void unlock_in_parent() {
    pool_mutex.unlock();
}
void forget_in_child() {
    pool = nullptr;
    pool_mutex.unlock();
}

// At exit no worker stays behind in the middle of C++ code.
void shut_down_at_exit() {
    WorkerPool *stopping = nullptr;
    {
        const std::lock_guard<std::mutex> lock(pool_mutex);
        stopping = pool;
    }
    if (stopping != nullptr) {
        stopping->shut_down();
    }
}

WorkerPool &the_pool() {
    const std::lock_guard<std::mutex> lock(pool_mutex);
    static const bool handlers_installed = [] {
        pthread_atfork(lock_before_fork, unlock_in_parent, forget_in_child);
        std::atexit(shut_down_at_exit);
        return true;
    }();
    static_cast<void>(handlers_installed);
    if (pool == nullptr) {
        pool = new WorkerPool();
    }
    return *pool;
}

// The pool of this copy of the layer: runs `task` with `threads` threads,
// the calling thread among them.
bool run_on_own_pool(std::size_t blocks, unsigned threads, const BlockTask &task, const Poll &poll,
                     RunControl &control) {
    // The calling thread takes blocks too and polls between its pieces of
    // work, every poll_interval.
    std::chrono::nanoseconds last_poll = poll ? poll_clock() : std::chrono::nanoseconds{};
    const KeepGoing caller_keep_going = [&] {
        if (control.cancel.load(std::memory_order_relaxed)) {
            return false;
        }
        if (poll) {
            const std::chrono::nanoseconds now = poll_clock();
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
    const std::size_t workers = std::min<std::size_t>(threads, blocks);
    if (workers <= 1) {
        Job job;
        job.task = &task;
        job.blocks = blocks;
        job.control = &control;
        try {
            take_blocks(job, caller_keep_going);
        } catch (...) {
            control.cancel.store(true);
            throw;
        }
        return !control.cancel.load();
    }
    Job job;
    job.task = &task;
    job.blocks = blocks;
    job.control = &control;
    job.wanted = workers - 1;
    the_pool().run(job, caller_keep_going, poll);
    return !control.cancel.load();
}

const ProcessPool own_pool{process_pool_version, run_on_own_pool};

// The pool run_blocks hands its runs to, when not this copy's own.
std::atomic<const ProcessPool *> adopted_pool{nullptr};

}  // namespace

const ProcessPool &own_process_pool() {
    return own_pool;
}

void adopt_process_pool(const ProcessPool *pool) {
    adopted_pool.store(pool == &own_pool ? nullptr : pool);
}

unsigned core_count() {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&mask)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

bool run_blocks(std::size_t blocks, unsigned threads, const BlockTask &task, const Poll &poll,
                RunControl &control) {
    const ProcessPool *shared = adopted_pool.load();
    if (shared == nullptr || std::min<std::size_t>(threads, blocks) <= 1) {
        return run_on_own_pool(blocks, threads, task, poll, control);
    }
    // The model's stop check is kept per thread by each copy of the model,
    // and the other copy's workers set their own: each block sets this
    // copy's, so that a long integration in it stops when the run does.
    const BlockTask checked_task = [&task](std::size_t block, const KeepGoing &keep_going) {
        const orbit_model::StopCheck check{
            [](const void *context) { return !(*static_cast<const KeepGoing *>(context))(); },
            &keep_going};
        const orbit_model::ScopedStopCheck checked(check);
        task(block, keep_going);
    };
    return shared->run_blocks(blocks, threads, checked_task, poll, control);
}

}  // namespace catalogue
