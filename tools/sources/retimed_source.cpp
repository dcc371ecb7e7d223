// retimed_source: slot j starts at j * den / num seconds; the held frame fills every
// slot that starts before the next frame's time, and after the last frame every slot
// that starts before its end (at least one frame in all).
#include "retimed_source.h"

#include <algorithm>
#include <cmath>

RetimedSource::RetimedSource(std::unique_ptr<FrameSource> inner, Rational fps)
    : inner_(std::move(inner)), fps_(fps), info_(inner_->info()), slots_(fps) {
    if (info_.frameRate.num > 0 && info_.expectedFrames > 0)
        info_.expectedFrames = static_cast<int64_t>(std::llround(double(info_.expectedFrames) * fps.num *
                                                                 info_.frameRate.den / (double(fps.den) * info_.frameRate.num)));
    info_.frameRate = fps;
    info_.timeBase = Rational{fps.den, fps.num};
    info_.variableRate = false;
}

void RetimedSource::emitSlot(RgbFrameView& frame) {
    frame.rgb = held_.rgb.data();
    frame.alpha = held_.alpha.empty() ? nullptr : held_.alpha.data();
    frame.width = held_.width;
    frame.height = held_.height;
    frame.timing = constantRateTiming(slots_.next(), fps_);
    slots_.advance();
}

void RetimedSource::hold(const RgbFrameView& f) {
    if (!holding_) slots_.start(f.timing.pts, f.timing.timeBase);
    held_.rgb.assign(f.rgb, f.rgb + static_cast<size_t>(f.width) * f.height * 3);
    if (f.alpha) held_.alpha.assign(f.alpha, f.alpha + static_cast<size_t>(f.width) * f.height);
    else held_.alpha.clear();
    held_.width = f.width;
    held_.height = f.height;
    heldTiming_ = f.timing;
    holding_ = true;
}

FrameSource::Item RetimedSource::next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) {
    for (;;) {
        if (haveIncoming_) {
            if (slots_.nextBefore(incoming_.timing.pts)) {
                emitSlot(frame);
                return Item::Frame;
            }
            hold(incoming_);  // the inner source's buffer is still valid: it was not called since
            haveIncoming_ = false;
        }
        if (innerEnded_) {
            if (holding_ && (slots_.nextBefore(heldTiming_.pts + std::max<int64_t>(heldTiming_.duration, 1)) ||
                             slots_.next() == 0)) {
                emitSlot(frame);
                return Item::Frame;
            }
            return Item::End;
        }
        RgbFrameView f;
        const Item item = inner_->next(f, packet, reason);
        if (item == Item::Audio || item == Item::Error) return item;
        if (item == Item::End) {
            innerEnded_ = true;
            continue;
        }
        if (!holding_) hold(f);
        else {
            incoming_ = f;
            haveIncoming_ = true;
        }
    }
}
