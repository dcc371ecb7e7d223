// frame_scaler_test: the size rules of --width, --height and --fit as a table, and
// the scaler itself on small frames: flat colours stay exact, halves keep their
// place and channel order, tiny frames (where vector code would run past a row)
// scale cleanly, and ScalingSource hands on scaled frames with their times, also
// when the input's frame size changes midway.
#include "frame_scaler.h"
#include "ofImageLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// The scaler's module lies beside the decoder program, found from its path here (a
// test program has no bundle beside it); set once the program's globals exist.
class DecoderBeside : public testing::Environment {
    void SetUp() override { ofSetDecoderHelper(SKEWBIT_DECODE_EXE); }
};
testing::Environment* const kDecoderBeside = testing::AddGlobalTestEnvironment(new DecoderBeside);
struct SizeCase {
    int w, h;
    SizeRule rule;
    bool even;
    int wantW, wantH;
};

TEST(FrameScaler, SizeRules) {
    const SizeCase cases[] = {
        {4032, 3024, {}, false, 4032, 3024},                // no rule: the input's size
        {4032, 3024, {480, 0, 0, 0}, false, 480, 360},      // width, height follows
        {451, 300, {100, 0, 0, 0}, false, 100, 67},         // 66.52 rounds to 67
        {451, 300, {0, 100, 0, 0}, false, 150, 100},        // 150.33 rounds to 150
        {640, 480, {100, 33, 0, 0}, false, 100, 33},        // both: that size exactly
        {1920, 1080, {0, 0, 500, 500}, false, 500, 281},    // wide into a square box
        {1080, 1920, {0, 0, 500, 500}, false, 281, 500},    // tall into a square box
        {100, 50, {0, 0, 400, 400}, false, 100, 50},        // fit never grows a picture inside the box
        {100, 50, {0, 0, 400, 400, true}, false, 400, 200}, // unless asked to
        {101, 51, {0, 0, 400, 400}, true, 101, 51},         // H.264: odd sides stay, the sink pads them
        {900, 1200, {0, 0, 0, 0, false, 1080, 1350}, false, 1080, 1350},  // cover: that size exactly
        {600, 800, {0, 0, 0, 0, false, 1080, 1920}, true, 1080, 1920},    // growing to cover
        {1920, 1080, {0, 0, 0, 0, false, 1081, 1351}, true, 1080, 1350},  // H.264: odd box sides lose a pixel
        {1000, 1, {10, 0, 0, 0}, false, 10, 1},             // never below 1
        {1920, 1080, {0, 0, 500, 500}, true, 500, 282},     // H.264: 281.25 to the nearest even
        {451, 300, {101, 0, 0, 0}, true, 101, 68},          // 67.18 to 68; the given odd side stays
        {1000, 501, {0, 0, 1000, 501}, true, 1000, 500},    // 501 -> 502 would leave the box: 500
        {1000, 1, {10, 0, 0, 0}, true, 10, 2},              // never below 2
        {1920, 1080, {0, 0, 501, 281}, true, 498, 280},     // odd box sides lose a pixel
    };
    for (const SizeCase& c : cases) {
        int w = 0, h = 0;
        std::string reason;
        ASSERT_TRUE(scaledSize(c.w, c.h, c.rule, c.even, 16384, w, h, reason)) << reason;
        EXPECT_EQ(w, c.wantW) << c.w << "x" << c.h << " even " << c.even;
        EXPECT_EQ(h, c.wantH) << c.w << "x" << c.h << " even " << c.even;
    }
    int w = 0, h = 0;
    std::string reason;
    EXPECT_FALSE(scaledSize(100, 1, SizeRule{0, 100, 0, 0}, false, 5000, w, h, reason));
    EXPECT_NE(reason.find("10000 x 100"), std::string::npos) << reason;
}

// --cover scales by the larger ratio and cuts the middle: the overhang split evenly.
TEST(FrameScaler, CoverPlansScaleThenCutTheMiddle) {
    struct Case {
        int w, h, boxW, boxH;
        ScalePlan want;
    };
    const Case cases[] = {
        {900, 1200, 1080, 1350, {1080, 1440, 0, 45, 1080, 1350}},  // 3:4 into 4:5: 90 rows cut
        {1920, 1080, 1080, 1920, {3413, 1920, 1166, 0, 1080, 1920}},  // landscape into a story
        {1080, 1350, 1080, 1350, {1080, 1350, 0, 0, 1080, 1350}},  // already that size
    };
    for (const Case& c : cases) {
        ScalePlan plan;
        std::string reason;
        SizeRule rule;
        rule.coverWidth = c.boxW;
        rule.coverHeight = c.boxH;
        ASSERT_TRUE(scalePlan(c.w, c.h, rule, false, 65500, plan, reason)) << reason;
        EXPECT_EQ(plan.scaledW, c.want.scaledW) << c.w << "x" << c.h;
        EXPECT_EQ(plan.scaledH, c.want.scaledH) << c.w << "x" << c.h;
        EXPECT_EQ(plan.cropX, c.want.cropX) << c.w << "x" << c.h;
        EXPECT_EQ(plan.cropY, c.want.cropY) << c.w << "x" << c.h;
        EXPECT_EQ(plan.outW, c.boxW);
        EXPECT_EQ(plan.outH, c.boxH);
    }
}

TEST(FrameScaler, FitBoxText) {
    int w = 0, h = 0;
    EXPECT_TRUE(parseFitBox("1080x1920", 16384, w, h));
    EXPECT_EQ(w, 1080);
    EXPECT_EQ(h, 1920);
    for (const char* bad : {"", "x", "100", "100x", "x100", "0x10", "10x0", "-5x10", "10x10x10", "1e3x10",
                            "20000x10", "10 x10"})
        EXPECT_FALSE(parseFitBox(bad, 16384, w, h)) << bad;
}

std::vector<unsigned char> flat(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> v(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < v.size(); i += 3) {
        v[i] = r;
        v[i + 1] = g;
        v[i + 2] = b;
    }
    return v;
}

TEST(FrameScaler, FlatColoursStayExact) {
    // Sizes down (up to 20 times: beyond, libswscale's filter taps can lose 1), up, to
    // and from one pixel, and rows shorter than any vector register.
    const int sizes[][4] = {{64, 48, 16, 12}, {16, 12, 64, 48}, {1, 1, 7, 5}, {7, 5, 1, 1}, {3, 2, 1, 1},
                            {1, 300, 1, 15}, {300, 1, 15, 1}, {2, 2, 3, 3}, {4032, 8, 480, 1}};
    for (const auto& s : sizes) {
        const std::vector<unsigned char> in = flat(s[0], s[1], 200, 30, 77);
        std::vector<unsigned char> out;
        std::string reason;
        ASSERT_TRUE(scaleRgb(in.data(), s[0], s[1], s[2], s[3], out, reason)) << reason;
        EXPECT_EQ(out, flat(s[2], s[3], 200, 30, 77)) << s[0] << "x" << s[1] << " to " << s[2] << "x" << s[3];
    }
}

TEST(FrameScaler, HalvesKeepTheirPlaceAndChannels) {
    // Left half red, right half blue; top rows grey, to see rows are not swapped
    // (samples far enough from the edges for the filter's ringing to have died).
    const int w = 64, h = 64;
    std::vector<unsigned char> in = flat(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &in[(static_cast<size_t>(y) * w + x) * 3];
            if (y < 16) p[0] = p[1] = p[2] = 128;
            else if (x < w / 2) p[0] = 255;
            else p[2] = 255;
        }
    std::vector<unsigned char> out;
    std::string reason;
    ASSERT_TRUE(scaleRgb(in.data(), w, h, 16, 16, out, reason)) << reason;
    auto at = [&](int x, int y) { return &out[(static_cast<size_t>(y) * 16 + x) * 3]; };
    EXPECT_EQ(at(0, 0)[0], 128);
    EXPECT_EQ(at(15, 0)[2], 128);
    EXPECT_EQ(at(1, 12)[0], 255);
    EXPECT_EQ(at(1, 12)[2], 0);
    EXPECT_EQ(at(14, 12)[2], 255);
    EXPECT_EQ(at(14, 12)[0], 0);
}

TEST(FrameScaler, FineDetailAveragesOutOnDownscaling) {
    // One-pixel black and white stripes, scaled by 8: a good filter gives flat grey
    // away from the left and right edges, which libswscale extends by repetition (a
    // point sampler would give black or white).
    const int w = 256, h = 64;
    std::vector<unsigned char> in(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < in.size(); ++i) in[i] = ((i / 3) % 2) ? 255 : 0;
    std::vector<unsigned char> out;
    std::string reason;
    ASSERT_TRUE(scaleRgb(in.data(), w, h, 32, 8, out, reason)) << reason;
    for (int y = 0; y < 8; ++y)
        for (int x = 2; x < 30; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[(static_cast<size_t>(y) * 32 + x) * 3 + c], 128, 2) << x << "," << y;
}

// Frames of a given list of sizes, each a flat colour, then the end.
class SizesSource : public FrameSource {
public:
    explicit SizesSource(std::vector<std::pair<int, int>> sizes) : sizes_(std::move(sizes)) {
        info_.width = sizes_[0].first;
        info_.height = sizes_[0].second;
        info_.timeBase = Rational{1, 15};
    }
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket&, std::string&) override {
        if (at_ == sizes_.size()) return Item::End;
        const auto [w, h] = sizes_[at_];
        rgb_ = flat(w, h, 10, 20, static_cast<unsigned char>(30 + at_));
        frame = RgbFrameView{rgb_.data(), w, h, FrameTiming{}};
        frame.timing.index = frame.timing.pts = static_cast<int64_t>(at_);
        frame.timing.timeBase = info_.timeBase;
        ++at_;
        return Item::Frame;
    }

private:
    std::vector<std::pair<int, int>> sizes_;
    size_t at_ = 0;
    ClipInfo info_;
    AudioTrack audio_;
    std::vector<unsigned char> rgb_;
};

TEST(FrameScaler, ScalingSourceScalesEveryFrameAndKeepsTimes) {
    ScalingSource source(std::make_unique<SizesSource>(std::vector<std::pair<int, int>>{{40, 30}, {40, 30}, {7, 3}, {8, 6}}),
                         8, 6);
    EXPECT_EQ(source.info().width, 8);
    EXPECT_EQ(source.info().height, 6);
    EXPECT_EQ(source.info().timeBase.den, 15);
    RgbFrameView frame;
    AudioPacket packet;
    std::string reason;
    for (int64_t i = 0; i < 4; ++i) {
        ASSERT_EQ(source.next(frame, packet, reason), FrameSource::Item::Frame) << reason;
        ASSERT_EQ(frame.width, 8);
        ASSERT_EQ(frame.height, 6);
        EXPECT_EQ(frame.timing.pts, i);
        EXPECT_EQ(frame.timing.timeBase.den, 15);
        EXPECT_EQ(std::vector<unsigned char>(frame.rgb, frame.rgb + 8 * 6 * 3),
                  flat(8, 6, 10, 20, static_cast<unsigned char>(30 + i)))
            << i;
    }
    EXPECT_EQ(source.next(frame, packet, reason), FrameSource::Item::End);
}
}  // namespace
