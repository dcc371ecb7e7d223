// segment_history: the band's history walked back from a segment's first frame. A
// blanked pixel p of frame S took its blue in the last earlier frame j whose band
// ended at or before p, so walking j down from S-1 with the lowest band end seen so
// far (`cap`), every frame whose band ends below cap owns the pixels band..cap-1.
#include "segment_history.h"

#include <algorithm>

namespace {
// As the pass counts it: "multiple of interval" literally, interval 0 marking pixel 0 only.
int64_t markerStep(int interval, int64_t pixels) {
    if (interval == 0) return pixels;
    return interval < 0 ? -int64_t(interval) : int64_t(interval);
}

bool allMarkers(int64_t from, int64_t to, int64_t step) {
    return step == 1 || (to - from == 1 && from % step == 0);
}
}  // namespace

int64_t bandEnd(int paint, int64_t pixels) {
    if (paint <= 0 || pixels <= 0) return 0;
    return std::min(pixels, (int64_t(paint) + 2) / 3);
}

int64_t SegmentHistory::picturesNeeded() const {
    return std::count_if(frames.begin(), frames.end(), [](const HistoryFrame& f) { return f.needsPicture; });
}

SegmentHistory planSegmentHistory(const std::vector<GlitchParams>& perFrame, int64_t pixels, int64_t first) {
    SegmentHistory h;
    h.first = first;
    if (first <= 0 || first >= static_cast<int64_t>(perFrame.size()) || pixels <= 0) return h;
    int64_t cap = bandEnd(perFrame[first].paint, pixels);
    for (int64_t j = first - 1; j >= 0 && cap > 0; --j) {
        const int64_t band = bandEnd(perFrame[j].paint, pixels);
        if (band >= cap) continue;
        const bool needs = !allMarkers(band, cap, markerStep(perFrame[j].interval, pixels));
        h.frames.push_back(HistoryFrame{j, band, cap, needs});
        cap = band;
    }
    h.untouched = cap;
    std::reverse(h.frames.begin(), h.frames.end());
    return h;
}

void replayBlue(const unsigned char* rgb, int w, int h, const GlitchParams& params, int64_t from, int64_t to,
                unsigned char* state) {
    if (w <= 0 || h <= 0) return;
    const int64_t n = int64_t(w) * h;
    const int64_t step = markerStep(params.interval, n);
    const int64_t twice = 2 * int64_t(params.offset);
    const int64_t last = n - 1;
    for (int64_t p = std::max({from, bandEnd(params.paint, n), int64_t(0)}); p < std::min(to, n); ++p) {
        const int64_t s = std::clamp(p + twice, int64_t(0), last);
        state[3 * p + 2] = p % step == 0 ? 0 : rgb[3 * s + 2];
    }
}

std::vector<DecodeRun> planHistoryDecode(const SegmentHistory& history, const std::vector<int64_t>& keyframes,
                                         int64_t seekFrames) {
    std::vector<DecodeRun> runs;
    for (const HistoryFrame& f : history.frames) {
        if (!f.needsPicture) continue;
        const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), f.frame);
        const int64_t key = after == keyframes.begin() ? 0 : std::max<int64_t>(0, *(after - 1));
        if (!runs.empty() && key <= runs.back().to + 1 + std::max<int64_t>(0, seekFrames))
            runs.back().to = std::max(runs.back().to, f.frame);
        else
            runs.push_back(DecodeRun{key, f.frame});
    }
    return runs;
}

int64_t decodedFrames(const std::vector<DecodeRun>& runs) {
    int64_t total = 0;
    for (const DecodeRun& r : runs) total += r.to - r.from + 1;
    return total;
}

FrameRange segmentRange(int64_t frames, int64_t k, int64_t n) {
    if (frames <= 0 || n <= 0 || k < 1 || k > n) return FrameRange{};
    const int64_t base = frames / n;
    const int64_t longer = frames % n;
    const int64_t first = (k - 1) * base + std::min(k - 1, longer);
    return FrameRange{first, first + base + (k <= longer ? 1 : 0)};
}
