// work_pool: runs independent pieces of work (pictures of a folder, frames of a
// sweep) on a few threads and hands their results back in order. At most `jobs`
// results are being made or waiting at once, so memory follows the number of
// threads, never the number of pieces. The pool itself holds no global state.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Calls work(i) for every i in [0, count), on `jobs` threads (jobs <= 1: on the
// calling thread), and deliver(i, result) on the calling thread for i = 0, 1, ...
// in that order. When deliver returns false no new work starts; the results made
// meanwhile are destroyed undelivered. Returns false when stopped that way.
// `started()` runs on the calling thread once every worker thread exists.
template <class Result, class Work, class Deliver, class Started = void (*)()>
bool runInOrder(int jobs, size_t count, Work work, Deliver deliver, Started started = [] {}) {
    if (jobs <= 1 || count <= 1) {
        started();
        for (size_t i = 0; i < count; ++i) {
            Result r = work(i);
            if (!deliver(i, r)) return false;
        }
        return true;
    }
    const size_t window = static_cast<size_t>(jobs);
    std::mutex m;
    std::condition_variable changed;
    std::vector<std::optional<Result>> ready(window);  // result i waits in ready[i % window]
    size_t next = 0, delivered = 0;
    bool stopped = false;

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            changed.wait(lock, [&] { return stopped || next >= count || next < delivered + window; });
            if (stopped || next >= count) return;
            const size_t i = next++;
            lock.unlock();
            Result r = work(i);
            lock.lock();
            ready[i % window].emplace(std::move(r));
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const size_t threadCount = std::min(window, count);
    for (size_t t = 0; t < threadCount; ++t) threads.emplace_back(worker);
    started();

    bool completed = true;
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return ready[i % window].has_value(); });
        Result r = std::move(*ready[i % window]);
        ready[i % window].reset();
        ++delivered;
        changed.notify_all();
        lock.unlock();
        if (!deliver(i, r)) {
            completed = false;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stopped = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
    return completed;
}
