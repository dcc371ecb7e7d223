// The worker pool behind --jobs: results arrive in order whatever order the work
// ends in, no more than about `jobs` results exist at once (so a folder of
// thousands of pictures holds a few in memory), and a stop leaves nothing behind.
#include "work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace {
std::atomic<int> gAlive{0}, gMostAlive{0};

// A result that counts how many exist (moved-from shells do not count).
struct Tracked {
    size_t index = 0;
    bool live = false;
    explicit Tracked(size_t i) : index(i), live(true) {
        const int now = ++gAlive;
        int most = gMostAlive.load();
        while (now > most && !gMostAlive.compare_exchange_weak(most, now)) {
        }
    }
    Tracked(Tracked&& o) noexcept : index(o.index), live(o.live) { o.live = false; }
    Tracked& operator=(Tracked&&) = delete;
    ~Tracked() {
        if (live) --gAlive;
    }
};

void napFor(size_t i) {
    std::mt19937 rng(static_cast<unsigned>(i));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
}
}  // namespace

TEST(WorkPool, ResultsComeInOrderAndAtMostJobsPlusOneExistAtOnce) {
    for (const int jobs : {1, 3, 8}) {
        SCOPED_TRACE(jobs);
        gAlive = 0;
        gMostAlive = 0;
        std::vector<size_t> delivered;
        std::atomic<int> worked{0};
        const bool completed = runInOrder<Tracked>(
            jobs, 300,
            [&](size_t i) {
                ++worked;
                napFor(i);
                return Tracked(i);
            },
            [&](size_t i, Tracked& r) {
                EXPECT_EQ(r.index, i);
                delivered.push_back(i);
                if (i % 7 == 0) napFor(i);  // a slow writer: the workers must wait, not pile up
                return true;
            });
        EXPECT_TRUE(completed);
        std::vector<size_t> expected(300);
        for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
        EXPECT_EQ(delivered, expected);
        EXPECT_EQ(worked.load(), 300);
        EXPECT_LE(gMostAlive.load(), jobs + 1);
        EXPECT_EQ(gAlive.load(), 0);
    }
}

TEST(WorkPool, AStopStartsNoNewWorkAndDestroysWhatWasMade) {
    gAlive = 0;
    std::atomic<size_t> highest{0};
    size_t deliveries = 0;
    const bool completed = runInOrder<Tracked>(
        8, 1000,
        [&](size_t i) {
            size_t h = highest.load();
            while (i > h && !highest.compare_exchange_weak(h, i)) {
            }
            napFor(i);
            return Tracked(i);
        },
        [&](size_t i, Tracked&) {
            ++deliveries;
            return i < 40;
        });
    EXPECT_FALSE(completed);
    EXPECT_EQ(deliveries, 41u);
    EXPECT_LE(highest.load(), 41u + 8u);  // nothing far past the stop was started
    EXPECT_EQ(gAlive.load(), 0);
}

// A clip's frames: next() reads and glitches them one at a time, in order, and the
// ordered step keeps taking finished ones while next() waits for the input (here a
// slow writer, and every 20th read slow: the writer must not wait for that read).
TEST(WorkPool, NextRunsOnOneThreadAtATimeWhileTheOrderedStepGoesOn) {
    for (const int jobs : {1, 6}) {
        SCOPED_TRACE(jobs);
        struct Frame {
            size_t made = 0;
            bool worked = false;
        };
        std::atomic<int> inNext{0};
        std::atomic<size_t> delivering{0};
        size_t made = 0, mostDuringOneNext = 0;
        std::vector<size_t> delivered;
        const bool completed = runPipelined<Frame>(
            jobs,
            [&](Frame& f) {
                EXPECT_EQ(++inNext, 1) << "next() entered twice at once";
                const size_t before = delivering.load();
                if (made % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                mostDuringOneNext = std::max(mostDuringOneNext, delivering.load() - before);
                --inNext;
                if (made == 150) return false;
                f.made = made++;
                return true;
            },
            [&](Frame& f) { f.worked = true; },
            [&](size_t i, Frame& f) {
                EXPECT_TRUE(f.worked);
                EXPECT_EQ(f.made, i);
                delivered.push_back(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++delivering;
                return true;
            });
        EXPECT_TRUE(completed);
        EXPECT_EQ(delivered.size(), 150u);
        if (jobs > 1) {
            EXPECT_GE(mostDuringOneNext, 2u) << "the ordered step waited for next()";
        }
    }
}
