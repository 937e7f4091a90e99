/*
 * Runs jobs from one locked queue on a fixed set of threads. Posted tasks join the back, while the
 * helpers of a spread go to the front. The caller's finish() can do the same work itself, and an
 * atomic flag or counter settles who gets it. Queued closures share ownership of their Task or
 * Spread, so one that runs late still finds it alive.
 */
#include "base/WorkerPool.h"

#include <algorithm>
#include <memory>

WorkerPool::WorkerPool(int threads) {
    // Starts at 1 because Spread::finish() makes its calls as slot 0.
    for (int i = 1; i < threads; ++i) workers.emplace_back([this, i] { work(std::size_t(i)); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
}

void WorkerPool::work(std::size_t slot) {
    for (;;) {
        std::function<void(std::size_t)> job;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;  // stopping, and nothing is left
            job = std::move(queue.front());
            queue.pop_front();
        }
        job(slot);
    }
}

void WorkerPool::Task::run() {
    // The queued closure and finish() both come here; only the first gets past the exchange.
    if (taken.exchange(true)) return;
    work();
    {
        // Without the lock, finish() could see done as false, miss the notify and then sleep for
        // good.
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    ended.notify_all();
}

void WorkerPool::Task::finish() {
    run();
    std::unique_lock<std::mutex> hold(lock);
    ended.wait(hold, [this] { return done; });
}

std::shared_ptr<WorkerPool::Task> WorkerPool::post(std::function<void()> task) {
    auto posted = std::make_shared<Task>();
    posted->work = std::move(task);
    if (workers.empty()) {
        posted->run();
        return posted;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        queue.emplace_back([posted](std::size_t) { posted->run(); });
    }
    wake.notify_one();
    return posted;
}

void WorkerPool::Spread::take(std::size_t slot) {
    // Each thread overshoots once: with n = 3 and two threads, next ends at 5.
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        fn(i, slot);
        if (finished.fetch_add(1) + 1 == n) {
            // Keeps the notify from falling between the waiter's test of finished and its sleep.
            std::lock_guard<std::mutex> hold(lock);
            allDone.notify_all();
        }
    }
}

void WorkerPool::Spread::finish() {
    take(0);
    std::unique_lock<std::mutex> hold(lock);
    allDone.wait(hold, [this] { return finished.load() == n; });
}

std::shared_ptr<WorkerPool::Spread> WorkerPool::start(std::size_t n,
                                                      std::function<void(std::size_t, std::size_t)> fn) {
    auto spread = std::make_shared<Spread>();
    spread->fn = std::move(fn);
    spread->n = n;
    const std::size_t helpers = std::min(workers.size(), n);
    if (helpers > 0) {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Ahead of the posted tasks: the caller will soon wait for these.
            for (std::size_t k = 0; k < helpers; ++k)
                queue.emplace_front([spread](std::size_t slot) { spread->take(slot); });
        }
        wake.notify_all();
    }
    return spread;
}

void WorkerPool::forEach(std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
    if (n == 0) return;
    start(n, fn)->finish();
}
