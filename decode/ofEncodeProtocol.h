// ofEncodeProtocol: the render tool asking skewbit-decode's encode mode for one
// still picture in a FreeImage format, so the tool links no FreeImage. Format ids
// are FreeImage's FREE_IMAGE_FORMAT numbers (the encode mode checks they agree).
//   tool -> child (fd 0): Request, then width * height * 3 bytes of packed RGB, top row first,
//                         then (hasAlpha) width * height alpha bytes and the blocks in
//                         Request's order: ICC profile, EXIF (a TIFF structure), XMP, IPTC.
//   child -> tool (fd 1): Reply; when ok, Reply.size bytes of the encoded picture.
// Then the next request, until the tool closes fd 0 (the child exits 0).
#pragma once
#include "ofSanitizer.h"

#include <cstdint>

namespace encodeproto {

constexpr uint32_t kMagic = 0x53424531;  // "SBE1"
constexpr int kTextBytes = 240;

struct Request {
    uint32_t magic;
    int32_t format;       // a FREE_IMAGE_FORMAT number
    int32_t width, height;
    int32_t flags;        // FreeImage's save flags (a JPEG or WebP quality)
    int32_t frameTimeMs;  // >= 0: a GIF frame's FrameTime tag; -1: none
    int32_t hasAlpha;     // 1: an alpha plane follows the pixels (formats that hold alpha)
    uint32_t iccBytes, exifBytes, xmpBytes, iptcBytes;
};
constexpr uint32_t kMaxBlockBytes = 16u << 20;
// Our own flag beside FreeImage's JPEG save flags: JPEG_OPTIMIZE.
constexpr int32_t kJpegOptimise = 0x20000;

struct Reply {
    int32_t ok;             // 1: the picture follows; 0: `text` says why not
    uint64_t size;          // the encoded bytes that follow
    char text[kTextBytes];  // one line, NUL-terminated
};

// Memory: the pixels, FreeImage's bitmap and its palette copy, the growing
// memory stream (twice the output while it grows) and the encoders' own work
// (JPEG 2000 keeps 32-bit samples: 12 bytes a pixel, twice), generously.
inline unsigned long long addressSpace(long long pixels) {
    return (1ULL << 30) + 64ULL * static_cast<unsigned long long>(pixels);
}
// CPU: 30 s and 3 s a megapixel, far beyond what any writer needs; only a stuck
// encoder meets it.
inline double cpuSeconds(long long pixels) {
    double s = 30.0 + 3.0 * static_cast<double>(pixels) / 1e6;
#ifdef SKEWBIT_ASAN
    s *= 4;
#endif
    return s;
}

}  // namespace encodeproto
