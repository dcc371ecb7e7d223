// picture_check: the render tool's header-first checks (decode/ofPictureCheck.cpp and
// the damage checks under it, compiled here unchanged) run on a file's bytes before
// the browser decodes it, so a lying header (a 69-byte PNG or a 633-byte JPEG
// promising 16384 x 16384, a GIF screen or an animated WebP canvas of that size over
// 1 x 1 frames, a GIF frame in 3 bytes of LZW) is refused at once with the tool's own
// reason. Covers PNG and APNG, JPEG, BMP, GIF and WebP; anything else is left to the
// browser. Also the loader's size limits, so the page holds no copy of them.
#include "ofImageSource.h"
#include "ofLoadResult.h"
#include "ofPictureCheck.h"

#include <emscripten/emscripten.h>

#include <string>

namespace {
std::string gReason;
}  // namespace

extern "C" {

// The tool's refusal for these bytes ("damaged: header promises ..."), or null when
// the checks find nothing that stops the picture from being decoded.
EMSCRIPTEN_KEEPALIVE const char* skewbitPictureDamage(const unsigned char* data, int size) {
    if (!data || size <= 0) return nullptr;
    gReason = ofCheckPictureBytes(data, static_cast<size_t>(size));
    return gReason.empty() ? nullptr : gReason.c_str();
}

// The tool's refusal of a w x h picture over the loader's limits (more than
// 16384 x 16384 pixels, or an RGB byte count past a 32-bit int), worded as the
// decoder words it; null when it fits.
EMSCRIPTEN_KEEPALIVE const char* skewbitSizeRefusal(double w, double h) {
    if (w >= 1 && h >= 1 && w <= INT32_MAX && h <= INT32_MAX &&
        sizeFits(static_cast<long long>(w), static_cast<long long>(h), kMaxPicturePixels))
        return nullptr;
    gReason = "too large: " + std::to_string(static_cast<long long>(w)) + " x " +
              std::to_string(static_cast<long long>(h)) + " pixels, more than 16384 x 16384";
    return gReason.c_str();
}

}  // extern "C"
