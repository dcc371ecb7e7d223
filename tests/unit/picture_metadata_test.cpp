// picture_metadata_test: the decoder's reading and editing of a picture's blocks on
// hand-made bytes: a JPEG's profile in pieces put back in order (and a missing
// piece dropping it), EXIF edits (orientation 1, the GPS IFD unlinked and zeroed,
// the thumbnail dropped), XMP edits that keep its length, and hostile EXIF whose
// offsets point outside or at itself left alone or refused, never read past.
#include "picture_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// A big-endian TIFF structure: IFD0 at 8 with Orientation 6, a copyright string
// and a GPS pointer; the GPS IFD with a latitude (three rationals, out of line);
// IFD1 (a thumbnail) with its JPEG bytes.
Bytes exifBlock() {
    Bytes b(200, 0);
    std::memcpy(b.data(), "MM\0*", 4);
    put32(b, 4, 8);
    put16(b, 8, 3);  // IFD0: 3 entries
    const size_t e = 10;
    put16(b, e, 0x0112), put16(b, e + 2, 3), put32(b, e + 4, 1), put16(b, e + 8, 6);
    put16(b, e + 12, 0x8298), put16(b, e + 14, 2), put32(b, e + 16, 4), std::memcpy(&b[e + 20], "Jan", 4);
    put16(b, e + 24, 0x8825), put16(b, e + 26, 4), put32(b, e + 28, 1), put32(b, e + 32, 60);
    put32(b, e + 36, 120);  // next IFD: the thumbnail's
    put16(b, 60, 1);        // GPS IFD: the latitude, 3 rationals at 80
    put16(b, 62, 0x0002), put16(b, 64, 5), put32(b, 66, 3), put32(b, 70, 80);
    for (size_t i = 80; i < 104; ++i) b[i] = 0x51;
    put16(b, 120, 2);  // IFD1: JPEGInterchangeFormat at 160, 16 bytes
    put16(b, 122, 0x0201), put16(b, 124, 4), put32(b, 126, 1), put32(b, 130, 160);
    put16(b, 134, 0x0202), put16(b, 136, 4), put32(b, 138, 1), put32(b, 142, 16);
    for (size_t i = 160; i < 176; ++i) b[i] = 0xEE;
    return b;
}

TEST(PictureMetadata, ExifIsResetItsPositionAndThumbnailGone) {
    Bytes x = exifBlock();
    ASSERT_TRUE(cleanExif(x, false));
    EXPECT_EQ(x[10 + 8] << 8 | x[10 + 9], 1);                // orientation 1
    EXPECT_EQ(x[8] << 8 | x[9], 2);                          // the GPS entry is gone
    EXPECT_EQ(x[10 + 12] << 8 | x[10 + 13], 0x8298);         // the copyright stays
    EXPECT_EQ(std::string(x.begin() + 30, x.begin() + 33), "Jan");
    for (size_t i = 34; i < 50; ++i) EXPECT_EQ(x[i], 0) << "next-IFD field and the freed entry, at " << i;
    for (size_t i = 60; i < 200; ++i) EXPECT_EQ(x[i], 0) << "GPS and thumbnail bytes remain at " << i;

    Bytes kept = exifBlock();
    ASSERT_TRUE(cleanExif(kept, true));
    EXPECT_EQ(kept[8] << 8 | kept[9], 3);
    EXPECT_EQ(kept[80], 0x51);  // the latitude stays
    EXPECT_EQ(kept[160], 0);    // the thumbnail goes all the same
}

TEST(PictureMetadata, HostileExifIsNeverReadPast) {
    // Cut anywhere: a structure that does not hold its IFD is refused, never read past
    // (the sanitizer build would see it).
    const Bytes whole = exifBlock();
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
        cut.shrink_to_fit();
        const bool ok = cleanExif(cut, false);
        EXPECT_EQ(ok, n >= 50) << n;
    }
    // Offsets that point outside the block or at IFD0 itself.
    Bytes looping = exifBlock();
    put32(looping, 10 + 32, 8);   // GPS IFD = IFD0
    put32(looping, 10 + 36, 8);   // thumbnail IFD = IFD0
    put32(looping, 70, 0xFFFFFFF0);
    EXPECT_TRUE(cleanExif(looping, false));
    EXPECT_EQ(looping[8] << 8 | looping[9], 2);
    Bytes outside = exifBlock();
    put32(outside, 10 + 32, 0x7FFFFFFF);
    put32(outside, 10 + 36, 190);  // an IFD whose entries run past the end
    put16(outside, 190, 40);
    EXPECT_TRUE(cleanExif(outside, false));
    Bytes nowhere = {'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};  // IFD0 far past the end
    EXPECT_FALSE(cleanExif(nowhere, false));
}

TEST(PictureMetadata, XmpEditsKeepItsLength) {
    const std::string packet =
        "<x:xmpmeta><rdf:Description tiff:Orientation=\"6\" exif:GPSLatitude=\"51,30N\" dc:x=\"y\">"
        "<exif:GPSLongitude>0,7W</exif:GPSLongitude><tiff:Orientation>8</tiff:Orientation>"
        "<dc:rights>Jane</dc:rights></rdf:Description></x:xmpmeta>";
    Bytes x(packet.begin(), packet.end());
    cleanXmp(x, false);
    const std::string out(x.begin(), x.end());
    EXPECT_EQ(out.size(), packet.size());
    EXPECT_NE(out.find("tiff:Orientation=\"1\""), std::string::npos) << out;
    EXPECT_NE(out.find("<tiff:Orientation>1</tiff:Orientation>"), std::string::npos) << out;
    EXPECT_EQ(out.find("GPS"), std::string::npos) << out;
    EXPECT_EQ(out.find("51,30N"), std::string::npos) << out;
    EXPECT_NE(out.find("dc:x=\"y\""), std::string::npos) << out;
    EXPECT_NE(out.find("<dc:rights>Jane</dc:rights>"), std::string::npos) << out;
    Bytes gps(packet.begin(), packet.end());
    cleanXmp(gps, true);
    EXPECT_NE(std::string(gps.begin(), gps.end()).find("exif:GPSLatitude=\"51,30N\""), std::string::npos);
}

// A JPEG's APP2 profile pieces come back in their numbered order; a missing piece
// drops the profile rather than give a broken one.
TEST(PictureMetadata, JpegProfilePiecesAreJoinedInOrder) {
    const auto app2 = [](int seq, int count, const std::string& data) {
        Bytes m(4);
        m.reserve(4 + 14 + data.size());
        m[0] = 0xFF, m[1] = 0xE2;
        put16(m, 2, static_cast<unsigned>(2 + 14 + data.size()));
        const char head[] = "ICC_PROFILE";
        m.insert(m.end(), head, head + 12);
        m.push_back(static_cast<unsigned char>(seq));
        m.push_back(static_cast<unsigned char>(count));
        m.insert(m.end(), data.begin(), data.end());
        return m;
    };
    const std::string first(100, 'a'), second(60, 'b');
    Bytes jpeg = {0xFF, 0xD8};
    for (const Bytes& m : {app2(2, 2, second), app2(1, 2, first)}) jpeg.insert(jpeg.end(), m.begin(), m.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    const PictureMetadata m = readPictureMetadata(jpeg.data(), jpeg.size(), false);
    EXPECT_EQ(std::string(m.icc.begin(), m.icc.end()), first + second);

    Bytes missing = {0xFF, 0xD8};
    const Bytes only = app2(1, 2, first + second);
    missing.insert(missing.end(), only.begin(), only.end());
    EXPECT_TRUE(readPictureMetadata(missing.data(), missing.size(), false).icc.empty());
}
}  // namespace
