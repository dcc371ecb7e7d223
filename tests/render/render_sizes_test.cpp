// render_sizes_test: the output options of skewbit-render on stills, folders and
// sweeps, through the built tool: --width / --height / --fit sizes, --format and
// --quality for a folder, --fit shrinking only and --cover cutting to the box, and --paint / --offset percentages giving exactly the
// bytes of the absolute values they stand for, per picture of a mixed folder.
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {
void run(const std::vector<std::string>& args) {
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(RenderSizes, WidthHeightAndFitGiveTheSizeOfTheRules) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 450, 300);
    struct Case {
        std::vector<std::string> args;
        int w, h;
    };
    const std::vector<Case> cases{
        {{"--width", "100"}, 100, 67},             // 66.67 to the nearest pixel
        {{"--height", "100"}, 150, 100},
        {{"--width", "90", "--height", "20"}, 90, 20},
        {{"--fit", "200x200"}, 200, 133},
        {{"--fit", "1000x100"}, 150, 100},
        {{"--width", "900"}, 900, 600},            // growing works the same way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--force", dir / "in.png", dir / "out.png"});
        run(args);
        const Rgb out = readRgb(dir / "out.png");
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
    }
    // A sweep's frames are scaled too.
    run({"--width", "45", "--sweep", "offset:0:20:10", "--frames-dir", dir / "frames", dir / "in.png"});
    EXPECT_EQ(readRgb(dir / "frames/frame-0003.png").width, 45);
    EXPECT_EQ(readRgb(dir / "frames/frame-0003.png").height, 30);
}

TEST(RenderSizes, PercentagesEqualTheValuesTheyStandFor) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 320, 240);
    struct Case {
        std::vector<std::string> percent, absolute;
    };
    const std::vector<Case> cases{
        {{"--paint", "50%"}, {"--paint", "115200"}},               // half of 320 x 240 x 3
        {{"--offset", "10%"}, {"--offset", "32"}},
        {{"--offset", "-2.5%"}, {"--offset", "-8"}},
        {{"--offset", "0.3%"}, {"--offset", "1"}},                 // 0.96 rounds to 1
        {{"--width", "160", "--paint", "25%"}, {"--width", "160", "--paint", "14400"}},  // after scaling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.percent));
        std::vector<std::string> a = c.percent, b = c.absolute;
        a.insert(a.end(), {"--force", "--keys", "a z right", dir / "in.png", dir / "percent.png"});
        b.insert(b.end(), {"--force", "--keys", "a z right", dir / "in.png", dir / "absolute.png"});
        run(a);
        run(b);
        EXPECT_EQ(readFile(dir / "percent.png"), readFile(dir / "absolute.png"));
    }
    // Sweep bounds: 0% to 10% of 320 in steps of 5% are 0, 16, 32.
    run({"--sweep", "offset:0%:10%:5%", "--frames-dir", dir / "pf", dir / "in.png"});
    run({"--sweep", "offset:0:32:16", "--frames-dir", dir / "af", dir / "in.png"});
    EXPECT_EQ(listFolder(dir / "pf"), listFolder(dir / "af"));
    for (const std::string& name : listFolder(dir / "af"))
        EXPECT_EQ(readFile(dir / "pf/" + name), readFile(dir / "af/" + name)) << name;
}

TEST(RenderSizes, AMixedFolderGetsEachPicturesOwnValues) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "in");
    writePatternPng(dir / "in/big.png", 400, 300, 1);
    writePatternPng(dir / "in/small.png", 100, 50, 2);
    run({"--paint", "30%", "--offset", "5%", dir / "in", dir / "out"});
    run({"--paint", "108000", "--offset", "20", dir / "in/big.png", dir / "big.png"});
    run({"--paint", "4500", "--offset", "5", dir / "in/small.png", dir / "small.png"});
    EXPECT_EQ(readRgb(dir / "out/big.png").bytes, readRgb(dir / "big.png").bytes);
    EXPECT_EQ(readRgb(dir / "out/small.png").bytes, readRgb(dir / "small.png").bytes);
}

TEST(RenderSizes, FolderFormatKeepsStemsAndQualityChangesSize) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "in");
    writePatternPng(dir / "in/one.png", 200, 150, 1);
    writePatternPng(dir / "in/two.photo.png", 120, 90, 2);
    run({"--format", "jpg", "--quality", "95", dir / "in", dir / "hi"});
    run({"--format", ".JPG", "--quality", "20", dir / "in", dir / "lo"});
    run({"--format", "webp", "--width", "60", dir / "in", dir / "webp"});
    EXPECT_EQ(listFolder(dir / "hi"), (std::vector<std::string>{"one.jpg", "two.photo.jpg"}));
    EXPECT_EQ(listFolder(dir / "webp"), (std::vector<std::string>{"one.webp", "two.photo.webp"}));
    for (const char* name : {"one.jpg", "two.photo.jpg"}) {
        const std::string hi = readFile(dir / "hi/" + std::string(name)), lo = readFile(dir / "lo/" + std::string(name));
        EXPECT_EQ(hi.substr(0, 3), "\xff\xd8\xff") << name;
        EXPECT_GT(hi.size(), lo.size()) << name;
    }
    EXPECT_EQ(readRgb(dir / "webp/one.webp").width, 60);
    EXPECT_EQ(readRgb(dir / "webp/two.photo.webp").height, 45);
}

TEST(RenderSizes, WrongValuesAreUsageErrors) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 64, 48);
    std::filesystem::create_directory(dir / "folder");
    writePatternPng(dir / "folder/a.png", 64, 48);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Case> cases{
        {{"--width", "0", "in.png", "o.png"}, "--width: 0 is outside 1 to 65500"},
        {{"--width", "1e3", "in.png", "o.png"}, "--width: '1e3' is not a whole decimal number"},
        {{"--fit", "100", "in.png", "o.png"}, "--fit: '100' is not WIDTHxHEIGHT"},
        {{"--fit", "10x10", "--width", "5", "in.png", "o.png"}, "excludes"},
        {{"--quality", "101", "in.png", "o.jpg"}, "--quality: 101 is outside 1 to 100"},
        {{"--quality", "50", "in.png", "o.png"}, "--quality applies to JPEG and WebP output"},
        {{"--quality", "50", "folder", "out"}, "--quality applies to JPEG and WebP output"},
        {{"--format", "jpg", "in.png", "o.png"}, "--format is for a folder INPUT"},
        {{"--format", "xyz", "folder", "out"}, "--format: 'xyz'"},
        {{"--paint", "1x%", "in.png", "o.png"}, "--paint: '1x%' is not a percentage"},
        {{"--sweep", "interval:1%:5%:1%", "--frames-dir", "f", "in.png"}, "percentages are for offset and paint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos || a == "folder" || a == "out" || a == "f" ? dir / a : a);
        const ToolRun r = runTool(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"folder", "in.png"}));
}
}  // namespace

namespace {
// --fit shrinks only unless --enlarge; --cover gives the box exactly, cutting the
// overhang evenly from both sides, for a picture, a folder's pictures and a sweep's frames.
TEST(RenderSizes, FitShrinksOnlyAndCoverGivesTheBoxExactly) {
    ScratchDir dir;
    writePatternPng(dir / "portrait.png", 600, 800);
    run({"--fit", "1080x1350", dir / "portrait.png", dir / "fit.png"});
    EXPECT_EQ(readRgb(dir / "fit.png").width, 600);
    EXPECT_EQ(readRgb(dir / "fit.png").height, 800);
    run({"--fit", "1080x1350", "--enlarge", dir / "portrait.png", dir / "enlarged.png"});
    EXPECT_EQ(readRgb(dir / "enlarged.png").width, 1013);
    EXPECT_EQ(readRgb(dir / "enlarged.png").height, 1350);
    EXPECT_EQ(runTool({"--enlarge", dir / "portrait.png", dir / "x.png"}).status, 2);  // needs --fit

    // Blue with red bands at the left and right that scaling to cover 90 x 90 leaves
    // overhanging (160 x 120 becomes 120 x 90; 15 columns go from each side). Red only
    // ever comes from red (the glitch moves channels, never mixes them): none is left.
    std::vector<std::string> draw{"convert", "-size", "160x120", "xc:rgb(0,0,255)", "-fill", "rgb(255,0,0)",
                                  "-draw", "rectangle 0,0 15,119", "-draw", "rectangle 144,0 159,119",
                                  dir / "bands.png"};
    ASSERT_EQ(runProgram(draw).status, 0);
    run({"--cover", "90x90", "--paint", "0", dir / "bands.png", dir / "cover.png"});
    const Rgb cover = readRgb(dir / "cover.png");
    ASSERT_EQ(cover.width, 90);
    ASSERT_EQ(cover.height, 90);
    int red = 0;
    for (size_t i = 0; i < cover.bytes.size(); i += 3) red = std::max(red, int(cover.bytes[i]));
    EXPECT_LE(red, 12);  // Lanczos' ringing at the cut's edge, no band
    // A folder of mixed shapes and a sweep's frames come out at the box too.
    std::filesystem::create_directory(dir / "in");
    writePatternPng(dir / "in/wide.png", 300, 100);
    writePatternPng(dir / "in/tall.png", 100, 300);
    run({"--cover", "64x80", dir / "in", dir / "out"});
    for (const char* name : {"out/wide.png", "out/tall.png"}) {
        EXPECT_EQ(readRgb(dir / name).width, 64) << name;
        EXPECT_EQ(readRgb(dir / name).height, 80) << name;
    }
    run({"--cover", "64x80", "--sweep", "offset:0:20:10", "--frames-dir", dir / "frames", dir / "in/wide.png"});
    EXPECT_EQ(readRgb(dir / "frames/frame-0002.png").width, 64);
    EXPECT_EQ(readRgb(dir / "frames/frame-0002.png").height, 80);
}
}  // namespace
