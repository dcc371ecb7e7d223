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

// What the sink needs to know before the first frame.
struct ClipInfo {
    int width = 0;
    int height = 0;
    Rational timeBase{1, 25};   // of the frames' pts and durations
    Rational frameRate{25, 1};  // nominal rate; {0, 1} when the input does not say
    int64_t expectedFrames = 0; // for the progress bar; 0 when unknown
    bool variableRate = false;  // frame durations differ (or the rate is unknown)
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
