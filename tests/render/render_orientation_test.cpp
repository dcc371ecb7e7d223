// The tool turns a picture upright by its EXIF orientation before the glitch (as
// photo viewers show it), and --no-autorotate keeps the stored layout, which is what
// the window shows: a PNG whose eXIf chunk says "rotate 90 clockwise" (orientation 6).
#include "glitcher.h"
#include "render_test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {
// `png` with an eXIf chunk (big-endian TIFF, one IFD entry: Orientation = `value`)
// right after IHDR.
std::string withOrientation(const std::string& png, int value) {
    std::string tiff("MM\0*\0\0\0\x08", 8);
    tiff += std::string("\0\x01", 2);                                            // one entry
    tiff += std::string("\x01\x12\0\x03\0\0\0\x01", 8);                          // 0x0112, SHORT, 1
    tiff += std::string(1, '\0') + std::string(1, static_cast<char>(value)) + std::string(2, '\0');
    tiff += std::string(4, '\0');                                                // no next IFD
    std::string chunk = "eXIf" + tiff;
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    std::string out;
    const auto be32 = [&out](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xff);
    };
    const size_t afterIhdr = 8 + 4 + 4 + 13 + 4;
    out = png.substr(0, afterIhdr);
    be32(static_cast<uint32_t>(tiff.size()));
    out += chunk;
    be32(crc);
    return out + png.substr(afterIhdr);
}

// The picture turned 90 degrees clockwise.
Rgb turnedClockwise(const Rgb& in) {
    Rgb out{in.height, in.width, std::vector<unsigned char>(in.bytes.size())};
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.bytes[(static_cast<size_t>(x) * out.width + (in.height - 1 - y)) * 3 + c] =
                    in.bytes[(static_cast<size_t>(y) * in.width + x) * 3 + c];
    return out;
}
}  // namespace

TEST(Orientation, UprightByDefaultStoredWithNoAutorotate) {
    ScratchDir dir;
    writePatternPng(dir / "plain.png", 300, 200);
    writeFile(dir / "turned.png", withOrientation(readFile(dir / "plain.png"), 6));
    const std::string paint = "--paint=30000";

    ASSERT_EQ(runTool({paint, dir / "plain.png", dir / "plain-out.png"}).status, 0);
    const ToolRun stored = runTool({paint, "--no-autorotate", dir / "turned.png", dir / "stored-out.png"});
    ASSERT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(readFile(dir / "stored-out.png"), readFile(dir / "plain-out.png"))
        << "--no-autorotate must give the window's view, the stored layout";

    const ToolRun upright = runTool({paint, dir / "turned.png", dir / "upright-out.png"});
    ASSERT_EQ(upright.status, 0) << upright.err;
    const Rgb got = readRgb(dir / "upright-out.png");
    const Rgb src = turnedClockwise(readRgb(dir / "plain.png"));
    ASSERT_EQ(got.width, 200);
    ASSERT_EQ(got.height, 300);
    GlitchParams start;
    start.paint = 30000;
    Glitcher g(start);
    EXPECT_EQ(got.bytes, g.render(src.bytes.data(), src.width, src.height)) << "upright, then glitched";
}
