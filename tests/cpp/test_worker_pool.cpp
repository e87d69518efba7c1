// Tests of a copy of the catalogue layer that has adopted another copy's
// pool: runs on more than one thread go to that pool, runs on one stay in the
// calling thread, and the model's stop check that this copy keeps per thread
// follows the run's cancel flag inside every block, whoever's worker runs it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "stop_check.hpp"
#include "worker_pool.hpp"

namespace {

using catalogue::BlockTask;
using catalogue::KeepGoing;
using catalogue::Poll;
using catalogue::RunControl;

std::atomic<int> other_pool_runs{0};

// Another copy's pool as this one sees it: threads of its own that set no
// stop check of this copy's model.
bool run_on_other_pool(std::size_t blocks, unsigned threads, const BlockTask &task, const Poll &,
                       RunControl &control) {
    ++other_pool_runs;
    const KeepGoing keep_going = [&] { return !control.cancel.load(); };
    std::atomic<std::size_t> next_block{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t block = next_block++; block < blocks; block = next_block++) {
                task(block, keep_going);
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    return !control.cancel.load();
}

const catalogue::ProcessPool other_pool{catalogue::process_pool_version, run_on_other_pool};

// The pool adopted for one test, this copy's own again after it.
class AdoptedPool : public ::testing::Test {
  protected:
    void SetUp() override {
        other_pool_runs = 0;
        catalogue::adopt_process_pool(&other_pool);
    }
    void TearDown() override { catalogue::adopt_process_pool(nullptr); }
};

struct Case {
    unsigned threads;
    std::size_t blocks;
    int other_pool_runs;  // 1: the adopted pool took the run
};

TEST_F(AdoptedPool, RunsOfSeveralThreadsGoToIt) {
    const Case cases[] = {{4, 16, 1}, {2, 2, 1}, {1, 16, 0}, {4, 1, 0}};
    for (const Case &c : cases) {
        other_pool_runs = 0;
        std::vector<int> done(c.blocks, 0);
        RunControl control;
        EXPECT_TRUE(catalogue::run_blocks(
            c.blocks, c.threads, [&](std::size_t block, const KeepGoing &) { ++done[block]; },
            Poll{}, control));
        EXPECT_EQ(other_pool_runs.load(), c.other_pool_runs) << c.threads << " threads";
        EXPECT_EQ(done, std::vector<int>(c.blocks, 1)) << c.threads << " threads";
    }
}

TEST_F(AdoptedPool, TheModelsStopCheckFollowsTheCancelFlagInEveryBlock) {
    constexpr std::size_t blocks = 8;
    std::vector<int> before(blocks, -1);
    std::vector<int> after(blocks, -1);
    RunControl control;
    catalogue::run_blocks(
        blocks, 4,
        [&](std::size_t block, const KeepGoing &) {
            before[block] = orbit_model::stop_requested() ? 1 : 0;
            if (block == blocks - 1) {
                control.cancel.store(true);
            }
            after[block] = orbit_model::stop_requested() ? 1 : 0;
        },
        Poll{}, control);
    EXPECT_EQ(other_pool_runs.load(), 1);
    // The last block cancels the run: from then on the model is told to stop.
    EXPECT_EQ(before[blocks - 1], 0);
    EXPECT_EQ(after[blocks - 1], 1);
    // Outside a block, this copy's stop check is the calling thread's own (none).
    EXPECT_FALSE(orbit_model::stop_requested());
}

TEST_F(AdoptedPool, AdoptingItsOwnPoolRunsThereAgain) {
    catalogue::adopt_process_pool(&catalogue::own_process_pool());
    RunControl control;
    std::atomic<int> done{0};
    EXPECT_TRUE(catalogue::run_blocks(
        16, 4, [&](std::size_t, const KeepGoing &) { ++done; }, Poll{}, control));
    EXPECT_EQ(done.load(), 16);
    EXPECT_EQ(other_pool_runs.load(), 0);
}

}  // namespace
