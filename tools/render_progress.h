// render_progress: the one-line progress bar on standard error for sweeps and
// folders (drawn only when standard error is a terminal and --quiet is not given),
// and the error lines printed while it runs: the bar is cleared before a line and
// drawn again after it, so no message shares its line. Used from one thread.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>

class RenderProgress {
public:
    RenderProgress(int total, bool quiet) : total_(total), enabled_(!quiet && total > 1 && isatty(2)) {
        draw();
    }
    ~RenderProgress() { finish(); }
    RenderProgress(const RenderProgress&) = delete;
    RenderProgress& operator=(const RenderProgress&) = delete;

    void step() {
        ++done_;
        draw();
    }
    // Prints "skewbit-render: MESSAGE" on a line of its own.
    void report(const std::string& message) {
        clear();
        std::fprintf(stderr, "skewbit-render: %s\n", message.c_str());
        draw();
    }
    void finish() {
        clear();
        enabled_ = false;
    }

private:
    static constexpr int kWidth = 40;

    void clear() const {
        if (enabled_) std::fprintf(stderr, "\r%*s\r", kWidth + 24, "");
    }
    void draw() const {
        if (!enabled_) return;
        const int filled = total_ > 0 ? static_cast<int>(static_cast<long long>(done_) * kWidth / total_) : 0;
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %d/%d", bar, done_, total_);
        std::fflush(stderr);
    }

    int total_;
    int done_ = 0;
    bool enabled_;
};
