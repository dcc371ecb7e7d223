// frame_retimer: a clip's frames at a fixed rate (--fps): output frame j shows the
// latest input frame whose time is at or before j / fps, so frames are dropped or
// repeated as needed; times are compared exactly. With no rate, frames pass as they
// are. Holds one copy of the latest frame.
#pragma once
#include "glitcher.h"
#include "render_lib.h"

#include <functional>

class Retimer {
public:
    // `fps` {0, 1}: pass frames through. `emit` gets each output frame.
    Retimer(Rational fps, std::function<bool(const RgbFrameView&)> emit) : fps_(fps), emit_(std::move(emit)) {}
    bool push(const RgbFrameView& frame);
    // Emits what the last frame still covers (at least one frame in all).
    bool finish();

private:
    bool emitUntil(int64_t pts);
    bool emitSlot();

    Rational fps_;
    std::function<bool(const RgbFrameView&)> emit_;
    RgbPicture held_;
    FrameTiming heldTiming_;
    int64_t startPts_ = 0;
    int64_t slot_ = 0;
};
