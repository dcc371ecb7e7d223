// gif_sink: an animated GIF that loops for ever, written as it goes. Each frame is
// reduced to 256 colours and LZW-compressed by FreeImage's GIF writer in encode()
// (so on any thread); add() appends it, in order, to the output's temporary file;
// commit() ends the GIF and puts it in place. Only the frames in flight are ever in
// memory, nothing but the output's own temporary file is on disk, and the file has
// the layout FreeImage's multipage writer gives the same frames. GIF counts delays
// in hundredths of a second, so each delay is rounded to the nearest 10 ms.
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
