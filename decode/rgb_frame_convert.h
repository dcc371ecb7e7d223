// rgb_frame_convert: one decoded libav frame to packed RGB24, scaled to the clip's
// coded size and turned upright by an orientation. swscale writes whole SIMD
// blocks, past the end of a row and of the last one, so it writes into a frame of
// libav's own aligned, padded layout and rows are copied out from there: nothing
// writes past the packed buffer the caller gives.
#pragma once
#include <string>

struct AVFrame;
struct SwsContext;

class RgbFrameConverter {
public:
    RgbFrameConverter() = default;
    RgbFrameConverter(const RgbFrameConverter&) = delete;
    RgbFrameConverter& operator=(const RgbFrameConverter&) = delete;
    ~RgbFrameConverter();

    // Converts `frame` (of any size) to `width` x `height` RGB, turned by
    // `orientation` (1-8, as EXIF's), into `dst`: exactly width * height * 3 bytes,
    // rows of the turned picture packed (height x width when the sides swap).
    // False with a reason when the frame's pixel format cannot be converted.
    bool convert(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst,
                 std::string& reason);

private:
    SwsContext* sws_ = nullptr;
    SwsContext* lastSws_ = nullptr;  // the context colorKey_ was set on
    int colorKey_ = 0;
    AVFrame* rgb_ = nullptr;  // swscale's output, padded as libav pads frames
};
