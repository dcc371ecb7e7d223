// ofImageLoader: turns a picture file (any format FreeImage reads, recognised by
// content, then by name) into packed, top-down 8-bit pixels: 1 byte grey, 3 bytes
// RGB or 4 bytes RGBA per pixel. No GL. Failure leaves an empty result.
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
// int) are refused before their pixels are decoded where the format allows.
constexpr long long kMaxPicturePixels = 268435456LL;

// Start and stop FreeImage. Loading starts it on demand; both are idempotent.
void ofInitFreeImage();
void ofCloseFreeImage();

// Decode the file at `path`. Returns false and leaves `out` empty on any failure
// (missing, not a regular file, unknown format, undecodable, too large).
bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out);

// The same from a block of memory (used by tools and the fuzz target).
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out);

// Convert in place to 3 bytes per pixel: grey is spread to R=G=B, alpha dropped.
// An empty picture stays empty (with bytesPerPixel 3).
void ofConvertToRGB(ofLoadedPixels& pixels);
