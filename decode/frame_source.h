// frame_source: where the render tool's frames come from: packed RGB frames with
// their times, in order, plus the input's audio packets untouched. Implementations:
// the tool's still_source (a picture, once or repeated), retimed_source (an adapter
// to a fixed rate) and video_child (a clip or animated picture, read from
// skewbit-decode's clip mode, where video_source decodes it through libav). Plain
// data, so a source can live in another process.
#pragma once
#include "glitcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecParameters;

// How a clip's RGB frames were made from its YUV, and what its outputs are tagged
// with: ISO/IEC 23091-2 code points (libav's AVCOL_* numbers), 2 when unknown. A
// decoder fills every field, guessing as players do for an untagged clip.
struct VideoColour {
    int primaries = 2, transfer = 2, matrix = 2;
    int range = 0;               // 1 limited (studio), 2 full; 0 unknown
    std::string note;            // set when the decoder changed the colours (HDR made SDR)
};

// What players take an untagged clip's colours to be: BT.709 for HD (1280 wide or
// more, or taller than 576 lines), SMPTE 170M (BT.601) below; limited range.
inline VideoColour assumedVideoColour(int width, int height) {
    const int c = width >= 1280 || height > 576 ? 1 : 6;
    return VideoColour{c, c, c, 1, ""};
}

// What a still's pixels carry into the outputs that hold it: its ICC profile (empty:
// sRGB) and, when asked for, its EXIF (a TIFF structure), XMP and IPTC blocks.
struct PictureDescription {
    std::vector<unsigned char> icc, exif, xmp, iptc;
};

// What the sink needs to know before the first frame.
struct ClipInfo {
    int width = 0;
    int height = 0;
    Rational timeBase{1, 25};   // of the frames' pts and durations
    Rational frameRate{25, 1};  // nominal rate; {0, 1} when the input does not say
    int64_t expectedFrames = 0; // for the progress bar; 0 when unknown
    bool variableRate = false;  // frame durations differ (or the rate is unknown)
    VideoColour colour;         // a clip's; a still's frames are sRGB or in `picture`'s profile
    bool alpha = false;         // every frame comes with an alpha plane (RgbFrameView::alpha)
    std::shared_ptr<const PictureDescription> picture;  // a still's, or null
};

// One audio packet as the demuxer read it, times in the audio stream's time base.
struct AudioPacket {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t duration = 0;
    int flags = 0;
};

// The input's audio stream, for copying into the output unchanged.
struct AudioTrack {
    std::shared_ptr<AVCodecParameters> params;  // null when the input has no audio
    Rational timeBase{1, 1};
    std::string codecName;
};

class FrameSource {
public:
    enum class Item { Frame, Audio, End, Error };
    virtual ~FrameSource() = default;
    virtual const ClipInfo& info() const = 0;
    virtual const AudioTrack& audio() const = 0;
    // The next frame (valid until the following call) or audio packet; End after
    // the last frame; Error with a one-line `reason` when the input is damaged.
    virtual Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) = 0;
    // What the source got past on its way, to be said once it has ended (audio
    // packets too damaged to decode, left out), or "".
    virtual std::string note() const { return {}; }
};
