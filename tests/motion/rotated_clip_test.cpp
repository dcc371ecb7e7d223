// Phone-like clips whose display matrix turns them (rotate 90, 180, 270 on a
// lossless MOV): through the decoder client the frames are ffmpeg's autorotated
// frames byte for byte, with the turned size; asked for the stored orientation,
// ffmpeg's frames without autorotation. Through the tool the output is upright
// and carries no rotation. The matrix reading agrees with ffmpeg's autorotate
// (as of FFmpeg 6.1, which also follows mirrorings) for every right angle.
// This test program is its own decoder child, as skewbit-render is.
#include "motion_test_util.h"
#include "ofImageLoader.h"
#include "orientation.h"
#include "video_child.h"

extern "C" {
#include <libavutil/display.h>
}

#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

namespace {
// A clip turned by `rotate` degrees in its metadata: 48x32 frames of a moving
// pattern, PNG in MOV (RGB kept whole), the matrix written by a stream copy.
std::string makeRotatedClip(ScratchDir& dir, int rotate) {
    const std::string plain = dir / "plain.mov", turned = dir / ("rot" + std::to_string(rotate) + ".mov");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=48x32:rate=10", "-frames:v", "5", "-c:v", "png", "-pix_fmt",
            "rgb24", plain});
    ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v", "rotate=" + std::to_string(rotate), turned});
    return turned;
}

std::vector<std::vector<unsigned char>> ffmpegFrames(const std::string& path, bool autorotate) {
    std::vector<std::string> argv{SKEWBIT_FFMPEG, "-nostdin", "-v", "error"};
    if (!autorotate) argv.push_back("-noautorotate");
    argv.insert(argv.end(), {"-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const ToolRun run = runProgram(argv);
    EXPECT_EQ(run.status, 0) << run.err;
    const size_t size = 48 * 32 * 3;
    std::vector<std::vector<unsigned char>> frames;
    for (size_t at = 0; at + size <= run.out.size(); at += size)
        frames.emplace_back(run.out.begin() + at, run.out.begin() + at + size);
    return frames;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::vector<unsigned char>> frames;
    std::string reason;
};

Decoded decodeInChild(const std::string& path, bool storedOrientation) {
    Decoded d;
    VideoSourceOptions options;
    options.storedOrientation = storedOrientation;
    std::unique_ptr<FrameSource> source = openIsolatedVideoSource(path, d.reason, {}, options);
    if (!source) return d;
    d.width = source->info().width;
    d.height = source->info().height;
    RgbFrameView frame;
    AudioPacket packet;
    for (FrameSource::Item item; (item = source->next(frame, packet, d.reason)) != FrameSource::Item::End;) {
        if (item == FrameSource::Item::Error) break;
        if (item == FrameSource::Item::Frame)
            d.frames.emplace_back(frame.rgb, frame.rgb + size_t(frame.width) * frame.height * 3);
    }
    return d;
}
}  // namespace

TEST(RotatedClip, DecoderClientGivesUprightFramesOrTheStoredOnesWhenAsked) {
    for (const int rotate : {90, 180, 270}) {
        SCOPED_TRACE("rotate " + std::to_string(rotate));
        ScratchDir dir;
        const std::string clip = makeRotatedClip(dir, rotate);
        const bool sideways = rotate != 180;

        const Decoded upright = decodeInChild(clip, false);
        ASSERT_EQ(upright.reason, "");
        EXPECT_EQ(upright.width, sideways ? 32 : 48);
        EXPECT_EQ(upright.height, sideways ? 48 : 32);
        const auto autorotated = ffmpegFrames(clip, true);
        ASSERT_EQ(autorotated.size(), 5u);
        ASSERT_EQ(upright.frames.size(), 5u);
        for (size_t f = 0; f < 5; ++f) EXPECT_EQ(upright.frames[f], autorotated[f]) << "frame " << f;

        const Decoded stored = decodeInChild(clip, true);
        ASSERT_EQ(stored.reason, "");
        EXPECT_EQ(stored.width, 48);
        EXPECT_EQ(stored.height, 32);
        const auto asCoded = ffmpegFrames(clip, false);
        ASSERT_EQ(stored.frames.size(), 5u);
        for (size_t f = 0; f < 5; ++f) EXPECT_EQ(stored.frames[f], asCoded[f]) << "frame " << f;
        EXPECT_NE(stored.frames[0], autorotated[0]);
    }
}

TEST(RotatedClip, ToolOutputIsUprightTheRuleOverItAndCarriesNoRotation) {
    for (const int rotate : {90, 270}) {
        SCOPED_TRACE("rotate " + std::to_string(rotate));
        ScratchDir dir;
        const std::string clip = makeRotatedClip(dir, rotate);
        ASSERT_EQ(probe(clip, "v:0", "stream_side_data=rotation").size(), 1u);  // the input has one
        for (const char* out : {"out.mkv", "out.mp4"}) {
            const ToolRun run = runTool({"--paint", "3000", "--offset", "7", clip, dir / out});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(probe(dir / out, "v:0", "stream=width,height"), std::vector<std::string>{"32,48"});
            EXPECT_EQ(probe(dir / out, "v:0", "stream_side_data=rotation"), std::vector<std::string>{}) << out;
        }
        // The lossless output, frame for frame: the rule over ffmpeg's upright frames.
        const auto source = ffmpegFrames(clip, true);
        const auto got = decodeFrames(dir / "out.mkv", 32, 48);
        ASSERT_EQ(got.size(), source.size());
        WindowModel model(32, 48, ModelParams{7, 8, 3000});
        for (size_t f = 0; f < got.size(); ++f) EXPECT_EQ(got[f], model.frame(source[f])) << "frame " << f;
    }
}

TEST(RotatedClip, DisplayMatrixReadsAsFfmpegAutorotatesIt) {
    struct Case {
        double angle;  // av_display_rotation_set's
        bool hflip, vflip;
        int orientation;  // the EXIF value of the filters ffmpeg inserts
    };
    const std::vector<Case> cases{
        {0, false, false, 1},  {0, true, false, 2},   // hflip
        {180, false, false, 3},                        // hflip, vflip
        {0, false, true, 4},   {180, true, false, 4},  // vflip
        {90, true, false, 5},  {270, false, true, 5},  // transpose=cclock_flip
        {90, false, false, 6}, {-270, false, false, 6},  // transpose=clock
        {90, false, true, 7},  {270, true, false, 7},  // transpose=clock_flip
        {270, false, false, 8}, {-90, false, false, 8},  // transpose=cclock
        {45, false, false, 1},  // a turn that is not a right angle is left as stored
    };
    for (const Case& c : cases) {
        int32_t m[9];
        av_display_rotation_set(m, c.angle);
        av_display_matrix_flip(m, c.hflip, c.vflip);
        EXPECT_EQ(ofDisplayMatrixOrientation(m), c.orientation)
            << "angle " << c.angle << (c.hflip ? " hflip" : "") << (c.vflip ? " vflip" : "");
    }
}

int main(int argc, char** argv) {
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // a test program has no bundle beside it
    signal(SIGPIPE, SIG_IGN);  // as skewbit-render: a child that is gone shows as a failed write
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
