// The clip decoder child's seal, through the tool's own clip client, which can
// pass skewbit-decode its self-test flag. Faults after the seal (a shared map of a
// descriptor too) stop the child with one reason; clips of every common codec
// still decode whole under it, with their frames and audio; nothing of the
// caller's descriptors or environment reaches the child.
#include "motion_test_util.h"
#include "proc_watch.h"
#include "ofImageLoader.h"
#include "ofSanitizer.h"
#include "video_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
// Decodes `path` through the child; the frames and audio packets it gave, or the reason it failed.
struct Decoded {
    int frames = 0, packets = 0;
    std::string reason;
};

Decoded decodeInChild(const std::string& path, const std::string& selfTest = {}) {
    Decoded d;
    std::unique_ptr<FrameSource> source = openIsolatedVideoSource(path, d.reason, selfTest);
    if (!source) return d;
    RgbFrameView frame;
    AudioPacket packet;
    for (;;) {
        const FrameSource::Item item = source->next(frame, packet, d.reason);
        if (item == FrameSource::Item::Frame) ++d.frames;
        else if (item == FrameSource::Item::Audio) ++d.packets;
        else break;
    }
    return d;
}
}  // namespace

// Decoding threads give the very frames one thread gives, and a lower output rate
// gets only the frames a slot of that rate shows (slot j at j / rate seconds shows the
// latest frame at or before it), each with the pixels and time it has in full.
TEST(ClipDecoderSeal, ThreadsDecodeTheSameFramesAndALowerRateSendsOnlyThoseItShows) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 10, 10);  // frames 0.0, 0.1, ... 0.9 s
    struct Got {
        std::vector<int64_t> pts;
        std::vector<std::vector<unsigned char>> pixels;
    };
    const auto decode = [&](int threads, Rational rate) {
        VideoSourceOptions options;
        options.threads = threads;
        options.keepRate = rate;
        Got g;
        std::string reason;
        std::unique_ptr<FrameSource> source = openIsolatedVideoSource(dir / "clip.mkv", reason, {}, options);
        EXPECT_TRUE(source) << reason;
        RgbFrameView frame;
        AudioPacket packet;
        while (source && source->next(frame, packet, reason) == FrameSource::Item::Frame) {
            g.pts.push_back(frame.timing.pts);
            g.pixels.emplace_back(frame.rgb, frame.rgb + size_t(frame.width) * frame.height * 3);
        }
        EXPECT_EQ(reason, "");
        return g;
    };
    const Got all = decode(1, {0, 1});
    ASSERT_EQ(all.pts.size(), 10u);
    const Got threaded = decode(4, {0, 1});
    EXPECT_EQ(threaded.pts, all.pts);
    EXPECT_TRUE(threaded.pixels == all.pixels);
    const struct {
        Rational rate;
        std::vector<size_t> kept;
    } cases[] = {{{5, 1}, {0, 2, 4, 6, 8}}, {{3, 1}, {0, 3, 6}}, {{1, 1}, {0}}, {{30, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.num) + " frames a second");
        for (int threads : {1, 4}) {
            const Got g = decode(threads, c.rate);
            ASSERT_EQ(g.pts.size(), c.kept.size());
            for (size_t i = 0; i < c.kept.size(); ++i) {
                EXPECT_EQ(g.pts[i], all.pts[c.kept[i]]);
                EXPECT_TRUE(g.pixels[i] == all.pixels[c.kept[i]]) << "frame " << c.kept[i];
            }
        }
    }
}

TEST(ClipDecoderSeal, FaultsAfterTheSealStopTheChildWithOneReason) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 5, 10);
    const std::string sealed = "the clip decoder was stopped: it tried a system call it may not make";
    std::vector<std::pair<std::string, std::string>> cases{
        {"open", sealed}, {"socket", sealed}, {"exec", sealed}, {"fork", sealed}, {"mmap", sealed}};
#ifndef SKEWBIT_ASAN  // (sanitizer builds set no memory limit)
    // 2 GiB and 160 bytes a pixel: 64x48 gives 2048 MiB.
    cases.push_back({"allocate", "the clip decoder was stopped: it ran out of its 2048 MiB memory limit"});
#endif
    for (const auto& [mode, told] : cases) {
        SCOPED_TRACE(mode);
        const Decoded d = decodeInChild(dir / "clip.mkv", mode);
        EXPECT_EQ(d.frames, 0);
        EXPECT_EQ(d.reason, told);
    }
}

TEST(ClipDecoderSeal, ClipsOfEveryCommonCodecDecodeWholeUnderTheSeal) {
    struct Case {
        const char* file;
        std::vector<std::string> encode;  // ffmpeg's output options
        bool audio;
    };
    const std::vector<Case> cases{
        {"h264_aac.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true},
        {"h264_10bit_444.mkv", {"-c:v", "libx264", "-pix_fmt", "yuv444p10le", "-an"}, false},
        {"hevc.mkv", {"-c:v", "libx265", "-x265-params", "log-level=none", "-an"}, false},
        {"vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-an"}, false},
        {"av1.mkv", {"-c:v", "libaom-av1", "-cpu-used", "8", "-an"}, false},
        {"mpeg4.avi", {"-c:v", "mpeg4", "-an"}, false},
        {"mjpeg.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-an"}, false},
        {"prores.mov", {"-c:v", "prores_ks", "-an"}, false},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-an"}, false},
        {"theora.ogg", {"-c:v", "libtheora", "-an"}, false},
        {"anim.gif", {"-an"}, false},
        {"anim.apng", {"-plays", "0", "-an"}, false},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100", "-t", "1.2"};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(dir / c.file);
        ffmpeg(args);
        const Decoded d = decodeInChild(dir / c.file);
        EXPECT_EQ(d.reason, "");
        EXPECT_EQ(d.frames, 12);
        EXPECT_EQ(d.packets > 0, c.audio);
    }
}

// fd 7 left open read-write on a file by the caller, and a marker in its
// environment: the child holds only the clip, its pipes, the frame slots and
// /dev/null, and the environment it was given.
TEST(ClipDecoderSeal, NothingOfTheCallersReachesTheChild) {
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 5, 10);
    CallersLeftovers leftovers(dir / "secret");
    ASSERT_TRUE(leftovers.ok());
    std::string reason;
    std::unique_ptr<FrameSource> source = openIsolatedVideoSource(dir / "clip.mkv", reason);
    leftovers.end();
    ASSERT_TRUE(source) << reason;

    // Waiting for its slots, with the clip open.
    const pid_t child = waitForChildNamed(getpid(), "skewbit-decode", 10);
    ASSERT_NE(child, 0);
    const Inherited in = inheritedBy(child);
    const std::string all = ::testing::PrintToString(in.fdTargets);
    EXPECT_EQ(in.fds.count(7), 0u) << all;
    for (const std::string& target : in.fdTargets) EXPECT_EQ(target.find("secret"), std::string::npos) << target;
    EXPECT_NE(all.find("clip.mkv"), std::string::npos) << all;
    EXPECT_NE(all.find("memfd:skewbit-frames"), std::string::npos) << all;
    const auto hasEntry = [&in](const char* text) {
        return std::any_of(in.env.begin(), in.env.end(), [text](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(hasEntry("OMP_NUM_THREADS=1"));  // the environment was read
    EXPECT_FALSE(hasEntry("SKEWBIT_TEST_MARKER"));
}

// A decoder without its clip module beside it (a copy of the program alone): a clip
// cannot start, with a reason that says what is missing; a picture still decodes,
// its mode never loading the module.
TEST(ClipDecoderSeal, WithoutItsModuleAClipCannotStartAndAPictureStillDecodes) {
    namespace fs = std::filesystem;
    ScratchDir dir;
    makePatternClip(dir / "clip.mkv", 64, 48, 5, 10);
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", dir / "still.jpg"});
    const fs::path alone = dir / "skewbit-decode";
    fs::copy_file(SKEWBIT_DECODE_EXE, alone);
    fs::permissions(alone, fs::perms::owner_all);
    ofSetDecoderHelper(alone);
    const Decoded d = decodeInChild(dir / "clip.mkv");
    ofLoadedPixels pixels;
    const ofLoadResult picture = ofLoadPicture(dir / "still.jpg", pixels);
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
    EXPECT_EQ(d.frames, 0);
    EXPECT_EQ(d.reason,
              "cannot start the clip decoder: skewbit-clip.so beside skewbit-decode, or a library either needs, is missing");
    EXPECT_TRUE(picture.ok()) << picture.text;
    EXPECT_EQ(pixels.width, 64);

    // The module found beside the program's resolved path, not beside the link it was started by.
    fs::remove(alone);
    fs::create_symlink(SKEWBIT_DECODE_EXE, alone);
    ofSetDecoderHelper(alone);
    const Decoded linked = decodeInChild(dir / "clip.mkv");
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
    EXPECT_EQ(linked.reason, "");
    EXPECT_EQ(linked.frames, 5);
}

int main(int argc, char** argv) {
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // a test program has no bundle beside it
    signal(SIGPIPE, SIG_IGN);  // as skewbit-render: a child that is gone shows as a failed write
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
