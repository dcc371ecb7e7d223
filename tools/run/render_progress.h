// render_progress: the one progress line on standard error for folders, sweeps and
// motion runs: a bar, done of total (a count alone when the total is unknown), rate and
// time left. Drawn only on a terminal and when shown (not --quiet), at most ten times a
// second; report() clears it before an error line and draws it after, so no message
// shares its line. Used from one thread.
#pragma once
#include "messages.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

class RenderProgress {
public:
    // `unit` names what is counted ("pictures", "frames"); `show` is false for --quiet.
    RenderProgress(int64_t total, bool show, std::string unit)
        : total_(total), unit_(std::move(unit)), enabled_(show && isatty(2)) {
        draw();
    }
    ~RenderProgress() { finish(); }
    RenderProgress(const RenderProgress&) = delete;
    RenderProgress& operator=(const RenderProgress&) = delete;

    void step() {
        ++done_;
        const auto now = Clock::now();
        if (now - lastDraw_ < std::chrono::milliseconds(100) && done_ != total_) return;
        lastDraw_ = now;
        draw();
    }
    // Prints "skewbit-render: MESSAGE" on a line of its own.
    void report(const std::string& message) {
        clear();
        ::report(message);
        draw();
    }
    void finish() {
        clear();
        enabled_ = false;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWidth = 30;

    void clear() {
        if (enabled_ && drawn_ > 0) std::fprintf(stderr, "\r%*s\r", drawn_, "");
        drawn_ = 0;
    }
    void draw() {
        if (!enabled_) return;
        const double secs = std::chrono::duration<double>(Clock::now() - start_).count();
        const double rate = secs > 0 ? done_ / secs : 0;
        char line[160];
        if (total_ > 0) {
            char bar[kWidth + 1];
            const int64_t filled = std::min<int64_t>(kWidth, done_ * kWidth / total_);
            for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
            bar[kWidth] = '\0';
            const int n = std::snprintf(line, sizeof line, "\r[%s] %lld/%lld %s", bar,
                                        static_cast<long long>(done_), static_cast<long long>(total_), unit_.c_str());
            if (rate > 0 && n > 0 && static_cast<size_t>(n) < sizeof line) {
                const long left = static_cast<long>(std::max<int64_t>(0, total_ - done_) / rate + 0.5);
                std::snprintf(line + n, sizeof line - n, "  %.1f/s  %ld:%02ld left ", rate, left / 60, left % 60);
            }
        } else {
            std::snprintf(line, sizeof line, "\r%lld %s  %.1f/s ", static_cast<long long>(done_), unit_.c_str(), rate);
        }
        std::fputs(line, stderr);
        std::fflush(stderr);
        drawn_ = static_cast<int>(std::char_traits<char>::length(line)) - 1;
    }

    int64_t total_;
    int64_t done_ = 0;
    std::string unit_;
    bool enabled_;
    int drawn_ = 0;  // width of the line on screen, 0 when none
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};
