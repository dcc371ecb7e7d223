// skewbit-render on the formats phones and the web bring: HEIC, AVIF and JPEG XL
// render as their reference decoders' pictures would; an animated WebP is a clip
// of all its frames with their times, and a still of its first; a GIF's still is
// its logical screen, as its first frame in a clip; lying JPEG and GIF headers are
// refused in one line; and a folder of mixed files renders every picture, names
// each failure and what it left out.
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

Rgb render(const std::vector<std::string>& options, const std::string& in, const std::string& out) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"--force", "--quiet", in, out});
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return readRgb(out);
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::vector<std::string> kKeys{"--paint", "3000", "--keys", "right z up"};

// Each format renders as the reference decoder's picture, saved as PNG, renders.
TEST(RenderFormats, PhonePicturesRenderAsTheirReferenceDecodersShowThem) {
    ScratchDir dir;
    writePatternPng(dir / "src.png", 96, 72, 3);
    // Lossy pictures: libavif's own YUV to RGB rounds differently from libheif's.
    const struct {
        const char* name;
        std::string encode, decode;
        int tolerance;
    } cases[] = {
        {"photo.heic", "heif-enc -q 70 {src} -o {f}", "heif-convert {f} {ref}", 0},
        {"photo.avif", "avifenc -s 10 {src} {f}", "avifdec {f} {ref}", 2},
        {"photo.jxl", "cjxl -d 1 {src} {f}", "djxl {f} {ref}", 0},
    };
    const auto fill = [&](std::string c, const std::string& f) {
        for (const auto& [k, v] : {std::pair<std::string, std::string>{"{src}", quoted(dir / "src.png")},
                                   {"{f}", quoted(f)}, {"{ref}", quoted(f + ".ref.png")}})
            if (c.find(k) != std::string::npos) c.replace(c.find(k), k.size(), v);
        return c;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir / c.name;
        ASSERT_TRUE(run(fill(c.encode, f)));
        ASSERT_TRUE(run(fill(c.decode, f)));
        const Rgb got = render(kKeys, f, dir / "got.png");
        EXPECT_EQ(got.width, 96);
        const Rgb want = render(kKeys, f + ".ref.png", dir / "want.png");
        ASSERT_EQ(got.bytes.size(), want.bytes.size());
        int worst = 0;
        for (size_t i = 0; i < got.bytes.size(); ++i) worst = std::max(worst, std::abs(got.bytes[i] - want.bytes[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

// The profile a HEIC, AVIF or JPEG XL carries goes into the output as it came
// (a plain sRGB JPEG XL carries none, and gets none).
TEST(RenderFormats, PhonePicturesKeepTheirColourProfile) {
    ScratchDir dir;
    const std::string adobe = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
    writePatternPng(dir / "plain.png", 48, 32, 4);
    ASSERT_TRUE(run("convert " + quoted(dir / "plain.png") + " -profile " + quoted(adobe) + " " + quoted(dir / "src.png")));
    for (const std::string& encode : {std::string("heif-enc -q 80 {src} -o {f}.heic"), std::string("avifenc {src} {f}.avif"),
                                      std::string("cjxl -d 0 {src} {f}.jxl")}) {
        SCOPED_TRACE(encode);
        std::string c = encode;
        c.replace(c.find("{src}"), 5, quoted(dir / "src.png"));
        c.replace(c.find("{f}"), 3, dir / "photo");
        ASSERT_TRUE(run(c));
        const std::string in = dir / ("photo" + encode.substr(encode.rfind('.')));
        ASSERT_EQ(runTool({"--quiet", "--force", in, dir / "out.png"}).status, 0);
        ASSERT_TRUE(run("convert " + quoted(dir / "out.png") + " " + quoted(dir / "out.icc")));
        EXPECT_EQ(readFile(dir / "out.icc"), readFile(adobe));
    }
    ASSERT_TRUE(run("cjxl -d 0 " + quoted(dir / "plain.png") + " " + quoted(dir / "plain.jxl")));
    ASSERT_EQ(runTool({"--quiet", dir / "plain.jxl", dir / "plain-out.png"}).status, 0);
    EXPECT_FALSE(run("convert " + quoted(dir / "plain-out.png") + " " + quoted(dir / "plain.icc")));
}

// An animated WebP: a clip of its three frames with their own times, to a frames
// folder and a GIF; a still output takes the first frame.
TEST(RenderFormats, AnimatedWebpIsAClipOfEveryFrameWithItsTimes) {
    ScratchDir dir;
    for (int i = 0; i < 3; ++i) writePatternPng(dir / ("f" + std::to_string(i) + ".png"), 40, 30, 10 + i);
    ASSERT_TRUE(run("img2webp -lossless -d 80 " + quoted(dir / "f0.png") + " -d 200 " + quoted(dir / "f1.png") +
                    " -d 120 " + quoted(dir / "f2.png") + " -o " + quoted(dir / "anim.webp")));
    const ToolRun frames = runTool({"--quiet", "--paint", "0", "--frames-dir", dir / "frames", dir / "anim.webp"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(listFolder(dir / "frames"), (std::vector<std::string>{"frame-0001.png", "frame-0002.png", "frame-0003.png"}));
    const ToolRun gif = runTool({"--quiet", dir / "anim.webp", dir / "anim.gif"});
    ASSERT_EQ(gif.status, 0) << gif.err;
    const ToolRun delays = runProgram({"ffprobe", "-v", "error", "-show_entries", "frame=pkt_duration_time", "-of", "csv=p=0",
                                       dir / "anim.gif"});
    EXPECT_EQ(delays.out, "0.080000\n0.200000\n0.120000\n");
    // The still is the first frame, glitched as the clip's first frame is.
    EXPECT_EQ(render({"--paint", "0"}, dir / "anim.webp", dir / "still.png").bytes,
              readRgb(dir / "frames/frame-0001.png").bytes);
    // An animation with alpha keeps it in frames that hold it.
    ASSERT_TRUE(run("convert -size 40x30 gradient:red-blue \\( -size 40x30 gradient:white-black \\) -alpha off "
                    "-compose copy_opacity -composite " + quoted(dir / "a0.png") + " && convert " + quoted(dir / "a0.png") +
                    " -flip " + quoted(dir / "a1.png") + " && img2webp -lossless " + quoted(dir / "a0.png") + " " +
                    quoted(dir / "a1.png") + " -o " + quoted(dir / "alpha.webp")));
    ASSERT_EQ(runTool({"--quiet", "--paint", "0", "--frames-dir", dir / "alpha", dir / "alpha.webp"}).status, 0);
    EXPECT_EQ(runProgram({"identify", "-format", "%[channels] %[fx:int(255*p{20,29}.a)]\n", dir / "alpha/frame-0001.png"}).out,
              "srgba 0\n");
}

// A 64 x 48 GIF whose first frame covers 8 x 8: the still is 64 x 48, the same as
// the first frame of the GIF as a clip and as Pillow shows it.
TEST(RenderFormats, GifStillIsItsLogicalScreen) {
    ScratchDir dir;
    ASSERT_TRUE(run("convert -size 8x8 xc:red -set page 64x48+10+12 \\( -size 8x8 xc:lime -set page 64x48+30+20 \\) "
                    "-loop 0 " + quoted(dir / "g.gif")));
    const Rgb still = render({"--paint", "0"}, dir / "g.gif", dir / "still.png");
    EXPECT_EQ(still.width, 64);
    EXPECT_EQ(still.height, 48);
    const ToolRun frames = runTool({"--quiet", "--paint", "0", "--frames-dir", dir / "frames", dir / "g.gif"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    EXPECT_EQ(still.bytes, readRgb(dir / "frames/frame-0001.png").bytes);
    ASSERT_TRUE(run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\" " + quoted(dir / "g.gif") + " " +
                    quoted(dir / "pillow.png")));
    EXPECT_EQ(still.bytes, render({"--paint", "0"}, dir / "pillow.png", dir / "from-pillow.png").bytes);
}

// Headers that promise 16384 x 16384 over a few bytes: one line, exit 1, nothing written.
TEST(RenderFormats, LyingJpegAndGifAreRefusedInOneLine) {
    ScratchDir dir;
    writePatternPng(dir / "p.png", 16, 16, 1);
    ASSERT_TRUE(run("convert " + quoted(dir / "p.png") + " -quality 90 " + quoted(dir / "p.jpg")));
    std::string jpeg = readFile(dir / "p.jpg");
    const size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, std::string("\x40\x00\x40\x00", 4));
    writeFile(dir / "lie.jpg", jpeg);
    // A 1 x 1 screen and one 16384 x 16384 frame in 2 bytes of LZW (28 bytes).
    writeFile(dir / "lie.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                                           "\x2c\x00\x00\x00\x00\x00\x40\x00\x40\x00\x02\x02\x4c\x01\x00\x3b",
                                           35));
    for (const char* name : {"lie.jpg", "lie.gif"}) {
        SCOPED_TRACE(name);
        const ToolRun r = runTool({dir / name, dir / "out.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("skewbit-render: " + dir / name + ": damaged: header promises 16384 x 16384 pixels, ", 0), 0u)
            << r.err;
        EXPECT_EQ(countOf(r.err, "\n"), 1u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // Two such frames make it an animation, a clip: the clip decoder checks it before
    // libav allocates its frames.
    std::string two = readFile(dir / "lie.gif");
    two.insert(two.size() - 1, two.substr(19, two.size() - 20));
    writeFile(dir / "lie2.gif", two);
    const ToolRun clip = runTool({"--quiet", dir / "lie2.gif", dir / "out.gif"});
    EXPECT_EQ(clip.status, 1);
    EXPECT_NE(clip.err.find("damaged: header promises 16384 x 16384 pixels, frame 1 of 16384 x 16384 has 2 bytes of LZW"),
              std::string::npos)
        << clip.err;
    EXPECT_EQ(countOf(clip.err, "\n"), 1u) << clip.err;
    EXPECT_FALSE(fs::exists(dir / "out.gif"));
}

// A folder as a phone's camera roll comes off it: every picture rendered (HEIC,
// AVIF, JPEG XL, an animated WebP's first frame, a JPEG named .dat), the lying one
// named with its reason, what is not a picture named in one note; exit 1.
TEST(RenderFormats, AMixedFolderRendersEveryPictureAndNamesTheRest) {
    ScratchDir dir;
    const std::string in = dir / "roll", out = dir / "out";
    fs::create_directories(in);
    writePatternPng(dir / "src.png", 48, 36, 5);
    ASSERT_TRUE(run("heif-enc -q 60 " + quoted(dir / "src.png") + " -o " + quoted(in + "/IMG_0001.HEIC")));
    ASSERT_TRUE(run("avifenc -s 10 " + quoted(dir / "src.png") + " " + quoted(in + "/b.avif")));
    ASSERT_TRUE(run("cjxl -d 1 " + quoted(dir / "src.png") + " " + quoted(in + "/c.jxl")));
    ASSERT_TRUE(run("img2webp -lossless " + quoted(dir / "src.png") + " " + quoted(dir / "src.png") + " -o " +
                    quoted(in + "/d.webp")));
    ASSERT_TRUE(run("convert " + quoted(dir / "src.png") + " jpg:" + quoted(in + "/e.dat")));
    std::string jpeg = readFile(in + "/e.dat");
    jpeg.replace(jpeg.find("\xFF\xC0") + 5, 4, std::string("\x40\x00\x40\x00", 4));
    writeFile(in + "/lie.jpg", jpeg);
    writeFile(in + "/notes.txt", "not a picture\n");
    ASSERT_TRUE(run("ffmpeg -v error -f lavfi -i testsrc=size=32x24:rate=5 -t 0.4 -pix_fmt yuv420p " +
                    quoted(in + "/clip.mp4")));
    const ToolRun r = runTool({"--quiet", in, out});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(listFolder(out), (std::vector<std::string>{"IMG_0001.png", "b.png", "c.png", "d.png", "e.png"}));
    EXPECT_NE(r.err.find(in + "/lie.jpg: damaged: header promises 16384 x 16384 pixels"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(in + ": note: left out, not pictures: clip.mp4, notes.txt\n"), std::string::npos) << r.err;
    EXPECT_EQ(countOf(r.err, "\n"), 2u) << r.err;
    EXPECT_EQ(readRgb(out + "/IMG_0001.png").width, 48);

    // A folder with no picture at all fails, saying so.
    fs::create_directories(dir / "empty");
    writeFile(dir / "empty/readme.txt", "hi\n");
    const ToolRun none = runTool({"--quiet", dir / "empty", dir / "out2"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "skewbit-render: " + dir / "empty" + ": note: left out, not pictures: readme.txt\n"
                        "skewbit-render: " + dir / "empty" + ": no pictures in it\n");
    EXPECT_FALSE(fs::exists(dir / "out2"));
}
}  // namespace
