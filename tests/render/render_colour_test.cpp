// render_colour_test: what a still carries into its outputs, through the built tool,
// checked with other programs: the ICC profile's bytes in PNG, JPEG and WebP with
// the stored pixels unchanged (the window's, --colour window); --colour srgb and a
// CMYK JPEG, TIFF and PSD against libvips' and ImageMagick's own profile conversions; alpha kept where the format
// holds it; JPEG's Huffman tables against jpegtran -optimize; --keep-metadata and
// --keep-gps read back by exiftool. Fixtures are made here by ImageMagick and
// exiftool from the profiles Debian ships (icc-profiles-free, libgs-common).
#include "render_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {
const char kAdobe[] = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char kCmyk[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

void run(const std::vector<std::string>& args) {
    const ToolRun r = runProgram(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
}

ToolRun tool(const std::vector<std::string>& args) {
    ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// The largest difference of two pictures of the same size, channel by channel.
int maxDifference(const Rgb& a, const Rgb& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.bytes.size() != b.bytes.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) most = std::max(most, std::abs(a.bytes[i] - b.bytes[i]));
    return most;
}

// The ICC profile embedded in `path`, as exiftool extracts it.
std::string profileOf(const std::string& path) { return runProgram({"exiftool", "-b", "-ICC_Profile", path}).out; }

// Three patches well inside both gamuts (sRGB, Adobe RGB), a profile attached.
void writeAdobePicture(const std::string& path) {
    run({"convert", "-size", "32x48", "xc:rgb(120,160,80)", "-size", "32x48", "xc:rgb(200,90,60)", "-size", "32x48",
         "xc:rgb(70,100,170)", "+append", "-profile", kAdobe, path});
}

TEST(RenderColour, TheProfileIsCarriedWithThePixelsAsStored) {
    ScratchDir dir;
    writeAdobePicture(dir / "adobe.png");
    run({"convert", dir / "adobe.png", "-quality", "95", dir / "adobe.jpg"});
    const std::string profile = readFile(kAdobe);
    ASSERT_EQ(profileOf(dir / "adobe.png"), profile);
    for (const std::string in : {"adobe.png", "adobe.jpg"})
        for (const std::string ext : {"png", "jpg", "webp", "tif"}) {
            SCOPED_TRACE(in + " -> " + ext);
            const std::string out = dir / ("out." + ext), window = dir / ("window." + ext);
            tool({"--force", "--paint", "9000", dir / in, out});
            tool({"--force", "--paint", "9000", "--colour", "window", dir / in, window});
            EXPECT_EQ(profileOf(out), profile);
            EXPECT_EQ(profileOf(window), "");  // the window's bytes: no profile
            EXPECT_EQ(maxDifference(readRgb(out), readRgb(window)), 0);
        }
    // Every frame of a sweep carries it too; a GIF holds none: its pixels become sRGB, said once.
    tool({"--sweep", "offset:0:20:10", "--frames-dir", dir / "frames", dir / "adobe.png"});
    EXPECT_EQ(profileOf(dir / "frames/frame-0003.png"), profile);
    const ToolRun gif = tool({"--sweep", "offset:0:20:10", "--gif", dir / "adobe.png", dir / "sweep.gif"});
    EXPECT_NE(gif.err.find("note: colours turned into sRGB through the picture's profile"), std::string::npos)
        << gif.err;
}

// libvips converts through the same profile; ours must agree within 2 levels. The
// glitch only moves pixels about, so glitching vips' sRGB picture is the reference.
TEST(RenderColour, SrgbOptionAgreesWithVips) {
    ScratchDir dir;
    writeAdobePicture(dir / "adobe.png");
    run({"vips", "icc_transform", dir / "adobe.png", dir / "vips.png", "srgb"});
    tool({"--colour", "srgb", "--paint", "900", "--keys", "a z right", dir / "adobe.png", dir / "ours.png"});
    tool({"--colour", "window", "--paint", "900", "--keys", "a z right", dir / "vips.png", dir / "reference.png"});
    EXPECT_LE(maxDifference(readRgb(dir / "ours.png"), readRgb(dir / "reference.png")), 2);
    EXPECT_EQ(profileOf(dir / "ours.png"), "");  // sRGB: nothing to carry
    // The unconverted pixels are visibly different (the profile matters here).
    tool({"--colour", "window", "--paint", "900", "--keys", "a z right", dir / "adobe.png", dir / "stored.png"});
    EXPECT_GT(maxDifference(readRgb(dir / "stored.png"), readRgb(dir / "reference.png")), 15);
}

TEST(RenderColour, CmykPicturesGoThroughTheirProfile) {
    ScratchDir dir;
    // A pink that a naive CMYK conversion turns violet: JPEG (8-bit), TIFF and PSD (16-bit).
    for (const std::string name : {"cmyk.jpg", "cmyk.tif", "cmyk.psd"}) {
        SCOPED_TRACE(name);
        run({"convert", "-size", "64x48", "xc:cmyk(0%,60%,10%,0%)", "-profile", kCmyk, "-quality", "95", dir / name});
        // The reference: libvips' conversion (its PSD reader is ImageMagick's, which
        // misreads CMYK PSD: there, ImageMagick's own conversion).
        if (name == "cmyk.psd")
            run({"convert", dir / name, "-profile", "/usr/share/color/icc/sRGB.icc", "-depth", "8", dir / "vips.png"});
        else
            run({"vips", "icc_transform", dir / name, dir / "vips.png", "srgb"});
        const ToolRun ours = tool({"--force", "--paint", "3000", dir / name, dir / "ours.png"});
        EXPECT_NE(ours.err.find("note: CMYK colours turned into sRGB through the picture's profile"),
                  std::string::npos)
            << ours.err;
        tool({"--force", "--paint", "3000", "--colour", "window", dir / "vips.png", dir / "reference.png"});
        EXPECT_LE(maxDifference(readRgb(dir / "ours.png"), readRgb(dir / "reference.png")), 4);
        // The window's view keeps the naive conversion, far from it.
        tool({"--force", "--paint", "3000", "--colour", "window", dir / name, dir / "window.png"});
        EXPECT_GT(maxDifference(readRgb(dir / "window.png"), readRgb(dir / "reference.png")), 30);
    }
}

TEST(RenderColour, AlphaIsKeptWhereTheFormatHoldsIt) {
    ScratchDir dir;
    run({"convert", "-size", "40x30", "xc:rgba(200,100,50,0.5)", "-fill", "rgba(0,0,255,1)", "-draw",
         "rectangle 0,0 9,9", "-fill", "rgba(10,200,10,0)", "-draw", "rectangle 30,20 39,29", dir / "alpha.png"});
    const std::string alphaIn = runProgram({"convert", dir / "alpha.png", "-alpha", "extract", "gray:-"}).out;
    ASSERT_EQ(alphaIn.size(), 40u * 30u);
    for (const std::string ext : {"png", "tif", "webp"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir / ("out." + ext);
        tool({"--force", "--paint", "900", "--colour", "keep", dir / "alpha.png", out});
        tool({"--force", "--paint", "900", "--colour", "window", dir / "alpha.png", dir / ("window." + ext)});
        EXPECT_EQ(runProgram({"convert", out, "-alpha", "extract", "gray:-"}).out, alphaIn);
        // The glitched colours are the window's (WebP's lossy coding aside).
        EXPECT_LE(maxDifference(readRgb(out), readRgb(dir / ("window." + ext))), ext == "webp" ? 40 : 0);
    }
    // Formats without alpha keep the pixels they always had.
    tool({"--paint", "900", dir / "alpha.png", dir / "out.bmp"});
    tool({"--paint", "900", "--colour", "window", dir / "alpha.png", dir / "window.bmp"});
    EXPECT_EQ(readFile(dir / "out.bmp"), readFile(dir / "window.bmp"));
}

TEST(RenderColour, JpegTablesAreMadeForThePicture) {
    ScratchDir dir;
    writePatternPng(dir / "in.png", 640, 480);
    tool({dir / "in.png", dir / "out.jpg"});
    const ToolRun t = runProgram({"jpegtran", "-optimize", "-outfile", dir / "optimised.jpg", dir / "out.jpg"});
    ASSERT_EQ(t.status, 0) << t.err;
    const double ours = static_cast<double>(readFile(dir / "out.jpg").size());
    EXPECT_LE(ours, 1.02 * static_cast<double>(readFile(dir / "optimised.jpg").size()));
    EXPECT_EQ(maxDifference(readRgb(dir / "out.jpg"), readRgb(dir / "optimised.jpg")), 0);
}

TEST(RenderColour, MetadataIsKeptOnlyWhenAsked) {
    ScratchDir dir;
    writeAdobePicture(dir / "in.png");
    run({"convert", dir / "in.png", dir / "photo.jpg"});
    run({"exiftool", "-q", "-overwrite_original", "-Copyright=Jane Doe", "-Model=Phone", "-Orientation#=6",
         "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-XMP-dc:Rights=XMP Jane", "-XMP-tiff:Orientation#=6",
         "-IPTC:CopyrightNotice=IPTC Jane", dir / "photo.jpg"});
    const auto tags = [&](const std::string& path) {
        return runProgram({"exiftool", "-s3", "-n", "-IFD0:Copyright", "-IFD0:Model", "-IFD0:Orientation",
                           "-XMP-dc:Rights", "-XMP-tiff:Orientation", "-IPTC:CopyrightNotice", "-GPS:GPSLatitude",
                           "-ThumbnailImage", path})
            .out;
    };
    // By default only the profile.
    tool({dir / "photo.jpg", dir / "plain.jpg"});
    EXPECT_EQ(tags(dir / "plain.jpg"), "");
    EXPECT_EQ(profileOf(dir / "plain.jpg"), readFile(kAdobe));
    // Asked for: all of it but the position, orientation 1 (the picture is turned upright).
    tool({"--keep-metadata", dir / "photo.jpg", dir / "kept.jpg"});
    EXPECT_EQ(tags(dir / "kept.jpg"), "Jane Doe\nPhone\n1\nXMP Jane\n1\nIPTC Jane\n");
    tool({"--keep-metadata", "--keep-gps", dir / "photo.jpg", dir / "gps.jpg"});
    EXPECT_EQ(tags(dir / "gps.jpg"), "Jane Doe\nPhone\n1\nXMP Jane\n1\nIPTC Jane\n51.5\n");
    // PNG and WebP hold EXIF and XMP.
    for (const std::string ext : {"png", "webp"}) {
        tool({"--keep-metadata", dir / "photo.jpg", dir / ("kept." + ext)});
        EXPECT_EQ(tags(dir / ("kept." + ext)), "Jane Doe\nPhone\n1\nXMP Jane\n1\n") << ext;
    }
    // --keep-gps alone is a usage error.
    EXPECT_EQ(runTool({"--keep-gps", dir / "photo.jpg", dir / "x.jpg"}).status, 2);
}
}  // namespace
