// ofImageDecode: the FreeImage side of loading, over a block of memory. Two steps,
// so that the caller can fit its limits to the picture in between: probe (format,
// size from the header, refusals, damage the bytes show) and decode (pixels,
// normalised to 8-bit grey, BGR or BGRA, turned upright by the EXIF orientation).
// Runs in the helper and in the fuzz target.
#pragma once
#include "ofCodecSniff.h"
#include "ofLoadResult.h"
#include "ofImageSource.h"

#include <FreeImage.h>

#include <string>
#include <vector>

struct ofProbe {
    ofLoadReason reason = ofLoadReason::Ok;
    std::string text;     // set when reason is not Ok
    std::string warning;  // damage that still leaves pixels to show
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    ofCodec codec = ofCodec::None;  // HEIF, AVIF, JPEG XL: decoded by the codecs module, not FreeImage
    std::string format;             // its name for messages ("JPEG", "HEIF", ...)
    int width = 0, height = 0;
    FIBITMAP* decoded = nullptr;  // a plugin that decoded during its header-only load
    // The EXIF orientation read from the bytes (JPEG, PNG, WebP, TIFF), 1 when none;
    // decoding turns the picture by it, so set 1 to keep the stored layout.
    int orientation = 1;
    // Asked of the decode: FreeImage's load flags (JPEG_CMYK, ...), alpha kept through
    // palettes and 16-bit pictures, and the ICC profile FreeImage read kept in `icc`.
    int loadFlags = 0;
    bool keepAlpha = false;
    bool wantIcc = false;
    std::vector<unsigned char> icc;
    // Keep the stored layout: set by the probe's caller, for the formats that turn
    // themselves (HEIF's rotation and mirror boxes, JPEG XL's orientation).
    bool storedLayout = false;
    int threads = 1;  // decoding threads a codec may use (1: this one only)
    bool ok() const { return reason == ofLoadReason::Ok; }
};

// Detect the format (content first, then `nameHint`'s extension), read the size
// from the header, refuse unsafe formats, oversized pictures and files that cannot
// hold the pixels their header promises.
// `storedLayout`: sizes as stored, for the formats that turn themselves.
ofProbe ofProbePicture(Source& s, const char* nameHint, long long maxPixels, bool storedLayout = false);

// Decode a probed picture. Returns a bitmap of 8 (grey), 24 or 32 bits per pixel
// (32: RGBA, or CMYK when loadFlags asked for it),
// turned by probe.orientation (probe.width and height are its size), or nullptr
// with probe.reason and probe.text set. Damage met while decoding is added to
// probe.warning.
FIBITMAP* ofDecodeProbed(Source& s, const unsigned char* data, size_t size, ofProbe& probe);

// Bytes per pixel a decoded bitmap is delivered with (3 when `rgb`).
int ofDeliveredBytesPerPixel(FIBITMAP* dib, bool rgb);
// Copy row y (0 at the top) as packed R, G, B(, A) or grey bytes.
void ofCopyRow(FIBITMAP* dib, int y, bool rgb, unsigned char* dst);

// A whole load from a block of memory, decoded in this process (the fuzz target
// and the tests use it, so that decoder faults show up as crashes there).
// `nameHint` (may be empty) stands in for the file name when the content is not
// recognised; `maxPixels` lowers the size limit (it never raises the 32-bit
// byte-count limit). As their file twins: ofLoadImagePixelsFromMemory keeps the
// stored orientation, ofLoadPictureFromMemory turns the picture upright.
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out);
bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                 const std::string& nameHint, long long maxPixels);
ofLoadResult ofLoadPictureFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                     const std::string& nameHint, long long maxPixels, bool rgb);
