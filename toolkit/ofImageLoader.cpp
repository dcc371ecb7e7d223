// ofImageLoader: FreeImage decoding with depth normalisation to 8-bit grey, RGB or
// RGBA, and channel order fixed to R, G, B on this little-endian layout.
#include "ofImageLoader.h"

#include <FreeImage.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

namespace {
bool gFreeImageStarted = false;

void ignoreFreeImageMessage(FREE_IMAGE_FORMAT, const char*) {}

// Depth-normalise a decoded bitmap: 8-bit grey stays; palette pictures become
// 24-bit through their table; 24/32-bit stay; everything else becomes 24-bit.
// Non-bitmap pixel types (16-bit grey, 16-bit RGB(A), float) are converted to
// 8-bit first. Returns nullptr when it cannot be made a plain bitmap.
FIBITMAP* normalise(FIBITMAP* dib) {
    FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type != FIT_BITMAP) {
        FIBITMAP* converted = nullptr;
        switch (type) {
            case FIT_RGB16:
            case FIT_RGBA16:
                converted = FreeImage_ConvertTo24Bits(dib);
                break;
            case FIT_RGBF:
            case FIT_RGBAF:
                converted = FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0);
                break;
            default:
                converted = FreeImage_ConvertToStandardType(dib, TRUE);
                break;
        }
        FreeImage_Unload(dib);
        if (!converted) return nullptr;
        dib = converted;
        if (FreeImage_GetImageType(dib) != FIT_BITMAP) {
            FreeImage_Unload(dib);
            return nullptr;
        }
    }
    unsigned bpp = FreeImage_GetBPP(dib);
    bool keep = (bpp == 24 || bpp == 32 || (bpp == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK));
    if (!keep) {
        FIBITMAP* converted = FreeImage_ConvertTo24Bits(dib);
        FreeImage_Unload(dib);
        dib = converted;
    }
    return dib;
}

bool sizeAcceptable(long long w, long long h, int bytesPerPixel) {
    if (w <= 0 || h <= 0) return false;
    if (w * h > kMaxPicturePixels) return false;
    if (w * h * 3 > INT_MAX) return false;
    return w * h * bytesPerPixel <= static_cast<long long>(SIZE_MAX / 2);
}

// Copy a normalised bitmap into packed top-down storage with R, G, B order.
bool extract(FIBITMAP* dib, ofLoadedPixels& out) {
    const long long w = FreeImage_GetWidth(dib);
    const long long h = FreeImage_GetHeight(dib);
    const unsigned bpp = FreeImage_GetBPP(dib);
    const int bytesPerPixel = static_cast<int>(bpp / 8);
    if (!sizeAcceptable(w, h, bytesPerPixel)) return false;
    const size_t pitch = static_cast<size_t>(w) * bytesPerPixel;
    out.data.assign(pitch * static_cast<size_t>(h), 0);
    FreeImage_ConvertToRawBits(out.data.data(), dib, static_cast<int>(pitch), bpp, FI_RGBA_RED_MASK,
                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    if (bytesPerPixel > 1) {
        unsigned char* p = out.data.data();
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t i = 0; i < n; ++i, p += bytesPerPixel) {
            unsigned char t = p[0];
            p[0] = p[2];
            p[2] = t;
        }
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bytesPerPixel = bytesPerPixel;
    return true;
}

bool finish(FIBITMAP* dib, ofLoadedPixels& out) {
    if (!dib) return false;
    dib = normalise(dib);
    if (!dib) return false;
    bool ok = extract(dib, out);
    FreeImage_Unload(dib);
    if (!ok) out.clear();
    return ok;
}

bool isRegularNonEmptyFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}
}  // namespace

void ofInitFreeImage() {
    if (gFreeImageStarted) return;
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(ignoreFreeImageMessage);
    gFreeImageStarted = true;
}

void ofCloseFreeImage() {
    if (!gFreeImageStarted) return;
    FreeImage_DeInitialise();
    gFreeImageStarted = false;
}

bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out) {
    out.clear();
    ofInitFreeImage();
    // A pipe or device would block FreeImage's type probe; a directory is no picture.
    if (!isRegularNonEmptyFile(path)) return false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return false;
    return finish(FreeImage_Load(fif, path.c_str(), 0), out);
}

bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out) {
    out.clear();
    ofInitFreeImage();
    if (!data || size == 0 || size > 0xFFFFFFFFu) return false;
    FIMEMORY* mem = FreeImage_OpenMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size));
    if (!mem) return false;
    bool ok = false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromMemory(mem, 0);
    if (fif != FIF_UNKNOWN && FreeImage_FIFSupportsReading(fif))
        ok = finish(FreeImage_LoadFromMemory(fif, mem, 0), out);
    FreeImage_CloseMemory(mem);
    return ok;
}

void ofConvertToRGB(ofLoadedPixels& pixels) {
    if (pixels.empty()) {
        pixels.clear();
        pixels.bytesPerPixel = 3;
        return;
    }
    if (pixels.bytesPerPixel == 3) return;
    const size_t n = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height);
    std::vector<unsigned char> rgb(n * 3);
    const unsigned char* s = pixels.data.data();
    unsigned char* d = rgb.data();
    const int bpp = pixels.bytesPerPixel;
    for (size_t i = 0; i < n; ++i, s += bpp, d += 3) {
        if (bpp == 1) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    pixels.data.swap(rgb);
    pixels.bytesPerPixel = 3;
}
