// render_progress: a one-line progress bar on standard error for sweeps and
// folders, drawn only when standard error is a terminal and --quiet is not given.
#pragma once
#include <unistd.h>

#include <cstdio>

class RenderProgress {
public:
    RenderProgress(int total, bool quiet) : total_(total), enabled_(!quiet && total > 1 && isatty(2)) {
        draw();
    }
    ~RenderProgress() { finish(); }

    void step() {
        ++done_;
        draw();
    }
    void finish() {
        if (!enabled_) return;
        std::fprintf(stderr, "\r%*s\r", kWidth + 24, "");
        enabled_ = false;
    }

private:
    static constexpr int kWidth = 40;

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
