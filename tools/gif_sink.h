// gif_sink: an animated GIF, looping for ever, with FreeImage's multipage writer.
// Frames are reduced to 256 colours each (in encode(), so on any thread) and kept
// in memory, LZW-compressed, until commit() writes the GIF through an OutputFile:
// no cache or spool file is ever on disk. GIF counts delays in hundredths of a
// second, so each delay is rounded to the nearest 10 ms.
#pragma once
#include "frame_sink.h"
#include "output_file.h"

#include <cstdint>
#include <string>

class GifSink : public FrameSink {
public:
    // `frameCount` (0 when unknown) lets sizeProblem() see a GIF that cannot fit.
    // Frames without a duration of their own are shown `delayMs`.
    GifSink(std::string path, bool force, int delayMs, int64_t frameCount);
    ~GifSink() override;
    GifSink(const GifSink&) = delete;
    GifSink& operator=(const GifSink&) = delete;

    bool open(std::string& reason) override;
    // FreeImage keeps a GIF's pages with 32-bit sizes: about 4 GiB in all.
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
    int64_t frameCount_;
    OutputFile file_;
    void* multi_ = nullptr;  // FIMULTIBITMAP*
};
