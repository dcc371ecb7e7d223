// frame_retimer: slot j starts at j * den / num seconds; the held frame fills every
// slot that starts before the next frame's time.
#include "frame_retimer.h"

#include <algorithm>

bool Retimer::push(const RgbFrameView& f) {
    if (fps_.num <= 0) return emit_(f);
    if (!held_.rgb.empty()) {
        if (!emitUntil(f.timing.pts)) return false;
    } else {
        startPts_ = f.timing.pts;
    }
    held_.rgb.assign(f.rgb, f.rgb + static_cast<size_t>(f.width) * f.height * 3);
    held_.width = f.width;
    held_.height = f.height;
    heldTiming_ = f.timing;
    return true;
}

bool Retimer::finish() {
    if (fps_.num <= 0 || held_.rgb.empty()) return true;
    if (!emitUntil(heldTiming_.pts + std::max<int64_t>(heldTiming_.duration, 1))) return false;
    return slot_ > 0 || emitSlot();
}

bool Retimer::emitUntil(int64_t pts) {
    const Rational tb = heldTiming_.timeBase;
    for (;;) {
        // slot_ * den / num < (pts - start) * tb.num / tb.den, in integers
        const __int128 lhs = static_cast<__int128>(slot_) * fps_.den * tb.den;
        const __int128 rhs = static_cast<__int128>(pts - startPts_) * tb.num * fps_.num;
        if (lhs >= rhs) return true;
        if (!emitSlot()) return false;
    }
}

bool Retimer::emitSlot() {
    RgbFrameView v;
    v.rgb = held_.rgb.data();
    v.width = held_.width;
    v.height = held_.height;
    v.timing = constantRateTiming(slot_++, fps_);
    return emit_(v);
}
