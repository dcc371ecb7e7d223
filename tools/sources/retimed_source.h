// retimed_source: a source adapter that puts a clip's frames at a fixed rate (--fps):
// output frame j shows the latest input frame whose time is at or before j / fps, so
// frames are dropped or repeated as needed; times are compared exactly (frame_slots.h,
// the rule the clip decoder also uses to leave out the frames no slot shows). Audio
// packets pass through as they come. Holds one copy of the latest frame.
#pragma once
#include "frame_slots.h"
#include "frame_source.h"
#include "picture_load.h"

#include <memory>

class RetimedSource final : public FrameSource {
public:
    RetimedSource(std::unique_ptr<FrameSource> inner, Rational fps);

    // The inner source's facts at the new rate (its frame count scaled to it).
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return inner_->audio(); }
    std::string note() const override { return inner_->note(); }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    void emitSlot(RgbFrameView& frame);
    void hold(const RgbFrameView& frame);

    std::unique_ptr<FrameSource> inner_;
    Rational fps_;
    ClipInfo info_;
    RgbPicture held_;
    FrameTiming heldTiming_;
    bool holding_ = false;
    RgbFrameView incoming_;     // the inner frame that ends the held one, not yet held
    bool haveIncoming_ = false;
    bool innerEnded_ = false;
    FrameSlots slots_;
};
