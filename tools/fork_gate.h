// fork_gate: in AddressSanitizer builds, lets a worker fork() the loader's decoder
// child only while no other worker runs. glibc's malloc holds its locks across
// fork(), so a child never inherits one taken; ASan's allocator (gcc 12) does not,
// and a child forked while another thread allocates can hang on it. Elsewhere the
// gate does nothing.
#pragma once
#include "ofSanitizer.h"

#include <condition_variable>
#include <mutex>

// Workers enter() around their work and leave() it; a fork waits for every
// entered worker to leave, and goes before any worker enters again.
class ForkGate {
public:
#ifdef SKEWBIT_ASAN
    static constexpr bool kActive = true;
#else
    static constexpr bool kActive = false;
#endif

    void enter() {
        if (!kActive) return;
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return forksWaiting_ == 0 && !forking_; });
        ++running_;
    }
    void leave() {
        if (!kActive) return;
        std::lock_guard<std::mutex> lock(m_);
        --running_;
        changed_.notify_all();
    }
    // Called by an entered worker: leaves, waits for the others to stop, runs
    // `f` alone, then enters again.
    template <class F>
    auto alone(F&& f) {
        if (!kActive) return f();
        {
            std::unique_lock<std::mutex> lock(m_);
            --running_;
            ++forksWaiting_;
            changed_.wait(lock, [&] { return running_ == 0 && !forking_; });
            --forksWaiting_;
            forking_ = true;
        }
        struct Reenter {
            ForkGate& g;
            ~Reenter() {
                std::unique_lock<std::mutex> lock(g.m_);
                g.forking_ = false;
                g.changed_.notify_all();
                g.changed_.wait(lock, [&] { return g.forksWaiting_ == 0 && !g.forking_; });
                ++g.running_;
            }
        } reenter{*this};
        return f();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int running_ = 0;
    int forksWaiting_ = 0;
    bool forking_ = false;
};
