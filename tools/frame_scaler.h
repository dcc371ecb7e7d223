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

// What the user asked for: a width, a height, both (that exact size), a box to fit
// inside (--fit: shrinking only, unless `enlarge`), or a box to cover and cut to
// (--cover: that exact size, the middle kept). All zero: the input's own size.
struct SizeRule {
    int width = 0;
    int height = 0;
    int fitWidth = 0;
    int fitHeight = 0;
    bool enlarge = false;
    int coverWidth = 0;
    int coverHeight = 0;
    bool any() const { return width > 0 || height > 0 || fitWidth > 0 || coverWidth > 0; }
};

// How a picture becomes its output size: scaled to scaledW x scaledH, then the
// outW x outH rectangle at (cropX, cropY) kept (the whole of it, but for --cover).
struct ScalePlan {
    int scaledW = 0, scaledH = 0;
    int cropX = 0, cropY = 0;
    int outW = 0, outH = 0;
    bool crops() const { return outW != scaledW || outH != scaledH; }
};

// The output size for a w x h input under `rule`. A side the rule does not give
// follows the aspect ratio, rounded to the nearest pixel and at least 1; with `even`
// (H.264's 4:2:0) a side worked out that way is rounded to the nearest even number
// instead (at least 2; with --fit never past the box, whose odd sides lose a pixel).
// Sides --width and --height give stay as given (H.264 repeats an odd last row or
// column into its padding, as for any odd-sized clip). False with `reason` when the result exceeds `maxSide` on a side.
bool scaledSize(int w, int h, const SizeRule& rule, bool even, int maxSide, int& outW, int& outH,
                std::string& reason);

// The whole plan for a w x h input; scaledSize's size is its outW x outH. --cover
// scales by the larger of the two ratios, so the box is covered, and cuts the middle
// (with `even`, an odd box side loses a pixel, as for --fit).
bool scalePlan(int w, int h, const SizeRule& rule, bool even, int maxSide, ScalePlan& plan, std::string& reason);

// The cw x ch rectangle at (x, y) of a w x h picture of `channels` bytes a pixel.
void cropPixels(const unsigned char* src, int w, int x, int y, int cw, int ch, int channels,
                std::vector<unsigned char>& out);

// Resizes a w x h plane of one byte a pixel (an alpha plane) as scaleRgb does.
bool scalePlane(const unsigned char* plane, int w, int h, int dw, int dh, std::vector<unsigned char>& out,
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
    // Scaled as `plan` says, then cut.
    ScalingSource(std::unique_ptr<FrameSource> inner, const ScalePlan& plan);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return inner_->audio(); }
    std::string note() const override { return inner_->note(); }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    std::unique_ptr<FrameSource> inner_;
    ClipInfo info_;
    std::unique_ptr<RgbScaler> scaler_;
    int scalerW_ = 0, scalerH_ = 0;
    bool scaleAlpha(RgbFrameView& frame, std::string& reason);  // the frame's alpha plane alike
    ScalePlan crop_;                   // scaledW/H and the cut, when a crop follows
    std::vector<unsigned char> cropped_;
    std::vector<unsigned char> alpha_;  // the frame's alpha plane, scaled and cut
};
