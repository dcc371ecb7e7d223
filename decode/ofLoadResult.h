// ofLoadResult: what a picture load is and comes to: the pixels, the size limits,
// the reasons a load fails and the options of a load. Plain types shared by the
// loader's client, the decoder program and the protocol between them.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What travels beside a picture's pixels when the caller asks for it (ofLoadOptions):
// its transparency and its colour and other descriptions, as blocks of bytes.
struct ofPictureExtras {
    std::vector<unsigned char> alpha;  // width * height bytes; empty when the picture is opaque
    std::vector<unsigned char> icc;    // the ICC profile the pixels are in; empty: sRGB
    std::vector<unsigned char> exif;   // a TIFF structure (no "Exif\0\0"), orientation 1
    std::vector<unsigned char> xmp;    // an XMP packet, orientation 1
    std::vector<unsigned char> iptc;   // IPTC-IIM records
    // One line when the decoder changed the colours (a CMYK picture through its
    // profile, a conversion to sRGB); empty otherwise.
    std::string colourNote;
    void clear() { *this = ofPictureExtras{}; }
};

// Pixel data as the loader delivers it: rows from the top, packed, no padding.
struct ofLoadedPixels {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;              // 0 when empty, else 1, 3 or 4
    std::vector<unsigned char> data;    // width * height * bytesPerPixel bytes
    ofPictureExtras extras;             // filled as ofLoadOptions asks; empty otherwise

    bool empty() const { return width == 0 || height == 0; }
    void clear() { width = height = bytesPerPixel = 0; data.clear(); data.shrink_to_fit(); extras.clear(); }
};

// Largest picture accepted, in pixels: 16384 x 16384, the biggest texture a common
// driver takes. Bigger pictures (and any whose RGB byte count overflows a 32-bit
// int) are refused before their pixels are decoded.
constexpr long long kMaxPicturePixels = 268435456LL;
// Largest file handed to the decoder (it holds the whole file in memory): room
// for an uncompressed float RGBA picture at the size limit, and its headers.
constexpr long long kMaxPictureFileBytes = 5LL << 30;

// Why a load failed. The numbers travel between the loader and its helper.
enum class ofLoadReason {
    Ok = 0,
    Missing,          // no such file (or a folder on its path is missing)
    Unreadable,       // exists but cannot be read (permissions, I/O error)
    NotRegularFile,   // a folder, pipe, device, socket or symlink loop
    UnknownFormat,    // not a picture format the decoder reads
    RefusedFormat,    // a format whose decoder is not trusted (CUT, EXR, ...)
    TooLarge,         // more pixels than kMaxPicturePixels
    Damaged,          // broken beyond use, or promising more than the file holds
    DecoderCrashed,   // the helper died of a fault or sent a broken reply
    DecoderStopped,   // the helper was stopped: forbidden system call, time or memory
    HelperNotFound,   // skewbit-decode is not installed where it is looked for
};

// What a load came to. `text` is one line for a person, starting with the reason's
// name ("damaged: ..."); `warning` is set on a successful load of a damaged file
// (what was read is shown; PNG rows not read are mid grey, JPEG blocks repeat the last colour).
struct ofLoadResult {
    ofLoadReason reason = ofLoadReason::Ok;
    std::string text;
    std::string warning;
    bool ok() const { return reason == ofLoadReason::Ok; }
};

inline ofLoadResult ofLoadFailure(ofLoadReason reason, std::string text) {
    ofLoadResult r;
    r.reason = reason;
    r.text = std::move(text);
    return r;
}

// What decoding a picture is expected to cost, from its header, read by the
// decoder program (nothing is decoded then).
struct ofPictureMeasure {
    int width = 0, height = 0;
    // Expected peak memory of the whole load, in bytes: the decoder's (the file,
    // its working bitmaps for this format) and the pixels delivered to the caller.
    unsigned long long peakBytes = 0;
};

// The measure of a w x h picture whose decoder expects `decoderPeak` bytes: the
// caller's copy is up to 4 bytes a pixel, as the loader delivers them.
inline ofPictureMeasure ofMeasureOf(int w, int h, unsigned long long decoderPeak) {
    return ofPictureMeasure{w, h, decoderPeak + 4ULL * static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h)};
}

// What the decoder does with a picture's colours.
enum class ofColourMode {
    Stored,  // the window's pixels: no profile read, CMYK converted as the window shows it
    Keep,    // the pixels as stored with their ICC profile beside them; CMYK and profiled
             // grey (which an RGB output cannot hold) turned into sRGB through their profile
    Srgb,    // every picture with a profile turned into sRGB through it
};

struct ofLoadOptions {
    bool rgb = false;          // deliver 3 bytes per pixel (grey spread, alpha dropped)
    ofColourMode colour = ofColourMode::Stored;
    bool alpha = false;        // with rgb: the alpha channel in extras.alpha
    bool metadata = false;     // EXIF, XMP and IPTC in extras (orientation reset to 1, GPS removed)
    bool gps = false;          // with metadata: GPS kept
    // Keep the layout the file stores; by default a picture is turned upright by its
    // EXIF orientation (JPEG, PNG, WebP, TIFF) or its own (HEIF's rotation and mirror,
    // JPEG XL's), as photo viewers show it.
    bool storedOrientation = false;
    // Threads the decoder may use for a picture whose codec decodes on several (HEIF,
    // AVIF, JPEG XL); 0: one per CPU, at most 8. A folder's pictures take one each.
    int threads = 0;
    // Called once the header is read and before the picture is decoded, with what the
    // decode is expected to cost; it may wait (a memory budget making room), and the
    // decoder waits with it. Not called when the header already says why not.
    std::function<void(const ofPictureMeasure&)> beforeDecode;
    // For tests only: limits in place of the ones computed from the picture's size
    // (0: computed), and a fault the helper acts out once its input is read.
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::string selfTest;
};

// A short lowercase name of the reason ("decoder stopped"); tests and messages use it.
const char* ofLoadReasonName(ofLoadReason reason);
