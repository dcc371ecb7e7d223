// ofImageLoader: turns a picture file (any format FreeImage reads, recognised by
// content, then by name) into packed, top-down 8-bit pixels: 1 byte grey, 3 bytes
// RGB or 4 bytes RGBA per pixel. No GL. Files are decoded by the sealed helper
// program skewbit-decode; a failed load leaves an empty result and says why.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Pixel data as the loader delivers it: rows from the top, packed, no padding.
struct ofLoadedPixels {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 0;              // 0 when empty, else 1, 3 or 4
    std::vector<unsigned char> data;    // width * height * bytesPerPixel bytes

    bool empty() const { return width == 0 || height == 0; }
    void clear() { width = height = bytesPerPixel = 0; data.clear(); data.shrink_to_fit(); }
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
    UnknownFormat,    // not a picture format FreeImage reads
    RefusedFormat,    // a format whose decoder is not trusted (CUT, EXR, ...)
    TooLarge,         // more pixels than kMaxPicturePixels
    Damaged,          // broken beyond use, or promising more than the file holds
    DecoderCrashed,   // the helper died of a fault or sent a broken reply
    DecoderStopped,   // the helper was stopped: forbidden system call, time or memory
    HelperNotFound,   // skewbit-decode is not installed where it is looked for
};

// A short lowercase name of the reason ("decoder stopped"); tests and messages use it.
const char* ofLoadReasonName(ofLoadReason reason);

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

struct ofLoadOptions {
    bool rgb = false;          // deliver 3 bytes per pixel (grey spread, alpha dropped)
    // Keep the layout the file stores; by default a picture is turned upright by its
    // EXIF orientation (JPEG, PNG, WebP, TIFF), as photo viewers show it.
    bool storedOrientation = false;
    // For tests only: limits in place of the ones computed from the picture's size
    // (0: computed), and a fault the helper acts out once its input is read.
    double cpuSeconds = 0;
    double wallSeconds = 0;
    std::string selfTest;
};

// Decode the file at `path` in the helper. Only regular, non-empty files are read
// (opened without blocking; symlinks followed). The name's extension is used only
// when the content is not recognised.
ofLoadResult ofLoadPicture(const std::string& path, ofLoadedPixels& out, const ofLoadOptions& options = {});
// The same, yes or no (the window's view: the stored orientation, as it always showed).
bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out);

// Where skewbit-decode is looked for: an explicit path set here (tests), else
// beside the running program, three folders up (the window inside its bundle),
// or in ../lib/skewbit/ (installed). Empty when it is in none of them.
void ofSetDecoderHelper(const std::string& path);
std::string ofFindDecoderHelper();
// The same search for a program in `programFolder` (a benchmark asks where the
// window would find it).
std::string ofFindDecoderHelperFor(const std::string& programFolder);

// The same from a block of memory, decoded in this process (the fuzz target uses
// it, so that decoder faults show up as crashes there). `nameHint` (may be empty)
// stands in for the file name when the content is not recognised; `maxPixels`
// lowers the size limit (it never raises the 32-bit byte-count limit). As their
// twins: ofLoadImagePixelsFromMemory keeps the stored orientation, ofLoadPictureFromMemory
// turns the picture upright.
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out);
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                 const std::string& nameHint, long long maxPixels);
ofLoadResult ofLoadPictureFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                     const std::string& nameHint, long long maxPixels, bool rgb);

// Start and stop FreeImage for in-process use. Idempotent. Starting installs a
// message handler that keeps FreeImage's messages out of the output.
void ofInitFreeImage();
void ofCloseFreeImage();

// Convert in place to 3 bytes per pixel: grey is spread to R=G=B, alpha dropped.
// An empty picture stays empty (with bytesPerPixel 3).
void ofConvertToRGB(ofLoadedPixels& pixels);
