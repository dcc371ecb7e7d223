// Clips of frames narrower than swscale's blocks: every one of 2x2, 4x2, 8x8 and
// 14x14, FFV1 and H.264, from RGB and yuv420p pictures, goes through the tool
// whole; from RGB (converted without loss) the output is the glitch rule over
// ffmpeg's own decode, frame for frame. The conversion, given a packed buffer
// that ends at an unmapped page, writes nothing past it, in every pixel format
// and orientation, and small RGB frames come out unshifted.
#include "motion_test_util.h"
#include "rgb_frame_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace {
// A buffer of `size` bytes whose last byte sits just before a page no one may touch.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (size + page - 1) / page * page + page;
        void* map = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<unsigned char*>(map);
        EXPECT_EQ(mprotect(base_ + span_ - page, page, PROT_NONE), 0);
    }
    ~GuardedBuffer() { munmap(base_, span_); }
    unsigned char* data() { return base_ + span_ - sysconf(_SC_PAGESIZE) - size_; }

private:
    size_t size_, span_;
    unsigned char* base_ = nullptr;
};

// Pixel (x, y)'s colour in the RGB test frames.
unsigned char value(int x, int y, int c) { return static_cast<unsigned char>(37 * x + 71 * y + 101 * c + 3); }
}  // namespace

TEST(SmallFrames, EveryTinyClipDecodesWholeAndFromRgbEqualsTheRule) {
    struct Codec {
        const char* name;
        const char* file;
        std::vector<std::string> rgb, yuv;  // ffmpeg's output options
    };
    const std::vector<Codec> codecs{
        {"ffv1", "clip.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}},
        {"h264", "clip.mp4", {"-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "bgr0"},
         {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
    };
    const int kFrames = 6;
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{2, 2}, {4, 2}, {8, 8}, {14, 14}})
        for (const Codec& codec : codecs)
            for (const bool rgb : {true, false}) {
                const std::string size = std::to_string(w) + "x" + std::to_string(h);
                SCOPED_TRACE(size + " " + codec.name + (rgb ? " from RGB" : " from yuv420p"));
                ScratchDir dir;
                const std::string clip = dir / codec.file, out = dir / "out.mkv";
                std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=16x16:rate=10", "-frames:v",
                                              std::to_string(kFrames), "-vf", "scale=" + size};
                const auto& encode = rgb ? codec.rgb : codec.yuv;
                args.insert(args.end(), encode.begin(), encode.end());
                args.push_back(clip);
                ffmpeg(args);
                const ToolRun run = runTool({"--paint", "0", "--offset", "1", "--interval", "3", clip, out});
                ASSERT_EQ(run.status, 0) << run.err;
                const auto got = decodeFrames(out, w, h);
                ASSERT_EQ(got.size(), size_t(kFrames));
                if (!rgb) continue;  // (the YUV conversion's rounding is swscale's, not the rule's)
                const auto source = decodeFrames(clip, w, h);
                ASSERT_EQ(source.size(), size_t(kFrames));
                WindowModel model(w, h, ModelParams{1, 3, 0});
                for (int f = 0; f < kFrames; ++f) ASSERT_EQ(got[f], model.frame(source[f])) << "frame " << f;
            }
}

TEST(SmallFrames, ConversionWritesNothingPastItsBufferAndKeepsRowsInPlace) {
    av_log_set_level(AV_LOG_QUIET);  // (swscale's notes on the JPEG-range formats)
    const std::vector<AVPixelFormat> formats{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12,
                                             AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BGR0,
                                             AV_PIX_FMT_RGB24, AV_PIX_FMT_GBRP, AV_PIX_FMT_RGBA, AV_PIX_FMT_PAL8};
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {4, 2}, {8, 8}, {14, 14}, {15, 3},
                                                              {33, 17}})
        for (const AVPixelFormat fmt : formats)
            for (int orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + av_get_pix_fmt_name(fmt) +
                             " orientation " + std::to_string(orientation));
                AVFrame* frame = av_frame_alloc();
                frame->format = fmt;
                frame->width = w;
                frame->height = h;
                ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
                const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
                for (int p = 0; p < 4 && frame->data[p]; ++p) {
                    if (p == 1 && (desc->flags & AV_PIX_FMT_FLAG_PAL)) {  // the palette
                        for (int i = 0; i < 1024; ++i) frame->data[1][i] = static_cast<uint8_t>(i * 29);
                        continue;
                    }
                    const int rows = p == 1 || p == 2 ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
                    for (int y = 0; y < rows; ++y)
                        for (int i = 0; i < frame->linesize[p]; ++i)
                            frame->data[p][y * frame->linesize[p] + i] = static_cast<uint8_t>(i * 13 + y * 7 + p);
                }
                // The lossless ones carry the known colours, to see where each row lands.
                const bool known = fmt == AV_PIX_FMT_BGR0 || fmt == AV_PIX_FMT_RGB24 || fmt == AV_PIX_FMT_GBRP;
                for (int y = 0; known && y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const unsigned char r = value(x, y, 0), g = value(x, y, 1), b = value(x, y, 2);
                        if (fmt == AV_PIX_FMT_GBRP) {
                            frame->data[0][y * frame->linesize[0] + x] = g;
                            frame->data[1][y * frame->linesize[1] + x] = b;
                            frame->data[2][y * frame->linesize[2] + x] = r;
                        } else {
                            uint8_t* px = frame->data[0] + y * frame->linesize[0] + x * (fmt == AV_PIX_FMT_RGB24 ? 3 : 4);
                            px[0] = fmt == AV_PIX_FMT_BGR0 ? b : r;
                            px[1] = g;
                            px[2] = fmt == AV_PIX_FMT_BGR0 ? r : b;
                        }
                    }
                const size_t bytes = size_t(w) * h * 3;
                GuardedBuffer out(bytes);
                RgbFrameConverter converter;
                std::string reason;
                ASSERT_TRUE(converter.convert(frame, w, h, orientation, out.data(), reason)) << reason;
                av_frame_free(&frame);
                if (!known || orientation != 1) continue;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(out.data()[(size_t(y) * w + x) * 3 + c], value(x, y, c))
                                << "pixel (" << x << ", " << y << ") channel " << c;
            }
}
