// rgb_frame_convert: one decoded libav frame to packed RGB24, scaled to the clip's
// coded size and turned upright by an orientation. swscale writes whole SIMD
// blocks, past the end of a row and of the last one, so it writes into a frame of
// libav's own aligned, padded layout and rows are copied out from there: nothing
// writes past the packed buffer the caller gives.
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>
#include <vector>

struct AVFrame;
struct SwsContext;
class HdrToSdr;

class RgbFrameConverter {
public:
    RgbFrameConverter();
    RgbFrameConverter(const RgbFrameConverter&) = delete;
    RgbFrameConverter& operator=(const RgbFrameConverter&) = delete;
    ~RgbFrameConverter();  // (out of line: HdrToSdr is complete there)

    // Converts `frame` (of any size) to `width` x `height` RGB, turned by
    // `orientation` (1-8, as EXIF's), into `dst`: exactly width * height * 3 bytes,
    // rows of the turned picture packed (height x width when the sides swap).
    // False with a reason when the frame's pixel format cannot be converted.
    // YUV is read with the frame's own matrix and range, or `clip`'s where the frame
    // has none; PQ and HLG frames are made SDR BT.709 (hdr_tonemap).
    // With `alpha` (width * height bytes), the frame's alpha goes there too, turned alike.
    bool convert(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst,
                 std::string& reason, unsigned char* alpha = nullptr);
    // The clip's colours (every field known: guessed where untagged).
    void setClipColour(const VideoColour& clip) { clip_ = clip; }

private:
    bool copyOut(int width, int height, int orientation, unsigned char* dst);
    bool toRgba(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst, unsigned char* alpha,
                std::string& reason);
    std::vector<unsigned char> turned_;  // an RGBA frame turned, before it is split
    bool toSdr(const AVFrame* frame, int width, int height, int transfer, int primaries, std::string& reason);
    VideoColour clip_;
    std::unique_ptr<HdrToSdr> hdr_;
    int hdrKey_ = 0;
    AVFrame* deep_ = nullptr;  // 16-bit RGB of an HDR frame, before it is made SDR
    SwsContext* sws_ = nullptr;
    SwsContext* lastSws_ = nullptr;  // the context colorKey_ was set on
    int colorKey_ = 0;
    AVFrame* rgb_ = nullptr;  // swscale's output, padded as libav pads frames
};
