// frame_slots: a stream's frames put at a fixed rate (--fps): output slot j starts
// j / rate after the stream's first frame, and shows the latest frame that starts
// at or before it. Times are compared exactly, in integers. Pure and header-only:
// the render tool's retimer fills the slots, and the clip decoder uses the same
// rule to leave unconverted the frames no slot shows.
#pragma once
#include "glitcher.h"

#include <cstdint>

class FrameSlots {
public:
    FrameSlots() = default;
    explicit FrameSlots(Rational rate) : rate_(rate) {}

    // The stream's first frame: its time and the time base of every frame's.
    void start(int64_t pts, Rational timeBase) {
        startPts_ = pts;
        timeBase_ = timeBase;
    }
    // The next slot to fill, from 0.
    int64_t next() const { return next_; }
    void advance() { ++next_; }
    // True when the next slot starts before `pts`:
    // next * rate.den / rate.num < (pts - start) * tb.num / tb.den.
    bool nextBefore(int64_t pts) const {
        const __int128 lhs = static_cast<__int128>(next_) * rate_.den * timeBase_.den;
        const __int128 rhs = static_cast<__int128>(pts - startPts_) * timeBase_.num * rate_.num;
        return lhs < rhs;
    }
    // A frame from `pts` until `end` (the next frame's time, or the last one's
    // end): how many slots show it, the slots passed; at least one for the stream's
    // very first slot when `last` (a stream shows at least one frame).
    int64_t take(int64_t end, bool last) {
        const int64_t from = next_;
        while (nextBefore(end)) ++next_;
        if (last && next_ == 0) next_ = 1;
        return next_ - from;
    }

private:
    Rational rate_{25, 1};
    Rational timeBase_{1, 25};
    int64_t startPts_ = 0;
    int64_t next_ = 0;
};
