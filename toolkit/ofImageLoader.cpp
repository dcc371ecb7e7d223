// ofImageLoader: FreeImage decoding behind a size gate. Files and memory blocks
// both go through one FreeImageIO path; the picture's size is read from its header
// (FreeImage's header-only load, or our own parse of the few formats it cannot read
// that way) and refused before decoding when too big. Pixels end as 8-bit R, G, B.
#include "ofImageLoader.h"

#include "ofImageSource.h"
#include "ofIsolatedDecode.h"
#include "ofSanitizer.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool gFreeImageStarted = false;

void ignoreFreeImageMessage(FREE_IMAGE_FORMAT, const char*) {}
void ignoreTiffMessage(const char*, const char*, va_list) {}

// FreeImage leaves libtiff's own handlers in place, which print every unknown
// EXIF tag to stderr. libtiff is loaded with FreeImage; silence it if it is there.
void silenceTiff() {
    using Handler = void (*)(const char*, const char*, va_list);
    using Setter = Handler (*)(Handler);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (void* sym = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<Setter>(sym)(ignoreTiffMessage);
}

// ---- Depth normalisation and extraction.

// 8-bit grey stays; palette pictures (inverted grey too) become 24-bit through
// their table; 24/32-bit stay; other depths become 24-bit. 16-bit and float pixel
// types are brought to 8 bits first. Returns nullptr when that is impossible.
FIBITMAP* normalise(FIBITMAP* dib) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type != FIT_BITMAP) {
        FIBITMAP* converted = nullptr;
        switch (type) {
            case FIT_UINT16: converted = FreeImage_ConvertTo8Bits(dib); break;
            case FIT_RGB16:
            case FIT_RGBA16: converted = FreeImage_ConvertTo24Bits(dib); break;
            case FIT_FLOAT:
            case FIT_RGBF:
            case FIT_RGBAF: converted = FreeImage_ToneMapping(dib, FITMO_DRAGO03, 0, 0); break;
            default: converted = FreeImage_ConvertToStandardType(dib, TRUE); break;
        }
        FreeImage_Unload(dib);
        if (!converted) return nullptr;
        dib = converted;
        if (FreeImage_GetImageType(dib) != FIT_BITMAP) {
            FreeImage_Unload(dib);
            return nullptr;
        }
    }
    const unsigned bpp = FreeImage_GetBPP(dib);
    if (bpp == 24 || bpp == 32 || (bpp == 8 && FreeImage_GetColorType(dib) == FIC_MINISBLACK)) return dib;
    FIBITMAP* converted = FreeImage_ConvertTo24Bits(dib);
    FreeImage_Unload(dib);
    return converted;
}

// Copy a normalised bitmap into packed top-down storage with R, G, B order.
bool extract(FIBITMAP* dib, long long maxPixels, ofLoadedPixels& out) {
    const long long w = FreeImage_GetWidth(dib);
    const long long h = FreeImage_GetHeight(dib);
    const unsigned bpp = FreeImage_GetBPP(dib);
    const int bytesPerPixel = static_cast<int>(bpp / 8);
    if (!FreeImage_HasPixels(dib) || !FreeImage_GetBits(dib) || !sizeFits(w, h, maxPixels)) return false;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) return false;
    if (w * bytesPerPixel > INT_MAX) return false;
    const size_t pitch = static_cast<size_t>(w) * bytesPerPixel;
    out.data.assign(pitch * static_cast<size_t>(h), 0);
    FreeImage_ConvertToRawBits(out.data.data(), dib, static_cast<int>(pitch), bpp, FI_RGBA_RED_MASK,
                               FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    if (bytesPerPixel > 1) {
        unsigned char* p = out.data.data();
        unsigned char* end = p + out.data.size();
        for (; p < end; p += bytesPerPixel) std::swap(p[0], p[2]);
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bytesPerPixel = bytesPerPixel;
    return true;
}

// Detect, check the size, decode, normalise and extract.
bool loadFromSource(Source& s, const char* nameHint, long long maxPixels, ofLoadedPixels& out) {
    out.clear();
    ofInitFreeImage();
    if (!s.rewind()) return false;
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeFromHandle(&s.io, s.handle, 0);
    if (fif == FIF_UNKNOWN && nameHint && *nameHint) fif = FreeImage_GetFIFFromFilename(nameHint);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif)) return false;

    // Refused outright, from fuzzer finds. CUT: FreeImage's run-length decoder
    // writes past its bitmap. EXR: OpenEXR trusts its header's attribute sizes,
    // channel sampling and more, and spins or allocates gigabytes on small files.
    if (fif == FIF_CUT || fif == FIF_EXR) return false;
    if (fif == FIF_TARGA && !tgaSane(s)) return false;
    const bool pnm = fif == FIF_PBM || fif == FIF_PBMRAW || fif == FIF_PGM || fif == FIF_PGMRAW ||
                     fif == FIF_PPM || fif == FIF_PPMRAW;
    if (pnm && !pnmFits(s, maxPixels)) return false;
    FIBITMAP* dib = nullptr;
    if (FreeImage_FIFSupportsNoPixels(fif)) {
        if (!s.rewind()) return false;
        FIBITMAP* header = FreeImage_LoadFromHandle(fif, &s.io, s.handle, FIF_LOAD_NOPIXELS);
        if (!header) return false;
        const bool fits = sizeFits(FreeImage_GetWidth(header), FreeImage_GetHeight(header), maxPixels);
        if (fits && FreeImage_HasPixels(header)) dib = header;  // the plugin decoded anyway
        else FreeImage_Unload(header);
        if (!fits) return false;
    } else if (!headerFits(fif, s, maxPixels)) {
        return false;
    }
    if (!dib) {
        if (!s.rewind()) return false;
        dib = FreeImage_LoadFromHandle(fif, &s.io, s.handle, 0);
        if (!dib) return false;
    }
    dib = normalise(dib);
    if (!dib) return false;
    const bool ok = extract(dib, maxPixels, out);
    FreeImage_Unload(dib);
    if (!ok) out.clear();
    return ok;
}
}  // namespace

void ofInitFreeImage() {
    if (gFreeImageStarted) return;
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(ignoreFreeImageMessage);
    silenceTiff();
    gFreeImageStarted = true;
}

void ofCloseFreeImage() {
    if (!gFreeImageStarted) return;
    FreeImage_DeInitialise();
    gFreeImageStarted = false;
}

namespace {
// Time: generous for a legitimate picture (decoding runs far faster than 1 MB of
// file per second), short for the few-byte files that make a decoder spin.
// Memory: enough for the largest accepted picture and its conversions; sanitizer
// builds reserve huge address ranges of their own, so they get no cap.
ofDecodeLimits decodeLimitsFor(long long fileBytes) {
    ofDecodeLimits limits;
    limits.seconds = 5.0 + static_cast<double>(fileBytes) / (1 << 20);
#ifdef SKEWBIT_ASAN
    limits.addressSpace = 0;
#else
    limits.addressSpace = 6ULL << 30;
#endif
    return limits;
}
}  // namespace

bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out) {
    out.clear();
    // Open without blocking (a pipe would hang a plain open or FreeImage's probe),
    // then insist on a regular, non-empty file; symlinks are followed, loops fail.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return false;
    }
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        return false;
    }
    // FreeImage's decoders are not safe against hostile files (crashes, endless
    // loops), so a file is decoded in a child process that may die or be killed.
    Source s = fileSource(file);
    const bool ok = ofDecodeIsolated(
        [&](ofLoadedPixels& px) { return loadFromSource(s, path.c_str(), kMaxPicturePixels, px); },
        decodeLimitsFor(st.st_size), out);
    fclose(file);
    return ok;
}

bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out) {
    return ofLoadImagePixelsFromMemory(data, size, out, std::string(), kMaxPicturePixels);
}

bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                 const std::string& nameHint, long long maxPixels) {
    out.clear();
    if (!data || size == 0 || size > static_cast<size_t>(LONG_MAX)) return false;
    MemoryStream stream{data, size, 0};
    Source s = memorySource(&stream);
    return loadFromSource(s, nameHint.c_str(), std::min(maxPixels, kMaxPicturePixels), out);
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
