// gif_sink: an animated GIF that loops for ever, written as it goes: each frame is
// reduced to 256 colours and LZW-compressed by FreeImage in encode() (any thread),
// appended in order by add(), and commit() ends the GIF and puts it in place. Only
// frames in flight are in memory; the bytes are those FreeImage's multipage writer
// makes of the same frames. Delays are rounded to hundredths of a second.
#pragma once
#include "frame_sink.h"
#include "output_file.h"

#include <cstdint>
#include <string>
#include <vector>

class GifSink : public FrameSink {
public:
    // Frames without a duration of their own are shown `delayMs`.
    GifSink(std::string path, bool force, int delayMs);

    bool open(std::string& reason) override;
    // GIF sides are 16-bit.
    std::string sizeProblem(int w, int h) const override;
    std::unique_ptr<EncodedFrame> encode(const RgbFrameView& frame, std::string& reason) override;
    bool add(std::unique_ptr<EncodedFrame> frame, std::string& reason) override;
    bool commit(std::string& reason) override;

    // Milliseconds as the GIF will store them: the nearest multiple of 10.
    static int roundedDelayMs(int64_t ms);

private:
    std::string path_;
    bool force_;
    int delayMs_;
    OutputFile file_;
    int64_t frames_ = 0;
    int width_ = 0, height_ = 0;
};
