#pragma once
// A fixed set of worker threads for the work a run can spread over several
// cores. The thread that made the pool takes part in `forEach`, so a pool
// whose workers are all busy with long tasks still gets through it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct WorkerPool {
    // `threads` counts the calling thread: threads - 1 workers are started
    // (none for 1 or less).
    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Waits for the tasks already posted, then stops the workers.
    ~WorkerPool();

    // Workers plus the calling thread: the number of `slot`s forEach uses.
    std::size_t slots() const { return workers.size() + 1; }

    // A posted task. It runs once: on the first worker that is free, or on
    // the thread that calls finish() before a worker has taken it.
    struct Task {
        std::function<void()> work;
        std::atomic<bool> taken{false};
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;

        void run();
        // Runs the task here if no worker has begun it, else waits for its end.
        void finish();
    };

    // Queues `task` for the workers (runs it at once when there are none).
    std::shared_ptr<Task> post(std::function<void()> task);

    // Calls fn(i, slot) for every i in [0, n), spread over the calling thread
    // (slot 0) and the workers that are free (slots 1...); no two calls at
    // once have the same slot. Returns when every call has returned.
    void forEach(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn);

    // The calls of a forEach begun by `start`: workers that are free make
    // them while the caller goes on.
    struct Spread {
        std::function<void(std::size_t, std::size_t)> fn;
        std::size_t n = 0;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        std::mutex lock;
        std::condition_variable allDone;

        void take(std::size_t slot);
        // Makes the calls no worker has begun here, as slot 0, and waits
        // for the others to return.
        void finish();
    };
    // As forEach, but returns at once; the caller must call finish() (and
    // keep what fn uses alive until then) and use slot 0 for nothing else.
    // Free workers take these calls before tasks posted earlier.
    std::shared_ptr<Spread> start(std::size_t n, std::function<void(std::size_t, std::size_t)> fn);

private:
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void(std::size_t)>> queue;  // called with the worker's slot
    bool stopping = false;

    void work(std::size_t slot);
};
