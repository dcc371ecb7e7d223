// frame_scaler: packed RGB frames resized with libswscale's Lanczos filter, in the
// scale module (scale_module.h) the first scaler loads (on
// downscaling it keeps the most detail below the new size's resolution and lets the
// least of what is finer alias back in), and the size rules of --width, --height and
// --fit. A still is one call; a clip goes through ScalingSource, which wraps any
// FrameSource. Frames of the same size pass through untouched.
#pragma once
#include "frame_source.h"
#include "scale_module.h"

#include <memory>
#include <string>
#include <vector>

// What the user asked for: a width, a height, both (that exact size), or a box to fit
// inside. All zero: the input's own size.
struct SizeRule {
    int width = 0;
    int height = 0;
    int fitWidth = 0;
    int fitHeight = 0;
    bool any() const { return width > 0 || height > 0 || fitWidth > 0; }
};

// The output size for a w x h input under `rule`. A side the rule does not give
// follows the aspect ratio, rounded to the nearest pixel and at least 1; with `even`
// (H.264's 4:2:0) a side worked out that way is rounded to the nearest even number
// instead (at least 2; with --fit never past the box, whose odd sides lose a pixel).
// Sides --width and --height give stay as given (H.264 repeats an odd last row or
// column into its padding, as for any odd-sized clip). False with `reason` when the result exceeds `maxSide` on a side.
bool scaledSize(int w, int h, const SizeRule& rule, bool even, int maxSide, int& outW, int& outH,
                std::string& reason);

// Parses "WxH" (decimal, each 1..maxSide) for --fit; false when it is not that.
bool parseFitBox(const std::string& text, int maxSide, int& w, int& h);

// Resizes w x h packed RGB into `out` (dw x dh, packed, replaced). Same size copies.
// False with `reason` only when the scale module or libswscale cannot set up the
// conversion, or memory runs out.
bool scaleRgb(const unsigned char* rgb, int w, int h, int dw, int dh, std::vector<unsigned char>& out,
              std::string& reason);

// One libswscale context for frames of one size, kept between frames; the buffers
// it reads and writes carry padding, so tiny frames are safe from its vector code
// reading or writing past the row's end.
class RgbScaler {
public:
    RgbScaler(int w, int h, int dw, int dh);
    RgbScaler(const RgbScaler&) = delete;
    RgbScaler& operator=(const RgbScaler&) = delete;
    bool ok() const { return resizer_ != nullptr; }
    // Why not ok(): the whole reason.
    const std::string& problem() const { return problem_; }
    // The scaled frame, valid until the next call; nullptr when memory runs out.
    const unsigned char* scale(const unsigned char* rgb);

private:
    int w_, h_, dw_, dh_;
    std::unique_ptr<RgbResizer> resizer_;
    std::string problem_;
    std::vector<unsigned char> tail_;  // the source's last rows, with padding behind
    int tailRows_ = 0;
    std::vector<unsigned char> out_;   // dw x dh packed, with padding behind
};

// A FrameSource whose frames are those of `inner` scaled to dw x dh; audio and
// timing pass through. info() reports the new size.
class ScalingSource : public FrameSource {
public:
    ScalingSource(std::unique_ptr<FrameSource> inner, int dw, int dh);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return inner_->audio(); }
    std::string note() const override { return inner_->note(); }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    std::unique_ptr<FrameSource> inner_;
    ClipInfo info_;
    std::unique_ptr<RgbScaler> scaler_;
    int scalerW_ = 0, scalerH_ = 0;
};
