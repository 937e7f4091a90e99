#include "base/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

// Every index once, each slot on one thread at a time, for pools of every
// size, also while a worker is held by a long task.
TEST(WorkerPool, ForEachCallsEveryIndexOnceWithSlotsApart) {
    for (int threads : {1, 2, 4}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        std::atomic<bool> release{false};
        std::shared_ptr<WorkerPool::Task> held;
        if (threads > 1) held = pool.post([&release] { while (!release) std::this_thread::yield(); });
        for (std::size_t n : {0, 1, 3, 1000}) {
            std::vector<std::atomic<int>> calls(n);
            std::vector<std::atomic<int>> busy(pool.slots());
            std::atomic<bool> clash{false}, badSlot{false};
            pool.forEach(n, [&](std::size_t i, std::size_t slot) {
                if (slot >= pool.slots()) {
                    badSlot = true;
                    return;
                }
                if (busy[slot].fetch_add(1) != 0) clash = true;
                ++calls[i];
                busy[slot].fetch_sub(1);
            });
            for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(calls[i].load(), 1) << i;
            EXPECT_FALSE(clash);
            EXPECT_FALSE(badSlot);
        }
        release = true;
        if (held) held->finish();
    }
}

// A task runs exactly once: on a worker, or on the thread that finishes it
// first; without workers, at once.
TEST(WorkerPool, PostedTaskRunsOnceWhoeverTakesIt) {
    for (int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        WorkerPool pool(threads);
        std::atomic<int> runs{0};
        std::vector<std::shared_ptr<WorkerPool::Task>> tasks;
        for (int i = 0; i < 200; ++i) tasks.push_back(pool.post([&runs] { ++runs; }));
        if (threads == 1) {
            EXPECT_EQ(runs.load(), 200);
        }
        for (auto& t : tasks) t->finish();
        EXPECT_EQ(runs.load(), 200);
        for (auto& t : tasks) t->finish();
        EXPECT_EQ(runs.load(), 200);
    }
}

}  // namespace
