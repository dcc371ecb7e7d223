// EXIF orientation through the decoder helper: a picture of four coloured quadrants,
// stored turned as each of the eight tags says, in each format that carries the tag
// (JPEG APP1, PNG eXIf, WebP EXIF chunk, TIFF IFD0), comes back upright; asked for
// the stored orientation (and through the window's loader) it comes back as stored.
// The files are made here: FreeImage encodes, the EXIF bytes are written by hand.
// The reader's bounds: damaged and hostile EXIF blocks read as "no orientation".
#include "ofFreeImageStart.h"
#include "ofImageLoader.h"
#include "orientation.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Bytes = std::vector<unsigned char>;
using Rgb = std::array<int, 3>;

const Rgb kRed{220, 30, 30}, kGreen{30, 200, 40}, kBlue{40, 50, 210}, kWhite{230, 230, 230};
constexpr int kW = 64, kH = 32;  // the upright picture: red, green over blue, white

// Quadrants as top-left, top-right, bottom-left, bottom-right.
using Quadrants = std::array<Rgb, 4>;
const Quadrants kUpright{kRed, kGreen, kBlue, kWhite};

struct Tag {
    int value;
    Quadrants stored;  // how the upright picture is stored under this tag
    bool swapped;      // stored kH wide, kW high
};
// Worked out from the tag's meaning, e.g. 6: the stored picture must turn a quarter
// clockwise to be upright, so it is the upright one turned a quarter counterclockwise.
const std::vector<Tag> kTags{
    {1, {kRed, kGreen, kBlue, kWhite}, false}, {2, {kGreen, kRed, kWhite, kBlue}, false},
    {3, {kWhite, kBlue, kGreen, kRed}, false}, {4, {kBlue, kWhite, kRed, kGreen}, false},
    {5, {kRed, kBlue, kGreen, kWhite}, true},  {6, {kGreen, kWhite, kRed, kBlue}, true},
    {7, {kWhite, kGreen, kBlue, kRed}, true},  {8, {kBlue, kRed, kWhite, kGreen}, true},
};

void put16(Bytes& b, size_t at, unsigned v, bool big) {
    b[at + (big ? 1 : 0)] = v & 255;
    b[at + (big ? 0 : 1)] = v >> 8 & 255;
}
void put32(Bytes& b, size_t at, uint32_t v, bool big) {
    put16(b, at + (big ? 2 : 0), v & 0xFFFF, big);
    put16(b, at + (big ? 0 : 2), v >> 16, big);
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }

// A TIFF structure with one IFD holding Orientation = `value` (as EXIF blocks carry it).
Bytes exifBlock(int value, bool big = false) {
    Bytes b(26, 0);
    b[0] = b[1] = big ? 'M' : 'I';
    put16(b, 2, 42, big);
    put32(b, 4, 8, big);
    put16(b, 8, 1, big);
    put16(b, 10, 0x0112, big);
    put16(b, 12, 3, big);
    put32(b, 14, 1, big);
    put16(b, 18, static_cast<unsigned>(value), big);
    return b;
}

FIBITMAP* quadrants(const Quadrants& q, bool swapped, int bpp = 24) {
    const int w = swapped ? kH : kW, h = swapped ? kW : kH;
    FIBITMAP* dib = FreeImage_Allocate(w, h, bpp);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const Rgb& c = q[(y >= h / 2) * 2 + (x >= w / 2)];
            if (bpp == 8) {
                row[x] = static_cast<BYTE>(c[0]);
                continue;
            }
            BYTE* p = row + x * bpp / 8;
            p[FI_RGBA_RED] = static_cast<BYTE>(c[0]);
            p[FI_RGBA_GREEN] = static_cast<BYTE>(c[1]);
            p[FI_RGBA_BLUE] = static_cast<BYTE>(c[2]);
            if (bpp == 32) p[FI_RGBA_ALPHA] = static_cast<BYTE>(c[1]);
        }
    }
    return dib;
}

Bytes encode(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, int flags) {
    FIMEMORY* mem = FreeImage_OpenMemory();
    EXPECT_TRUE(FreeImage_SaveToMemory(fif, dib, mem, flags));
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(mem, &data, &size);
    Bytes out(data, data + size);
    FreeImage_CloseMemory(mem);
    return out;
}

Bytes withJpegExif(Bytes jpeg, const Bytes& exif) {
    Bytes app1{0xFF, 0xE1, 0, 0};
    put16(app1, 2, static_cast<unsigned>(exif.size() + 8), true);
    append(app1, text("Exif\0\0", 6));
    append(app1, exif);
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

Bytes withPngExif(Bytes png, const Bytes& exif) {
    Bytes chunk(4, 0);
    put32(chunk, 0, static_cast<uint32_t>(exif.size()), true);
    append(chunk, text("eXIf", 4));
    append(chunk, exif);
    const uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    chunk.resize(chunk.size() + 4);
    put32(chunk, chunk.size() - 4, static_cast<uint32_t>(crc), true);
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
    return png;
}

// A simple WebP made extended: a VP8X chunk saying "EXIF", the image, the EXIF chunk.
Bytes withWebpExif(const Bytes& webp, const Bytes& exif, int w, int h) {
    Bytes out = text("RIFF\0\0\0\0WEBPVP8X", 16);
    Bytes vp8x(14, 0);
    put32(vp8x, 0, 10, false);
    vp8x[4] = 0x08;
    for (int i = 0; i < 3; ++i) {  // the canvas size less one, 24 bits each
        vp8x[8 + i] = static_cast<unsigned char>((w - 1) >> (8 * i));
        vp8x[11 + i] = static_cast<unsigned char>((h - 1) >> (8 * i));
    }
    append(out, vp8x);
    out.insert(out.end(), webp.begin() + 12, webp.end());
    Bytes chunk = text("EXIF\0\0\0\0", 8);
    put32(chunk, 4, static_cast<uint32_t>(exif.size()), false);
    append(chunk, exif);
    if (exif.size() & 1) chunk.push_back(0);
    append(out, chunk);
    put32(out, 4, static_cast<uint32_t>(out.size() - 8), false);
    return out;
}

// An uncompressed RGB TIFF written whole, its IFD0 holding the orientation.
Bytes tiffFile(FIBITMAP* dib, int value) {
    const uint32_t w = FreeImage_GetWidth(dib), h = FreeImage_GetHeight(dib);
    const uint32_t bits = 8 + 2 + 10 * 12 + 4, pixels = bits + 6;
    Bytes b(pixels, 0);
    b[0] = b[1] = 'I';
    put16(b, 2, 42, false);
    put32(b, 4, 8, false);
    put16(b, 8, 10, false);
    const uint32_t entries[10][4] = {{256, 4, 1, w},      {257, 4, 1, h},     {258, 3, 3, bits},
                                     {259, 3, 1, 1},      {262, 3, 1, 2},     {273, 4, 1, pixels},
                                     {274, 3, 1, uint32_t(value)}, {277, 3, 1, 3}, {278, 4, 1, h},
                                     {279, 4, 1, w * h * 3}};
    for (int i = 0; i < 10; ++i) {
        const size_t at = 10 + 12 * i;
        put16(b, at, entries[i][0], false);
        put16(b, at + 2, entries[i][1], false);
        put32(b, at + 4, entries[i][2], false);
        if (entries[i][1] == 3 && entries[i][2] == 1) put16(b, at + 8, entries[i][3], false);
        else put32(b, at + 8, entries[i][3], false);
    }
    for (int i = 0; i < 3; ++i) put16(b, bits + 2 * i, 8, false);
    for (uint32_t y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(dib, static_cast<int>(h - 1 - y));
        for (uint32_t x = 0; x < w; ++x)
            b.insert(b.end(), {row[3 * x + FI_RGBA_RED], row[3 * x + FI_RGBA_GREEN], row[3 * x + FI_RGBA_BLUE]});
    }
    return b;
}

// Every pixel of each quadrant (leaving `margin` pixels at their edges) is its
// colour, within `tolerance`; for grey pictures only the first channel counts.
void expectQuadrants(const ofLoadedPixels& px, int w, int h, const Quadrants& q, int tolerance, int margin) {
    ASSERT_EQ(px.width, w);
    ASSERT_EQ(px.height, h);
    const int bpp = px.bytesPerPixel;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int ey = y % (h / 2), ex = x % (w / 2);
            if (ey < margin || ex < margin || ey >= h / 2 - margin || ex >= w / 2 - margin) continue;
            const Rgb& c = q[(y >= h / 2) * 2 + (x >= w / 2)];
            const unsigned char* p = &px.data[(size_t(y) * w + x) * bpp];
            for (int k = 0; k < (bpp == 1 ? 1 : 3); ++k)
                if (std::abs(p[k] - c[k]) > tolerance) {
                    FAIL() << "pixel (" << x << ", " << y << ") channel " << k << " is " << int(p[k]) << ", not "
                           << c[k];
                }
        }
}

class Orientation : public ::testing::Test {
protected:
    void SetUp() override {
        ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
        ofInitFreeImage();
        dir = fs::temp_directory_path() / ("orientation_test_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    fs::path dir;
};
}  // namespace

TEST_F(Orientation, EachTagInEachFormatComesBackUprightOrAsStoredWhenAsked) {
    struct Format {
        const char* name;
        int tolerance, margin;  // JPEG is lossy; its 8x8 blocks keep quadrant edges
    };
    for (const Format f : {Format{"jpg", 12, 0}, Format{"png", 0, 0}, Format{"webp", 0, 0}, Format{"tif", 0, 0}}) {
        for (const Tag& t : kTags) {
            SCOPED_TRACE(std::string(f.name) + " orientation " + std::to_string(t.value));
            FIBITMAP* dib = quadrants(t.stored, t.swapped);
            const int sw = static_cast<int>(FreeImage_GetWidth(dib)), sh = static_cast<int>(FreeImage_GetHeight(dib));
            const Bytes exif = exifBlock(t.value, t.value % 2 == 0);  // both byte orders
            Bytes file;
            const std::string kind = f.name;
            if (kind == "jpg") file = withJpegExif(encode(dib, FIF_JPEG, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444), exif);
            if (kind == "png") file = withPngExif(encode(dib, FIF_PNG, 0), exif);
            if (kind == "webp") file = withWebpExif(encode(dib, FIF_WEBP, WEBP_LOSSLESS), exif, sw, sh);
            if (kind == "tif") file = tiffFile(dib, t.value);
            FreeImage_Unload(dib);
            EXPECT_EQ(ofExifOrientation(file.data(), file.size()), t.value);
            const std::string path = write(std::string("p.") + f.name, file);

            ofLoadOptions options;
            options.rgb = true;
            ofLoadedPixels px;
            ofLoadResult r = ofLoadPicture(path, px, options);
            ASSERT_TRUE(r.ok()) << r.text;
            expectQuadrants(px, kW, kH, kUpright, f.tolerance, f.margin);

            options.storedOrientation = true;
            r = ofLoadPicture(path, px, options);
            ASSERT_TRUE(r.ok()) << r.text;
            expectQuadrants(px, sw, sh, t.stored, f.tolerance, f.margin);
            ASSERT_TRUE(ofLoadImagePixels(path, px));  // the window's view
            expectQuadrants(px, sw, sh, t.stored, f.tolerance, f.margin);
        }
    }
}

TEST_F(Orientation, GreyAndAlphaPicturesTurnWithTheirOwnPixelSizes) {
    for (const int bpp : {8, 32})
        for (const int tag : {3, 6, 7}) {
            SCOPED_TRACE("bpp " + std::to_string(bpp) + " orientation " + std::to_string(tag));
            const Tag& t = kTags[tag - 1];
            FIBITMAP* dib = quadrants(t.stored, t.swapped, bpp);
            const std::string path = write("p.png", withPngExif(encode(dib, FIF_PNG, 0), exifBlock(tag)));
            FreeImage_Unload(dib);
            ofLoadedPixels px;
            const ofLoadResult r = ofLoadPicture(path, px);
            ASSERT_TRUE(r.ok()) << r.text;
            EXPECT_EQ(px.bytesPerPixel, bpp / 8);
            expectQuadrants(px, kW, kH, kUpright, 0, 0);
            if (bpp == 32) {  // alpha travels with its pixel: it was set to the green value
                for (size_t i = 0; i < px.data.size(); i += 4) ASSERT_EQ(px.data[i + 3], px.data[i + 1]);
            }
        }
}

TEST(ExifReader, DamagedOrHostileBlocksReadAsNoOrientation) {
    const Bytes good = exifBlock(6);
    ASSERT_EQ(ofTiffOrientation(good.data(), good.size()), 6);
    ASSERT_EQ(ofTiffOrientation(exifBlock(8, true).data(), 26), 8);
    struct Case {
        const char* name;
        Bytes block;
    };
    std::vector<Case> cases;
    const auto changed = [&](const char* name, size_t at, const Bytes& bytes, Bytes b = {}) {
        if (b.empty()) b = good;
        for (size_t i = 0; i < bytes.size(); ++i) b.at(at + i) = bytes[i];
        cases.push_back({name, b});
    };
    cases.push_back({"cut inside the entry", Bytes(good.begin(), good.begin() + 20)});
    cases.push_back({"cut before the IFD", Bytes(good.begin(), good.begin() + 9)});
    changed("IFD offset past the end", 4, {0xF0, 0xFF, 0xFF, 0xFF});
    changed("IFD offset inside the header", 4, {4, 0, 0, 0});
    Bytes otherTag = good;
    put16(otherTag, 10, 0x0110, false);
    changed("entry count beyond the block, no orientation in it", 8, {0xFF, 0xFF}, otherTag);
    changed("not SHORT", 12, {4, 0});
    changed("no values", 14, {0, 0, 0, 0});
    changed("value 0", 18, {0, 0});
    changed("value 9", 18, {9, 0});
    changed("byte order mark", 0, {'I', 'M'});
    changed("not 42", 2, {43, 0});
    for (const Case& c : cases) EXPECT_EQ(ofTiffOrientation(c.block.data(), c.block.size()), 1) << c.name;

    // Containers whose lengths lie: the walk stops at the end of the bytes.
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x', 'i', 'f', 0, 0};
    append(jpeg, good);
    EXPECT_EQ(ofExifOrientation(jpeg.data(), jpeg.size()), 1) << "APP1 longer than the file";
    put16(jpeg, 4, static_cast<unsigned>(good.size() + 8), true);
    EXPECT_EQ(ofExifOrientation(jpeg.data(), jpeg.size()), 6);
    EXPECT_EQ(ofExifOrientation(jpeg.data(), jpeg.size() - 1), 1) << "file cut inside APP1";
    Bytes png = text("\x89PNG\r\n\x1a\n\xff\xff\xff\xf0" "eXIf", 16);
    append(png, good);
    EXPECT_EQ(ofExifOrientation(png.data(), png.size()), 1) << "eXIf longer than the file";
    Bytes webp = text("RIFF\0\0\0\0WEBPEXIF\xff\xff\xff\xff", 20);
    append(webp, good);
    EXPECT_EQ(ofExifOrientation(webp.data(), webp.size()), 1) << "EXIF chunk longer than the file";
    put32(webp, 16, static_cast<uint32_t>(good.size()), false);
    EXPECT_EQ(ofExifOrientation(webp.data(), webp.size()), 6);
    for (size_t n = 0; n < jpeg.size(); ++n) ofExifOrientation(jpeg.data(), n);  // every cut, under the sanitizers
}

TEST(OrientPixels, EachOrientationTurnsAThreeByTwoPictureAsWorkedByHand) {
    // Stored:  1 2 3      (grey bytes; the same for 3-byte pixels, each byte thrice)
    //          4 5 6
    const Bytes stored{1, 2, 3, 4, 5, 6};
    const std::vector<Bytes> upright{{},
                                     {1, 2, 3, 4, 5, 6},  // 3 x 2
                                     {3, 2, 1, 6, 5, 4},
                                     {6, 5, 4, 3, 2, 1},
                                     {4, 5, 6, 1, 2, 3},
                                     {1, 4, 2, 5, 3, 6},  // 2 x 3 from here on
                                     {4, 1, 5, 2, 6, 3},
                                     {6, 3, 5, 2, 4, 1},
                                     {3, 6, 2, 5, 1, 4}};
    for (int o = 1; o <= 8; ++o)
        for (const int bpp : {1, 3}) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(bpp) + " bytes a pixel");
            Bytes src, want;
            for (unsigned char v : stored) src.insert(src.end(), bpp, v);
            for (unsigned char v : upright[o]) want.insert(want.end(), bpp, v);
            // Bottom-up source rows with padding, as FreeImage keeps them.
            const ptrdiff_t pitch = 3 * bpp + 5;
            Bytes padded(2 * pitch, 0xEE);
            for (int y = 0; y < 2; ++y) std::copy_n(&src[y * 3 * bpp], 3 * bpp, &padded[(1 - y) * pitch]);
            const int outW = o >= 5 ? 2 : 3;
            Bytes got(want.size(), 0);
            ofOrientPixels(&padded[pitch], -pitch, 3, 2, bpp, o, got.data(), outW * bpp);
            EXPECT_EQ(got, want);
        }
}
