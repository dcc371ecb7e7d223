// video_colour_test: a clip's colours through the tool and back, read by ffmpeg:
// flat patches made in YUV with a known matrix and range come out as the same YUV
// within 2 levels (the clip's own matrix and range used both ways; an untagged
// clip read as players read it, BT.709 for HD and BT.601 below), and the output
// names all four of primaries, transfer, matrix and range; HDR clips (HLG, PQ)
// come out SDR BT.709 with a note; --cover gives a clip the box's exact, even size;
// a clip's alpha is kept in PNG frames and FFV1.
#include "motion_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {
// The commonest value of plane rows [y0, y1) and columns [x0, x1) of a w x h
// 4:2:0 frame (plane 0 luma, 1 and 2 chroma at half size): the patch's value,
// whatever the few glitch markers in it.
int commonest(const std::string& yuv, int w, int h, int plane, int x0, int x1, int y0, int y1) {
    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h, div = plane ? 2 : 1;
    const size_t base = plane == 0 ? 0 : plane == 1 ? size_t(w) * h : size_t(w) * h + size_t(pw) * ph;
    std::map<int, int> counts;
    for (int y = y0 / div; y < y1 / div && y < ph; ++y)
        for (int x = x0 / div; x < x1 / div && x < pw; ++x) ++counts[static_cast<unsigned char>(yuv[base + size_t(y) * pw + x])];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

std::string firstFrameYuv(const std::string& path) {
    const ToolRun r = runProgram({SKEWBIT_FFMPEG, "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f",
                                  "rawvideo", "-pix_fmt", "yuv420p", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(VideoColour, FlatPatchesSurviveTheRoundTripAndOutputsAreFullyTagged) {
    struct Case {
        const char* name;
        int w, h;
        const char* matrix;  // what the patches are made with (ffmpeg's scale names)
        const char* range;
        bool tagged;
        const char* wantTags;  // ffprobe: color_range,color_space,color_transfer,color_primaries
    };
    const Case cases[] = {
        {"BT.709 tagged", 1280, 720, "bt709", "tv", true, "tv,bt709,bt709,bt709"},
        {"untagged HD", 1280, 720, "bt709", "tv", false, "tv,bt709,bt709,bt709"},
        {"untagged SD", 640, 480, "bt601", "tv", false, "tv,smpte170m,smpte170m,smpte170m"},
        {"BT.709 full range", 1280, 720, "bt709", "pc", true, "pc,bt709,bt709,bt709"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        const std::string half = std::to_string(c.w / 2) + "x" + std::to_string(c.h);
        // 75 % green and an orange, side by side, converted to YUV once, by ffmpeg.
        std::vector<std::string> args{"-f", "lavfi", "-i", "color=c=0x00BF00:s=" + half + ":r=25:d=0.4",
                                      "-f", "lavfi", "-i", "color=c=0xE67828:s=" + half + ":r=25:d=0.4",
                                      "-filter_complex",
                                      std::string("hstack,scale=out_color_matrix=") + c.matrix + ":out_range=" +
                                          c.range + ",format=yuv420p",
                                      "-c:v", "libx264", "-crf", "10"};
        if (c.tagged)
            args.insert(args.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
                                     "-color_range", c.range});
        args.push_back(dir / "in.mp4");
        ffmpeg(args);
        const ToolRun run =
            runTool({"--paint", "0", "--offset", "0", "--interval", "2000", "--crf", "10", dir / "in.mp4", dir / "out.mp4"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(probe(dir / "out.mp4", "v:0", "stream=color_range,color_space,color_transfer,color_primaries"),
                  std::vector<std::string>{c.wantTags});
        const std::string in = firstFrameYuv(dir / "in.mp4"), out = firstFrameYuv(dir / "out.mp4");
        ASSERT_EQ(in.size(), out.size());
        for (int patch = 0; patch < 2; ++patch)
            for (int plane = 0; plane < 3; ++plane) {
                const int x0 = patch * c.w / 2 + c.w / 8, x1 = x0 + c.w / 4, y0 = c.h / 4, y1 = 3 * c.h / 4;
                const int a = commonest(in, c.w, c.h, plane, x0, x1, y0, y1);
                const int b = commonest(out, c.w, c.h, plane, x0, x1, y0, y1);
                EXPECT_LE(std::abs(a - b), 2) << "patch " << patch << " plane " << plane << ": " << a << " -> " << b;
            }
    }
}

// HDR becomes SDR BT.709, said in a note: HDR reference white (HLG at 75 %, PQ at
// 203 nits) lands just below SDR white, and the output is tagged BT.709 throughout.
TEST(VideoColour, HdrClipsAreToneMappedToSdrWithANote) {
    struct Case {
        const char* name;
        const char* transfer;
        const char* x265transfer;
        int code;  // the grey's 10-bit limited-range luma
    };
    const Case cases[] = {{"HLG", "arib-std-b67", "arib-std-b67", 721}, {"PQ", "smpte2084", "smpte2084", 572}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string grey = "geq=lum=" + std::to_string(c.code) + ":cb=512:cr=512";
        ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=320x180:r=25:d=0.4", "-vf", "format=yuv420p10le," + grey,
                "-c:v", "libx265", "-x265-params",
                std::string("log-level=none:colorprim=bt2020:colormatrix=bt2020nc:transfer=") + c.x265transfer,
                "-color_primaries", "bt2020", "-color_trc", c.transfer, "-colorspace", "bt2020nc", "-color_range",
                "tv", dir / "hdr.mp4"});
        const ToolRun run = runTool({"--paint", "0", "--interval", "2000", dir / "hdr.mp4", dir / "sdr.mp4"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(std::string("note: HDR (") + c.name + ") tone-mapped to SDR BT.709"), std::string::npos)
            << run.err;
        EXPECT_EQ(probe(dir / "sdr.mp4", "v:0", "stream=pix_fmt,color_range,color_space,color_transfer,color_primaries"),
                  std::vector<std::string>{"yuv420p,tv,bt709,bt709,bt709"});
        const std::vector<std::vector<unsigned char>> frames = decodeFrames(dir / "sdr.mp4", 320, 180);
        ASSERT_FALSE(frames.empty());
        const unsigned char* middle = &frames[0][(90 * 320 + 160) * 3];
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_GE(middle[ch], 230) << ch;
            EXPECT_LE(middle[ch], 250) << ch;
        }
    }
}

TEST(VideoColour, CoverGivesAClipTheBoxExactly) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-t", "0.4", "-c:v", "libx264", "-pix_fmt", "yuv420p",
            dir / "wide.mp4"});
    const ToolRun run = runTool({"--cover", "65x97", dir / "wide.mp4", dir / "story.mp4"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(probe(dir / "story.mp4", "v:0", "stream=width,height"), std::vector<std::string>{"64,96"});
}
}  // namespace

namespace {
// An animated PNG with changing transparency: its alpha comes out unchanged in PNG
// frames and in FFV1 (which holds it), whatever the glitch did to the colours.
TEST(VideoColour, ClipsKeepTheirAlphaWhereTheOutputHoldsIt) {
    ScratchDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10", "-t", "0.3", "-vf",
            "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='(X*4+N*60)'", "-plays", "0", "-f", "apng",
            dir / "alpha.apng"});
    const auto alphaOf = [](const std::string& path) {
        const ToolRun r = runProgram({SKEWBIT_FFMPEG, "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo",
                                      "-pix_fmt", "rgba", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string a;
        for (size_t i = 3; i < r.out.size(); i += 4) a.push_back(r.out[i]);
        return a;
    };
    const ToolRun run = runTool({"--frames-dir", dir / "frames", dir / "alpha.apng", dir / "out.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string want = alphaOf(dir / "alpha.apng");
    ASSERT_EQ(want.size(), 3u * 64 * 48);
    EXPECT_EQ(alphaOf(dir / "out.mkv"), want);
    std::string frames;
    for (const std::string& name : listFolder(dir / "frames")) frames += alphaOf(dir / "frames" + "/" + name);
    EXPECT_EQ(frames, want);
    EXPECT_EQ(probe(dir / "out.mkv", "v:0", "stream=pix_fmt"), std::vector<std::string>{"bgra"});
}
}  // namespace
