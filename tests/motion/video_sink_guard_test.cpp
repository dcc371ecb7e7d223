// The video sink reads each glitched frame and nothing after it: the frame is laid
// right before a page that may not be touched, so a read past its end (swscale's
// vector loops read ahead of a row) would crash the test, for H.264 and VP9 at
// sizes where the last row ends on the page boundary.
#include "motion_test_util.h"
#include "video_module.h"
#include "video_sink.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {
// w*h*3 bytes ending exactly at an inaccessible page.
struct GuardedFrame {
    unsigned char* base = nullptr;
    size_t mapped = 0;
    unsigned char* rgb = nullptr;
    GuardedFrame(int w, int h) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = static_cast<size_t>(w) * h * 3;
        const size_t pages = (bytes + page - 1) / page;
        mapped = (pages + 1) * page;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base = static_cast<unsigned char*>(p);
        mprotect(base + pages * page, page, PROT_NONE);
        rgb = base + pages * page - bytes;
        for (size_t i = 0; i < bytes; ++i) rgb[i] = static_cast<unsigned char>(i * 7);
    }
    ~GuardedFrame() {
        if (base) munmap(base, mapped);
    }
};
}  // namespace

TEST(VideoSink, ReadsNothingPastTheFrame) {
    ScratchDir dir;
    const struct {
        const char* name;
        VideoFormat format;
        int w, h;
    } cases[] = {{"a.mp4", VideoFormat::Mp4, 64, 48}, {"b.mp4", VideoFormat::Mp4, 33, 17},
                 {"c.mp4", VideoFormat::Mp4, 2, 2},   {"d.webm", VideoFormat::Webm, 50, 30},
                 {"e.webm", VideoFormat::Webm, 7, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedFrame frame(c.w, c.h);
        ASSERT_NE(frame.rgb, nullptr);
        SinkSettings settings;
        settings.format = c.format;
        settings.preset = "ultrafast";
        VideoSink sink(dir / c.name, false, settings, outputVideoFile());
        ClipInfo info;
        info.width = c.w;
        info.height = c.h;
        std::string note, reason;
        ASSERT_TRUE(sink.open(info, AudioTrack{}, note, reason)) << reason;
        for (int i = 0; i < 3; ++i) {
            const RgbFrameView view{frame.rgb, c.w, c.h, constantRateTiming(i, Rational{25, 1})};
            std::unique_ptr<EncodedFrame> converted = sink.encode(view, reason);
            ASSERT_NE(converted, nullptr) << reason;
            ASSERT_TRUE(sink.add(std::move(converted), reason)) << reason;
        }
        ASSERT_TRUE(sink.commit(reason)) << reason;
        EXPECT_EQ(probe(dir / c.name, "v:0", "frame=pts").size(), 3u);
    }
}
