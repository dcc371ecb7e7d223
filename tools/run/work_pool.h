// work_pool: runs pieces of work (pictures of a folder, frames of a sweep or a clip)
// on a few threads and hands their results back in order. At most `jobs` results are
// being made or waiting at once, so memory follows the number of threads, never the
// number of pieces. The pool itself holds no global state.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The pool of every run, in the manner of libvips' threadpool: next(task) makes the
// next piece of work on one thread at a time, in order (it returns false when there
// is no more), while the ordered step goes on; work(task) runs on `jobs` threads (jobs <= 1: on the calling thread);
// deliver(i, task) runs on the calling thread for i = 0, 1, ... in that order. When
// deliver returns false no new work starts; tasks made meanwhile are destroyed
// undelivered. Returns false when stopped that way. `started()` runs on the calling
// thread once every worker thread exists.
template <class Task, class Next, class Work, class Deliver, class Started = void (*)()>
bool runPipelined(int jobs, Next next, Work work, Deliver deliver, Started started = [] {}) {
    if (jobs <= 1) {
        started();
        for (size_t i = 0;; ++i) {
            Task task;
            if (!next(task)) return true;
            work(task);
            if (!deliver(i, task)) return false;
        }
    }
    const size_t window = static_cast<size_t>(jobs);
    std::mutex m;               // the slots and counts below
    std::condition_variable changed;
    std::vector<std::optional<Task>> ready(window);  // task i waits in ready[i % window]
    size_t claimed = 0, delivered = 0, total = 0;
    bool ended = false, stopped = false;
    std::mutex making;          // next() and the numbering, apart from `m`, so the
    size_t made = 0;            // ordered step goes on while next() waits for input
    bool noMore = false;

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // A slot for one more task: at most `window` are made or waiting at once.
            changed.wait(lock, [&] { return stopped || ended || claimed < delivered + window; });
            if (stopped || ended) return;
            ++claimed;
            lock.unlock();
            Task task;
            size_t i = 0;
            bool got = false;
            {
                std::lock_guard<std::mutex> numbering(making);
                got = !noMore && next(task);
                if (got) i = made++;
                else noMore = true;
            }
            if (got) work(task);
            lock.lock();
            if (!got) {
                ended = true;
                total = made;
                changed.notify_all();
                return;
            }
            ready[i % window].emplace(std::move(task));
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < window; ++t) threads.emplace_back(worker);
    started();

    bool completed = true;
    for (size_t i = 0;; ++i) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return ready[i % window].has_value() || (ended && i >= total); });
        if (!ready[i % window].has_value()) break;
        Task task = std::move(*ready[i % window]);
        ready[i % window].reset();
        ++delivered;
        changed.notify_all();
        lock.unlock();
        if (!deliver(i, task)) {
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

// runPipelined over the pieces 0 .. count-1: work(i) makes result i on any thread.
template <class Result, class Work, class Deliver, class Started = void (*)()>
bool runInOrder(int jobs, size_t count, Work work, Deliver deliver, Started started = [] {}) {
    struct Piece {
        size_t index = 0;
        std::optional<Result> result;
    };
    size_t next = 0;
    return runPipelined<Piece>(
        count <= 1 ? 1 : std::min<size_t>(static_cast<size_t>(jobs), count),
        [&](Piece& p) {
            if (next >= count) return false;
            p.index = next++;
            return true;
        },
        [&](Piece& p) { p.result.emplace(work(p.index)); },
        [&](size_t i, Piece& p) { return deliver(i, *p.result); }, started);
}
