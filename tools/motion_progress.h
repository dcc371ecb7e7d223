// motion_progress: the progress line of a motion run on standard error: a bar,
// frames done (of the expected count when known), frames a second and time left.
// Drawn only on a terminal and without --quiet, at most ten times a second.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

class MotionProgress {
public:
    MotionProgress(int64_t total, bool quiet) : total_(total), enabled_(!quiet && isatty(2)) {}
    ~MotionProgress() { finish(); }

    void step() {
        ++done_;
        if (!enabled_) return;
        const auto now = Clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100) && done_ != total_) return;
        lastDraw_ = now;
        const double secs = std::chrono::duration<double>(now - start_).count();
        const double fps = secs > 0 ? done_ / secs : 0;
        char bar[kWidth + 1];
        const int64_t filled = total_ > 0 ? std::min<int64_t>(kWidth, done_ * kWidth / total_) : 0;
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        if (total_ > 0 && fps > 0) {
            const long left = static_cast<long>(std::max<int64_t>(0, total_ - done_) / fps + 0.5);
            std::fprintf(stderr, "\r[%s] %lld/%lld frames  %.1f fps  %ld:%02ld left ", bar,
                         static_cast<long long>(done_), static_cast<long long>(total_), fps, left / 60, left % 60);
        } else {
            std::fprintf(stderr, "\r%lld frames  %.1f fps ", static_cast<long long>(done_), fps);
        }
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        if (enabled_ && drawn_) std::fprintf(stderr, "\r%*s\r", kWidth + 48, "");
        enabled_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWidth = 30;
    int64_t total_;
    int64_t done_ = 0;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};
