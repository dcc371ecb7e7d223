// image_files: frames to and from files. Fixtures the tests lay beside the program
// and failure PNGs are written with FreeImage; a file is read back through the
// program's own loader, so a test sees the pixels the window gets.
#include "harness.h"

#include "ofFreeImageStart.h"
#include "ofImageLoader.h"

#include <FreeImage.h>

namespace e2e {

Frame::Frame(int w, int h, unsigned char r, unsigned char g, unsigned char b)
    : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3) {
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
}

namespace {

// FreeImage keeps rows bottom-up and 24-bit pixels as blue, green, red.
FIBITMAP* toBitmap(const Frame& f) {
    FIBITMAP* dib = FreeImage_Allocate(f.width, f.height, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < f.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, f.height - 1 - y);
        for (int x = 0; x < f.width; ++x) {
            const unsigned char* p = f.at(x, y);
            row[3 * x + FI_RGBA_RED] = p[0];
            row[3 * x + FI_RGBA_GREEN] = p[1];
            row[3 * x + FI_RGBA_BLUE] = p[2];
        }
    }
    return dib;
}

bool save(FREE_IMAGE_FORMAT fif, FIBITMAP* dib, const std::string& path, int flags) {
    if (!dib) return false;
    const bool ok = FreeImage_Save(fif, dib, path.c_str(), flags) != 0;
    FreeImage_Unload(dib);
    return ok;
}

}  // namespace

bool writePng(const std::string& path, const Frame& frame) {
    ofInitFreeImage();
    return save(FIF_PNG, toBitmap(frame), path, PNG_DEFAULT);
}

bool writeGreyPng(const std::string& path, const Frame& frame) {
    ofInitFreeImage();
    // An 8-bit bitmap comes with a grey ramp palette: a grey-level PNG.
    FIBITMAP* dib = FreeImage_Allocate(frame.width, frame.height, 8);
    if (!dib) return false;
    for (int y = 0; y < frame.height; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, frame.height - 1 - y);
        for (int x = 0; x < frame.width; ++x) row[x] = frame.at(x, y)[0];
    }
    return save(FIF_PNG, dib, path, PNG_DEFAULT);
}

bool writeJpeg(const std::string& path, const Frame& frame) {
    ofInitFreeImage();
    return save(FIF_JPEG, toBitmap(frame), path, JPEG_QUALITYGOOD);
}

Frame decodeWithLoader(const std::string& path) {
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // a test program has no helper beside it
    ofLoadedPixels pixels;
    Frame f;
    if (!ofLoadImagePixels(path, pixels)) return f;
    ofConvertToRGB(pixels);
    f.width = pixels.width;
    f.height = pixels.height;
    f.rgb = pixels.data;
    return f;
}

}  // namespace e2e
