// ofPictureCheck: sizes as the decoder's probe finds them for these formats: PNG's
// IHDR, JPEG's frame header, BMP's info header (a top-down BMP counts its height
// positive), GIF's screen or first frame (ofImageSource's rule), WebP's canvas.
#include "ofPictureCheck.h"

#include "ofDamageParts.h"
#include "ofImageSource.h"
#include "ofLoadResult.h"
#include "ofPictureDamage.h"

#include <cstdint>
#include <cstring>

namespace {
// The top two bytes are widened before shifting: a byte of 0x80 or more, promoted to int, would
// not fit once shifted by 24.
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
uint32_t le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
uint32_t le32(const unsigned char* p) { return le24(p) | (uint32_t(p[3]) << 24); }
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// A WebP's size: VP8X's canvas, VP8L's 14-bit sides, VP8's key frame header.
bool webpSize(const unsigned char* d, size_t n, long long& w, long long& h) {
    // Bytes 26 to 29 are the last ones read below, so this one check covers all three layouts.
    if (n < 30) return false;
    if (std::memcmp(d + 12, "VP8X", 4) == 0) {
        // Sides are stored less one: bytes 7F 07 00 give 1919, so a width of 1920.
        w = 1 + static_cast<long long>(le24(d + 24));
        h = 1 + static_cast<long long>(le24(d + 27));
        return true;
    }
    if (std::memcmp(d + 12, "VP8L", 4) == 0 && d[20] == 0x2F) {
        // Width less one sits in the low 14 bits, height less one in the next 14.
        const uint32_t bits = le32(d + 21);
        w = 1 + (bits & 0x3FFF);
        h = 1 + ((bits >> 14) & 0x3FFF);
        return true;
    }
    if (std::memcmp(d + 12, "VP8 ", 4) == 0 && d[23] == 0x9D && d[24] == 0x01 && d[25] == 0x2A) {
        // The top two bits hold a scaling hint, not size. Nothing is added here, so a zero side
        // can come out; ofCheckPictureBytes then drops the picture.
        w = le16(d + 26) & 0x3FFF;
        h = le16(d + 28) & 0x3FFF;
        return true;
    }
    return false;
}

FREE_IMAGE_FORMAT sniff(const unsigned char* d, size_t size, long long& w, long long& h) {
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    w = h = 0;
    if (size >= 24 && memcmp(d, kPng, 8) == 0 && memcmp(d + 12, "IHDR", 4) == 0) {
        w = be32(d + 16);
        h = be32(d + 20);
        return FIF_PNG;
    }
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return jpegFrameSize(d, size, w, h) ? FIF_JPEG : FIF_UNKNOWN;
    if (size >= 26 && d[0] == 'B' && d[1] == 'M') {
        // A 12-byte info header is the old kind with 16-bit sides; the others read here have
        // 32-bit ones.
        if (le32(d + 14) == 12) {
            w = le16(d + 18);
            h = le16(d + 20);
        } else {
            w = le32(d + 18);
            // Read as signed, so FFFFFF9C is -100 and becomes 100. In a long long even the lowest
            // 32-bit value can be negated.
            h = static_cast<int32_t>(le32(d + 22));
            if (h < 0) h = -h;
        }
        return FIF_BMP;
    }
    if (size >= 13 && (memcmp(d, "GIF87a", 6) == 0 || memcmp(d, "GIF89a", 6) == 0)) {
        MemoryStream m{d, size, 0};
        Source s = memorySource(&m);
        return headerSize(FIF_GIF, s, w, h) ? FIF_GIF : FIF_UNKNOWN;
    }
    if (size >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WEBP", 4) == 0)
        return webpSize(d, size, w, h) ? FIF_WEBP : FIF_UNKNOWN;
    return FIF_UNKNOWN;
}

std::string sizeText(long long w, long long h) { return std::to_string(w) + " x " + std::to_string(h); }
}  // namespace

// An empty result means no objection, not a good picture: empty input, unrecognised formats and
// unreadable sizes give it too.
std::string ofCheckPictureBytes(const unsigned char* data, size_t size) {
    if (!data || size == 0) return "";
    long long w = 0, h = 0;
    const FREE_IMAGE_FORMAT fif = sniff(data, size, w, h);
    if (fif == FIF_UNKNOWN || w <= 0 || h <= 0) return "";
    std::string why, warning;
    // A warning alone is no damage here and is dropped.
    if (holdsPixels(fif, data, size, w, h, why, warning)) return "";
    return "damaged: header promises " + sizeText(w, h) + " pixels, " + why;
}
