// gif_sink: the tool's one GIF writer (--gif sweeps, a .gif OUTPUT of a sweep, a clip
// or an animated picture): an animated GIF that loops for ever, each frame reduced to
// its own 256 colours (Wu's quantiser) and LZW-compressed by FreeImage in encode()
// (any thread; in skewbit-decode's encode mode, a child kept per worker), appended in
// order by add(); commit() ends the GIF and puts it in place.
// The bytes are those FreeImage's multipage writer makes of the same frames.
#pragma once
#include "frame_sink.h"
#include "output_file.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class EncoderChild;

class GifSink : public FrameSink {
public:
    // `delayMs` >= 0: every frame is shown that long (rounded to 10 ms). Below 0: the
    // frames' own times decide (a frame lasts until the next one starts; the last one
    // its duration), in hundredths of a second counted from the first frame;
    // a frame that would start less than 2/100 s after the one before is left out and
    // that one shown longer (viewers show shorter delays as 1/10 s).
    GifSink(std::string path, bool force, int delayMs);
    ~GifSink() override;

    // GIF sides are 16-bit.
    std::string sizeProblem(int w, int h) const override;
    bool open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) override;
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) override;
    bool commit(std::string& reason) override;
    void discard() override { file_.discard(); }

    // Milliseconds as the GIF will store them: the nearest multiple of 10.
    static int roundedDelayMs(int64_t ms);

private:
    struct Frame;
    bool flush(int64_t delayCs, std::string& why);

    std::string path_;
    bool force_;
    int delayMs_;
    OutputFile file_;
    int64_t frames_ = 0;
    int width_ = 0, height_ = 0;
    // Encode-mode children between frames: each worker takes one, so a child starts
    // once per worker, not once per frame.
    std::mutex encodersMutex_;
    std::vector<std::unique_ptr<EncoderChild>> idleEncoders_;
    std::unique_ptr<Frame> pending_;  // times from the frames: written once its delay is known
    int64_t firstPts_ = 0, pendingStart_ = 0, pendingEnd_ = 0;
};
