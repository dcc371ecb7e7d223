// The formats of the codecs module and libwebp, decoded by the real sealed decoder:
// each picture the test makes with Debian's encoders (heif-enc, avifenc, cjxl,
// img2webp, exiftool) equals the reference decoder's own output (heif-convert,
// avifdec, djxl, dwebp); HEIF grids and their rotation and mirror boxes (files put
// together here from heif-enc's tiles); content decides, whatever the name; and the
// formats FreeImage decodes keep FreeImage's own pixels.
#include "heif_boxes.h"
#include "media_sniff.h"
#include "ofCodecModule.h"
#include "ofFreeImageStart.h"
#include "ofImageDecode.h"
#include "ofImageLoader.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A w x h picture whose pixel (x, y) is (x * 7 + seed, y * 5, x ^ y), with alpha (x * 9) when asked.
void savePattern(const std::string& path, int w, int h, int seed, bool alpha = false) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, alpha ? 32 : 24);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            BYTE* p = row + x * (alpha ? 4 : 3);
            p[FI_RGBA_RED] = BYTE(x * 7 + seed);
            p[FI_RGBA_GREEN] = BYTE(y * 5);
            p[FI_RGBA_BLUE] = BYTE(x ^ y);
            if (alpha) p[FI_RGBA_ALPHA] = BYTE(x * 9);
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, path.c_str(), 0));
    FreeImage_Unload(dib);
}

// A PNG read with FreeImage as packed RGB(A), rows from the top.
ofLoadedPixels readPng(const std::string& path) {
    ofLoadedPixels px;
    FIBITMAP* dib = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    if (!dib) return px;
    FIBITMAP* norm = FreeImage_GetBPP(dib) == 32 ? FreeImage_Clone(dib) : FreeImage_ConvertTo24Bits(dib);
    FreeImage_Unload(dib);
    px.width = static_cast<int>(FreeImage_GetWidth(norm));
    px.height = static_cast<int>(FreeImage_GetHeight(norm));
    px.bytesPerPixel = static_cast<int>(FreeImage_GetBPP(norm) / 8);
    for (int y = 0; y < px.height; ++y) {
        const BYTE* s = FreeImage_GetScanLine(norm, px.height - 1 - y);
        for (int x = 0; x < px.width; ++x, s += px.bytesPerPixel) {
            px.data.insert(px.data.end(), {s[FI_RGBA_RED], s[FI_RGBA_GREEN], s[FI_RGBA_BLUE]});
            if (px.bytesPerPixel == 4) px.data.push_back(s[FI_RGBA_ALPHA]);
        }
    }
    FreeImage_Unload(norm);
    return px;
}

class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        ofInitFreeImage();
        ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
        ofSetCodecModulePath(SKEWBIT_CODECS_MODULE);
        dir = (fs::temp_directory_path() / ("formats_test_" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

ofLoadedPixels load(const std::string& path, bool stored = false) {
    ofLoadedPixels px;
    ofLoadOptions o;
    o.storedOrientation = stored;
    const ofLoadResult r = ofLoadPicture(path, px, o);
    EXPECT_TRUE(r.ok()) << path << ": " << r.text;
    EXPECT_EQ(r.warning, "") << path;
    return px;
}

void expectSame(const ofLoadedPixels& got, const ofLoadedPixels& want, const std::string& what) {
    EXPECT_EQ(got.width, want.width) << what;
    EXPECT_EQ(got.height, want.height) << what;
    EXPECT_EQ(got.bytesPerPixel, want.bytesPerPixel) << what;
    EXPECT_TRUE(got.data == want.data) << what << ": pixels differ";
}

// Each format, lossless where its encoder can be, against its reference decoder;
// with alpha; under a name that says nothing, or another format's.
TEST_F(Formats, EachEqualsItsReferenceDecoder) {
    savePattern(at("src.png"), 61, 37, 3);
    savePattern(at("alpha.png"), 40, 24, 9, true);
    const struct {
        const char* file;
        const char* encode;  // {in} {out}
        const char* decode;  // {in} {out}: the reference, to PNG
        bool alpha;
    } cases[] = {
        {"p.heic", "heif-enc -L -p chroma=444 {in} -o {out}", "heif-convert {in} {out}", false},
        {"lossy.heic", "heif-enc -q 60 {in} -o {out}", "heif-convert {in} {out}", false},
        {"a.heic", "heif-enc -L {in} -o {out}", "heif-convert {in} {out}", true},
        {"p.avif", "avifenc -l {in} {out}", "avifdec {in} {out}", false},
        {"a.avif", "avifenc -l {in} {out}", "avifdec {in} {out}", true},
        {"p.jxl", "cjxl -d 0 {in} {out}", "djxl {in} {out}", false},
        {"lossy.jxl", "cjxl -d 2 {in} {out}", "djxl {in} {out}", false},
        {"a.jxl", "cjxl -d 0 {in} {out}", "djxl {in} {out}", true},
        {"p.webp", "cwebp -quiet -lossless {in} -o {out}", "dwebp -quiet {in} -o {out}", false},
        {"a.webp", "cwebp -quiet -lossless -exact {in} -o {out}", "dwebp -quiet {in} -o {out}", true},
    };
    const auto fill = [](std::string c, const std::string& in, const std::string& out) {
        c.replace(c.find("{in}"), 4, "'" + in + "'");
        c.replace(c.find("{out}"), 5, "'" + out + "'");
        return c;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = at(c.alpha ? "alpha.png" : "src.png"), file = at(c.file), ref = file + ".ref.png";
        ASSERT_TRUE(run(fill(c.encode, in, file))) << fill(c.encode, in, file);
        ASSERT_TRUE(run(fill(c.decode, file, ref))) << fill(c.decode, file, ref);
        const ofLoadedPixels want = readPng(ref);
        expectSame(load(file), want, "as the reference decodes it");
        // By content: a name that says nothing, or another format's.
        fs::copy_file(file, at("photo.jpg"), fs::copy_options::overwrite_existing);
        expectSame(load(at("photo.jpg")), want, "named .jpg");
        EXPECT_EQ(sniffMedia(at("photo.jpg")), MediaKind::Still);
        // Lossless means the source's pixels.
        if (std::string(c.file).find("lossy") == std::string::npos && std::string(c.file).find("heic") == std::string::npos)
            expectSame(load(file), readPng(in), "as the source");
    }
}

// A grid of four tiles (as a phone writes), with and without rotation and mirror
// boxes: upright by default, as heif-convert shows it, and as stored with
// --no-autorotate's option, the tiles in their places.
TEST_F(Formats, HeifGridsAndTheirTurns) {
    std::vector<HeifTile> tiles;
    for (int i = 0; i < 4; ++i) {
        const std::string png = at("t" + std::to_string(i) + ".png"), heic = png + ".heic";
        savePattern(png, 64, 64, 40 * i);
        ASSERT_TRUE(run("heif-enc -L -p chroma=444 '" + png + "' -o '" + heic + "'"));
        tiles.push_back(heifTileOf(readFile(heic)));
        ASSERT_FALSE(tiles.back().data.empty()) << "no picture item in heif-enc's file";
    }
    const struct {
        const char* name;
        int rotation, mirror;  // irot (quarter turns counterclockwise), imir axis; -1: none
        int width, height;     // as shown
    } cases[] = {{"grid", -1, -1, 120, 100}, {"grid-irot1", 1, -1, 100, 120}, {"grid-irot3-imir0", 3, 0, 100, 120},
                 {"grid-imir1", -1, 1, 120, 100}, {"grid-irot2", 2, -1, 120, 100}};
    ofLoadedPixels flat;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 2 x 2 tiles of 64, cropped to 120 x 100 by the grid's output size.
        const std::string file = at(std::string(c.name) + ".heic");
        writeFile(file, heifGridFile(tiles, 2, 2, 120, 100, c.rotation, c.mirror));
        ASSERT_TRUE(run("heif-convert '" + file + "' '" + file + ".png'"));
        const ofLoadedPixels upright = load(file);
        EXPECT_EQ(upright.width, c.width);
        EXPECT_EQ(upright.height, c.height);
        expectSame(upright, readPng(file + ".png"), "as heif-convert shows it");
        const ofLoadedPixels stored = load(file, true);
        if (c.rotation < 0 && c.mirror < 0) flat = stored;
        expectSame(stored, flat, "the stored layout is the grid as it is, whatever its boxes");
    }
    // The tiles in their places: tile 3 (bottom right), as heif-convert decodes it
    // alone, begins at (64, 64).
    ASSERT_TRUE(run("heif-convert '" + at("t3.png.heic") + "' '" + at("t3.out.png") + "'"));
    const ofLoadedPixels tile3 = readPng(at("t3.out.png"));
    ASSERT_EQ(flat.width, 120);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 56; ++x)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(flat.data[(size_t(64 + y) * 120 + 64 + x) * 3 + k], tile3.data[(size_t(y) * 64 + x) * 3 + k]);
}

// In HEIF the rotation and mirror boxes decide: an EXIF orientation the file also
// carries (exiftool writes one) is not applied on top, as heif-convert and phones
// show it.
TEST_F(Formats, HeifExifOrientationIsNotAppliedOnTop) {
    savePattern(at("src.png"), 40, 24, 2);
    ASSERT_TRUE(run("heif-enc -q 60 '" + at("src.png") + "' -o '" + at("e.heic") + "'"));
    ASSERT_TRUE(run("heif-convert '" + at("e.heic") + "' '" + at("e.png") + "'"));
    ASSERT_TRUE(run("exiftool -q -Orientation#=6 -overwrite_original '" + at("e.heic") + "'"));
    ASSERT_TRUE(run("exiftool -q -if '$Orientation# == 6' -Orientation '" + at("e.heic") + "'")) << "no EXIF tag written";
    const ofLoadedPixels shown = load(at("e.heic"));
    EXPECT_EQ(shown.width, 40);
    expectSame(shown, readPng(at("e.png")), "as before the EXIF tag");
}

// WebP through libwebp on every path: a valid file with a zero-length EXIF chunk
// (FreeImage's header read crashed on it) decodes as dwebp decodes it; an
// animation's still is its first frame on its canvas.
TEST_F(Formats, WebpEmptyExifAndAnimationsFirstFrame) {
    savePattern(at("src.png"), 32, 24, 1);
    ASSERT_TRUE(run("cwebp -quiet -lossless '" + at("src.png") + "' -o '" + at("plain.webp") + "'"));
    const Bytes plain = readFile(at("plain.webp"));
    ASSERT_GT(plain.size(), 20u);
    // RIFF, WEBP, VP8X (EXIF flag, 32 x 24), the VP8L chunk, then "EXIF" of length 0.
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x08, 0, 0, 0, 31, 0, 0, 23, 0, 0};
    body.insert(body.end(), plain.begin() + 12, plain.end());
    body.insert(body.end(), {'E', 'X', 'I', 'F', 0, 0, 0, 0});
    Bytes file = {'R', 'I', 'F', 'F', static_cast<unsigned char>(body.size()), static_cast<unsigned char>(body.size() >> 8), 0, 0};
    file.insert(file.end(), body.begin(), body.end());
    writeFile(at("webp_exif_empty.webp"), file);
    ASSERT_TRUE(run("webpinfo '" + at("webp_exif_empty.webp") + "'")) << "webpinfo does not read the fixture";
    ASSERT_TRUE(run("dwebp -quiet '" + at("webp_exif_empty.webp") + "' -o '" + at("empty.png") + "'"));
    expectSame(load(at("webp_exif_empty.webp")), readPng(at("empty.png")), "as dwebp decodes it");

    savePattern(at("b.png"), 32, 24, 100);
    ASSERT_TRUE(run("img2webp -lossless -d 80 '" + at("src.png") + "' -d 200 '" + at("b.png") + "' -o '" +
                    at("anim.webp") + "'"));
    EXPECT_EQ(sniffMedia(at("anim.webp")), MediaKind::AnimatedPicture);
    const ofLoadedPixels first = load(at("anim.webp"));
    ASSERT_EQ(first.bytesPerPixel, 4);  // a canvas: transparent where no frame reaches
    const ofLoadedPixels src = readPng(at("src.png"));
    ASSERT_EQ(first.width * first.height * 3, static_cast<int>(src.data.size()));
    for (size_t i = 0, n = src.data.size() / 3; i < n; ++i)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(first.data[4 * i + k], src.data[3 * i + k]) << "pixel " << i;
}

// What the window has always shown of a file FreeImage reads: FreeImage's own
// decode, grey kept as grey, palettes through their table, 24 and 32 bits as they are.
ofLoadedPixels freeImagesOwn(const std::string& path) {
    ofLoadedPixels px;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    FIBITMAP* dib = FreeImage_Load(fif, path.c_str(), 0);
    if (!dib) return px;
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (!(bpp == 24 || bpp == 32 || (bpp == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK))) {
        FIBITMAP* c = FreeImage_ConvertTo24Bits(dib);
        FreeImage_Unload(dib);
        dib = c;
    }
    px.width = static_cast<int>(FreeImage_GetWidth(dib));
    px.height = static_cast<int>(FreeImage_GetHeight(dib));
    px.bytesPerPixel = static_cast<int>(FreeImage_GetBPP(dib) / 8);
    for (int y = 0; y < px.height; ++y) {
        const BYTE* s = FreeImage_GetScanLine(dib, px.height - 1 - y);
        for (int x = 0; x < px.width; ++x, s += px.bytesPerPixel) {
            if (px.bytesPerPixel == 1) {
                px.data.push_back(s[0]);
                continue;
            }
            px.data.insert(px.data.end(), {s[FI_RGBA_RED], s[FI_RGBA_GREEN], s[FI_RGBA_BLUE]});
            if (px.bytesPerPixel == 4) px.data.push_back(s[FI_RGBA_ALPHA]);
        }
    }
    FreeImage_Unload(dib);
    return px;
}

// Every format the window read before HEIF, AVIF and JPEG XL came, in the kinds of
// pixel FreeImage writes, loads as the window loads it (the stored layout) to
// exactly FreeImage's own pixels: WebP now through libwebp directly, the rest
// through FreeImage as before.
TEST_F(Formats, FreeImagesFormatsKeepFreeImagesPixels) {
    savePattern(at("rgb.png"), 45, 37, 11);
    savePattern(at("rgba.png"), 45, 37, 12, true);
    FIBITMAP* rgb = FreeImage_Load(FIF_PNG, at("rgb.png").c_str(), 0);
    FIBITMAP* rgba = FreeImage_Load(FIF_PNG, at("rgba.png").c_str(), 0);
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(rgb);
    FIBITMAP* palette = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
    FIBITMAP* square = FreeImage_Rescale(rgb, 32, 32, FILTER_BOX);  // an icon's size
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT fif;
        FIBITMAP* dib;
        int flags;
    } cases[] = {
        {"a.bmp", FIF_BMP, rgb, 0},           {"p.bmp", FIF_BMP, palette, 0},      {"g.bmp", FIF_BMP, grey, 0},
        {"a.png", FIF_PNG, rgb, 0},           {"t.png", FIF_PNG, rgba, 0},         {"g.png", FIF_PNG, grey, 0},
        {"p.png", FIF_PNG, palette, 0},       {"a.jpg", FIF_JPEG, rgb, JPEG_QUALITYGOOD},
        {"g.jpg", FIF_JPEG, grey, 0},         {"p.gif", FIF_GIF, palette, 0},      {"a.tif", FIF_TIFF, rgb, 0},
        {"t.tif", FIF_TIFF, rgba, 0},         {"g.tif", FIF_TIFF, grey, 0},        {"a.tga", FIF_TARGA, rgb, 0},
        {"t.tga", FIF_TARGA, rgba, 0},        {"a.ppm", FIF_PPMRAW, rgb, 0},       {"g.pgm", FIF_PGMRAW, grey, 0},
        {"a.ico", FIF_ICO, square, 0},           {"a.j2k", FIF_J2K, rgb, 0},          {"a.jp2", FIF_JP2, rgb, 0},
        {"a.webp", FIF_WEBP, rgb, 0},         {"l.webp", FIF_WEBP, rgb, WEBP_LOSSLESS},
        {"t.webp", FIF_WEBP, rgba, WEBP_LOSSLESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(FreeImage_Save(c.fif, c.dib, at(c.name).c_str(), c.flags));
        ofLoadedPixels window;
        ASSERT_TRUE(ofLoadImagePixels(at(c.name), window));
        expectSame(window, freeImagesOwn(at(c.name)), "FreeImage's own pixels");
    }
    for (FIBITMAP* d : {rgb, rgba, grey, palette, square}) FreeImage_Unload(d);
}

}  // namespace
