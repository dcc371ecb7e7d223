// picture_check: the render tool's header-first damage checks (decode/ofPictureDamage.cpp,
// compiled here unchanged) run on a file's bytes before the browser decodes it, so a
// lying header (a 69-byte PNG promising 16384 x 16384) is refused at once with the
// tool's own reason. Covers the formats both the browser and the checks know: PNG,
// JPEG, BMP; anything else is left to the browser.
#include "ofImageSource.h"
#include "ofLoadResult.h"
#include "ofPictureDamage.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The format by its signature, and the size its header gives (what FreeImage's
// header-only load reports for these formats: a BMP stored top-down counts its
// height positive). Unknown formats give FIF_UNKNOWN.
FREE_IMAGE_FORMAT sniff(const unsigned char* d, size_t size, long long& w, long long& h) {
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    w = h = 0;
    if (size >= 24 && memcmp(d, kPng, 8) == 0 && memcmp(d + 12, "IHDR", 4) == 0) {
        w = be32(d + 16);
        h = be32(d + 20);
        return FIF_PNG;
    }
    if (size >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return FIF_JPEG;
    if (size >= 26 && d[0] == 'B' && d[1] == 'M') {
        if (le32(d + 14) == 12) {
            w = d[18] | (d[19] << 8);
            h = d[20] | (d[21] << 8);
        } else {
            w = le32(d + 18);
            h = static_cast<int32_t>(le32(d + 22));
            if (h < 0) h = -h;
        }
        return FIF_BMP;
    }
    return FIF_UNKNOWN;
}

std::string gReason;

}  // namespace

extern "C" {

// The tool's refusal for these bytes ("damaged: header promises ..."), or null
// when the checks find nothing that stops the picture from being decoded.
EMSCRIPTEN_KEEPALIVE const char* skewbitPictureDamage(const unsigned char* data, int size) {
    if (!data || size <= 0) return nullptr;
    long long w = 0, h = 0;
    const FREE_IMAGE_FORMAT fif = sniff(data, static_cast<size_t>(size), w, h);
    if (fif == FIF_UNKNOWN || (fif != FIF_JPEG && (w <= 0 || h <= 0))) return nullptr;
    std::string why, warning;
    if (holdsPixels(fif, data, static_cast<size_t>(size), w, h, why, warning)) return nullptr;
    gReason = "damaged: header promises " + std::to_string(w) + " x " + std::to_string(h) + " pixels, " + why;
    return gReason.c_str();
}

// 1 when a w x h picture is within the window's loader's limits (at most
// skewbitMaxPixels() pixels, and its RGB byte count fits a 32-bit int).
EMSCRIPTEN_KEEPALIVE int skewbitPictureFits(double w, double h) {
    return w >= 1 && h >= 1 && w <= INT32_MAX && h <= INT32_MAX &&
           sizeFits(static_cast<long long>(w), static_cast<long long>(h), kMaxPicturePixels);
}

EMSCRIPTEN_KEEPALIVE double skewbitMaxPixels() { return double(kMaxPicturePixels); }

}  // extern "C"
