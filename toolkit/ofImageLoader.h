// ofImageLoader: turns a picture file (any format FreeImage reads, recognised by
// content, then by name) into packed, top-down 8-bit pixels: 1 byte grey, 3 bytes
// RGB or 4 bytes RGBA per pixel. No GL. Failure leaves an empty result. Sizes are
// checked from the file's header before any pixel is decoded.
#pragma once
#include <cstddef>
#include <string>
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

// Start and stop FreeImage. Loading starts it on demand; both are idempotent.
// Starting installs a message handler that drops FreeImage's messages.
void ofInitFreeImage();
void ofCloseFreeImage();

// Decode the file at `path`. Returns false and leaves `out` empty on any failure
// (missing, not a regular non-empty file, unreadable, unknown or refused format,
// undecodable, too large). The name's extension is used only when the content
// is not recognised. The decoding runs in a child process, so a decoder that
// crashes or spins on a hostile file only makes the load fail.
bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out);

// The same from a block of memory, decoded in this process (the fuzz target uses
// it, so that decoder faults show up as crashes there). `nameHint`
// (may be empty) stands in for the file name when the content is not recognised;
// `maxPixels` lowers the size limit (it never raises the 32-bit byte-count limit).
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out);
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                 const std::string& nameHint, long long maxPixels);

// Convert in place to 3 bytes per pixel: grey is spread to R=G=B, alpha dropped.
// An empty picture stays empty (with bytesPerPixel 3).
void ofConvertToRGB(ofLoadedPixels& pixels);
