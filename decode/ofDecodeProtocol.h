// ofDecodeProtocol: what the loader and its helper, skewbit-decode, say to each
// other over two pipes, and the limits the loader puts on the helper. Both ends
// are built from this header; the loader checks every field it receives.
#pragma once
#include "ofLoadResult.h"
#include "ofSanitizer.h"

#include <cstdint>

// loader -> helper (stdin):  Request, then Request.size bytes of the file, later
//                            one byte 'g' ("go") once the probe was accepted (or
//                            end of file: only the probe was wanted).
// helper -> loader (stdout): Probe; when its reason is Ok and "go" came: Pixels,
//                            then height rows of width * bytesPerPixel bytes; then,
//                            when the request asked for any of kExtraFlags, Extras
//                            and its blocks in its order (alpha, ICC, EXIF, XMP, IPTC).
namespace decodeproto {

constexpr uint32_t kMagic = 0x53424431;  // "SBD1"
constexpr uint32_t kFlagRgb = 1;
// Keep the stored layout: the EXIF orientation is not applied (by default it is).
constexpr uint32_t kFlagStoredOrientation = 2;
// Colour (ofColourMode): Keep reads the ICC profile and sends it, Srgb converts.
constexpr uint32_t kFlagColourKeep = 4;
constexpr uint32_t kFlagColourSrgb = 8;
constexpr uint32_t kFlagAlpha = 16;     // with kFlagRgb: the alpha plane, when there is one
constexpr uint32_t kFlagMetadata = 32;  // EXIF, XMP, IPTC, cleaned (orientation 1, no GPS)
constexpr uint32_t kFlagGps = 64;       // with kFlagMetadata: GPS kept
constexpr uint32_t kExtraFlags = kFlagColourKeep | kFlagColourSrgb | kFlagAlpha | kFlagMetadata;
// Largest block of each kind accepted (alpha is the picture's size).
constexpr uint32_t kMaxBlockBytes = 16u << 20;
// Bits 8-15: decoding threads the helper may use (0: one per CPU, at most 8).
constexpr uint32_t kThreadsShift = 8;
constexpr uint32_t kThreadsMask = 0xFF00;
constexpr int kTextBytes = 240;

struct Request {
    uint32_t magic;
    uint32_t flags;
    uint64_t size;
    char hint[24];  // "x.EXT" from the file name, for formats known only by name
};

struct Probe {
    int32_t reason;  // ofLoadReason
    int32_t width, height;
    char text[kTextBytes];  // the reason's text, or a warning when Ok
    uint64_t peakBytes;     // the helper's expected peak memory decoding it
};

struct Pixels {
    int32_t reason;
    int32_t width, height, bytesPerPixel;
    char text[kTextBytes];  // as in Probe
};

struct Extras {
    uint32_t alphaBytes;  // 0, or width * height
    uint32_t iccBytes, exifBytes, xmpBytes, iptcBytes;
    char note[kTextBytes];  // ofPictureExtras::colourNote
};

// CPU time the helper may use, counted from its start. The probe reads headers
// only. Decoding gets 10 s plus 1 s per megapixel: the slowest format measured
// needs a fifth of that at the size limit (bench/decode_bench).
constexpr double kProbeCpuSeconds = 10.0;
inline double decodeCpuSeconds(long long pixels) {
    double s = 10.0 + static_cast<double>(pixels) / 1e6;
#ifdef SKEWBIT_ASAN
    s *= 4;  // sanitizer builds decode several times slower
#endif
    return s;
}
// Wall-clock backstop, only against a helper that is stuck (stopped, or waiting
// on a pipe): far beyond what the CPU budget allows on a busy machine.
inline double wallSeconds(double cpuSeconds) { return 120.0 + 10.0 * cpuSeconds; }

// Address space: the file's bytes twice over and room for the picture's bitmaps
// (the widest pixel type FreeImage decodes to, and its 8-bit conversions).
inline unsigned long long addressSpace(unsigned long long fileBytes, long long pixels) {
    return (1ULL << 30) + 2 * fileBytes + 32ULL * static_cast<unsigned long long>(pixels);
}

}  // namespace decodeproto
