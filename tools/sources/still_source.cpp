// still_source: one picture, repeated `frames` times at a constant rate (frame i
// at pts i in 1/fps); no audio. The picture is borrowed, not copied.
#include "still_source.h"

namespace {
class StillSource final : public FrameSource {
public:
    StillSource(const RgbPicture& picture, int64_t frames, Rational fps) : picture_(picture), frames_(frames) {
        info_.width = picture.width;
        info_.height = picture.height;
        info_.frameRate = fps;
        info_.timeBase = Rational{fps.den, fps.num};
        info_.expectedFrames = frames;
        info_.picture = picture.description;
        // Its pixels are sRGB (or in its profile, which no clip holds): a clip of it is
        // tagged so, with the matrix players guess for its size.
        info_.colour = assumedVideoColour(picture.width, picture.height);
        info_.colour.primaries = 1;   // BT.709's, as sRGB's
        info_.colour.transfer = 13;   // sRGB's curve (IEC 61966-2-1)
    }
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket&, std::string&) override {
        if (index_ >= frames_) return Item::End;
        frame.rgb = picture_.rgb.data();
        frame.alpha = picture_.alpha.empty() ? nullptr : picture_.alpha.data();
        frame.width = picture_.width;
        frame.height = picture_.height;
        frame.timing = constantRateTiming(index_++, info_.frameRate);
        return Item::Frame;
    }

private:
    const RgbPicture& picture_;
    int64_t frames_;
    int64_t index_ = 0;
    ClipInfo info_;
    AudioTrack audio_;
};
}  // namespace

std::unique_ptr<FrameSource> makeStillSource(const RgbPicture& picture, int64_t frames, Rational fps) {
    return std::make_unique<StillSource>(picture, frames, fps);
}
