// ofImageDecode: FreeImage decoding behind the size gate and the damage checks.
// The picture's size is read from its header (FreeImage's header-only load, or our
// own parse of the formats it cannot read that way) before any pixel is decoded.
// FreeImage's messages are caught per thread: libjpeg's warnings name the damage.
#include "ofImageDecode.h"

#include "ofFreeImageStart.h"
#include "orientation.h"
#include "ofPictureDamage.h"
#include "ofPngSalvage.h"
#include "ofWebpDecode.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// libjpeg's warnings about damaged data (the first one of a file is passed on).
std::string jpegDamage(const std::string& messages) {
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(start, end - start);
        if (line.find("Corrupt JPEG data") != std::string::npos || line.find("Premature end") != std::string::npos ||
            line.find("Inconsistent progression") != std::string::npos)
            return "damaged: " + line;
        start = end + 1;
    }
    return std::string();
}

// 8-bit grey stays; palette pictures (inverted grey too) become 24-bit through
// their table; 24/32-bit stay; other depths become 24-bit. 16-bit and float pixel
// types are brought to 8 bits first. Returns nullptr when that is impossible.
// With `keepAlpha`, transparent palettes and 16-bit RGBA become 32-bit instead.
FIBITMAP* normalise(FIBITMAP* dib, bool keepAlpha) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(dib);
    if (type != FIT_BITMAP) {
        FIBITMAP* converted = nullptr;
        switch (type) {
            case FIT_UINT16: converted = FreeImage_ConvertTo8Bits(dib); break;
            case FIT_RGBA16: converted = keepAlpha ? FreeImage_ConvertTo32Bits(dib) : FreeImage_ConvertTo24Bits(dib); break;
            case FIT_RGB16: converted = FreeImage_ConvertTo24Bits(dib); break;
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
    FIBITMAP* converted = keepAlpha && FreeImage_IsTransparent(dib) ? FreeImage_ConvertTo32Bits(dib)
                                                                     : FreeImage_ConvertTo24Bits(dib);
    FreeImage_Unload(dib);
    return converted;
}

ofProbe refuse(ofProbe p, ofLoadReason reason, std::string text) {
    if (p.decoded) FreeImage_Unload(p.decoded);
    p.decoded = nullptr;
    p.reason = reason;
    p.text = std::move(text);
    return p;
}

std::string sizeText(long long w, long long h) { return std::to_string(w) + " x " + std::to_string(h); }

// A normalised bitmap turned by an EXIF orientation into a new one; nullptr when
// there is no memory for it. FreeImage keeps rows bottom-up: both are walked from
// their top row with a negative stride.
FIBITMAP* turnUpright(FIBITMAP* dib, int orientation) {
    const int w = static_cast<int>(FreeImage_GetWidth(dib)), h = static_cast<int>(FreeImage_GetHeight(dib));
    const unsigned bpp = FreeImage_GetBPP(dib);
    const bool swap = ofOrientationSwapsSides(orientation);
    FIBITMAP* out = FreeImage_Allocate(swap ? h : w, swap ? w : h, static_cast<int>(bpp), FI_RGBA_RED_MASK,
                                       FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!out) return nullptr;
    if (bpp == 8) std::memcpy(FreeImage_GetPalette(out), FreeImage_GetPalette(dib), 256 * sizeof(RGBQUAD));
    const int outH = static_cast<int>(FreeImage_GetHeight(out));
    ofOrientPixels(FreeImage_GetScanLine(dib, h - 1), -static_cast<ptrdiff_t>(FreeImage_GetPitch(dib)), w, h,
                   static_cast<int>(bpp / 8), orientation, FreeImage_GetScanLine(out, outH - 1),
                   -static_cast<ptrdiff_t>(FreeImage_GetPitch(out)));
    return out;
}

// The formats whose files carry an EXIF orientation that viewers follow.
bool carriesOrientation(FREE_IMAGE_FORMAT fif) {
    return fif == FIF_JPEG || fif == FIF_PNG || fif == FIF_WEBP || fif == FIF_TIFF;
}
}  // namespace

ofProbe ofProbePicture(Source& s, const char* nameHint, long long maxPixels) {
    ofProbe p;
    ofInitFreeImage();
    ofFreeImageMessages quiet;
    if (!s.rewind()) return refuse(p, ofLoadReason::Damaged, "damaged: cannot be read");
    p.fif = FreeImage_GetFileTypeFromHandle(&s.io, s.handle, 0);
    const bool byName = p.fif == FIF_UNKNOWN;
    if (byName && nameHint && *nameHint) p.fif = FreeImage_GetFIFFromFilename(nameHint);
    if (p.fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(p.fif))
        return refuse(p, ofLoadReason::UnknownFormat, "unknown format: not a picture format FreeImage reads");
    const std::string format = FreeImage_GetFormatFromFIF(p.fif);
    // Known by its name only: a header that does not read means it is no such picture.
    const ofLoadReason unreadable = byName ? ofLoadReason::UnknownFormat : ofLoadReason::Damaged;
    const std::string unreadableText =
        byName ? "unknown format: no picture format FreeImage reads (the name says " + format + ")"
               : "damaged: " + format + " header cannot be read";

    // Refused outright, from fuzzer finds. CUT: FreeImage's run-length decoder
    // writes past its bitmap. EXR: OpenEXR trusts its header's attribute sizes,
    // channel sampling and more, and spins or allocates gigabytes on small files.
    // MNG, PICT: no cheap size. IFF, XBM: FreeImage loops for ever on a file that
    // ends early.
    if (p.fif == FIF_CUT || p.fif == FIF_EXR || p.fif == FIF_MNG || p.fif == FIF_PICT || p.fif == FIF_IFF ||
        p.fif == FIF_XBM)
        return refuse(p, ofLoadReason::RefusedFormat,
                      "refused format: " + format + " (its decoder is not safe on damaged files)");
    if (p.fif == FIF_TARGA && !tgaSane(s)) return refuse(p, unreadable, unreadableText);
    const bool pnm = p.fif == FIF_PBM || p.fif == FIF_PBMRAW || p.fif == FIF_PGM || p.fif == FIF_PGMRAW ||
                     p.fif == FIF_PPM || p.fif == FIF_PPMRAW;
    long long w = 0, h = 0;
    if (pnm) {
        if (!pnmSize(s, w, h)) return refuse(p, ofLoadReason::Damaged, "damaged: not a clean PNM header");
    } else if (FreeImage_FIFSupportsNoPixels(p.fif)) {
        if (!s.rewind()) return refuse(p, ofLoadReason::Damaged, "damaged: cannot be read");
        FIBITMAP* header = FreeImage_LoadFromHandle(p.fif, &s.io, s.handle, FIF_LOAD_NOPIXELS);
        if (!header) return refuse(p, unreadable, unreadableText);
        w = FreeImage_GetWidth(header);
        h = FreeImage_GetHeight(header);
        if (FreeImage_HasPixels(header)) p.decoded = header;  // the plugin decoded anyway
        else FreeImage_Unload(header);
    } else if (!headerSize(p.fif, s, w, h)) {
        return refuse(p, unreadable, unreadableText);
    }
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX)
        return refuse(p, ofLoadReason::Damaged, "damaged: header gives no size");
    if (!sizeFits(w, h, maxPixels))
        return refuse(p, ofLoadReason::TooLarge,
                      "too large: " + sizeText(w, h) + " pixels, more than " +
                          (maxPixels >= kMaxPicturePixels ? std::string("16384 x 16384")
                                                          : std::to_string(maxPixels) + " pixels"));
    p.width = static_cast<int>(w);
    p.height = static_cast<int>(h);
    std::string why;
    const auto* m = static_cast<const MemoryStream*>(s.handle);
    if (!holdsPixels(p.fif, m->data, m->size, w, h, why, p.warning))
        return refuse(p, ofLoadReason::Damaged, "damaged: header promises " + sizeText(w, h) + " pixels, " + why);
    if (carriesOrientation(p.fif)) p.orientation = ofExifOrientation(m->data, m->size);
    return p;
}

FIBITMAP* ofDecodeProbed(Source& s, const unsigned char* data, size_t size, ofProbe& p) {
    ofFreeImageMessages caught;
    FIBITMAP* dib = p.decoded;
    p.decoded = nullptr;
    if (!dib && p.fif == FIF_WEBP) dib = ofDecodeWebp(data, size);
    else if (!dib && s.rewind()) dib = FreeImage_LoadFromHandle(p.fif, &s.io, s.handle, p.loadFlags);
    // FreeImage gives up on a PNG cut short or with a bad checksum; libpng, asked
    // directly, hands over the rows it could read.
    if (!dib && p.fif == FIF_PNG && !p.warning.empty()) dib = ofSalvagePng(data, size);
    if (!dib) {
        p.reason = ofLoadReason::Damaged;
        p.text = "damaged: " + std::string(FreeImage_GetFormatFromFIF(p.fif)) + " data cannot be decoded";
        return nullptr;
    }
    if (p.fif == FIF_JPEG && p.warning.empty()) p.warning = jpegDamage(caught.messages);
    if (p.wantIcc) {
        const FIICCPROFILE* icc = FreeImage_GetICCProfile(dib);
        if (icc && icc->data && icc->size > 0) {
            const auto* b = static_cast<const unsigned char*>(icc->data);
            p.icc.assign(b, b + icc->size);
        }
    }
    dib = normalise(dib, p.keepAlpha);
    if (dib && p.orientation != 1 && FreeImage_HasPixels(dib) && FreeImage_GetBits(dib)) {
        FIBITMAP* turned = turnUpright(dib, p.orientation);
        FreeImage_Unload(dib);
        if (!turned) {
            p.reason = ofLoadReason::TooLarge;
            p.text = "too large: no memory to turn the picture upright";
            return nullptr;
        }
        dib = turned;
    }
    const long long w = dib ? FreeImage_GetWidth(dib) : 0, h = dib ? FreeImage_GetHeight(dib) : 0;
    if (!dib || !FreeImage_HasPixels(dib) || !FreeImage_GetBits(dib) || !sizeFits(w, h, kMaxPicturePixels)) {
        if (dib) FreeImage_Unload(dib);
        p.reason = ofLoadReason::Damaged;
        p.text = "damaged: decoded to no usable pixels";
        return nullptr;
    }
    p.width = static_cast<int>(w);
    p.height = static_cast<int>(h);
    return dib;
}

int ofDeliveredBytesPerPixel(FIBITMAP* dib, bool rgb) { return rgb ? 3 : static_cast<int>(FreeImage_GetBPP(dib) / 8); }

void ofCopyRow(FIBITMAP* dib, int y, bool rgb, unsigned char* d) {
    const int w = static_cast<int>(FreeImage_GetWidth(dib));
    const int bpp = static_cast<int>(FreeImage_GetBPP(dib) / 8);
    const unsigned char* s = FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y);
    if (bpp == 1) {
        if (!rgb) {
            memcpy(d, s, static_cast<size_t>(w));
            return;
        }
        for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
        return;
    }
    const int out = rgb ? 3 : bpp;
    for (int x = 0; x < w; ++x, s += bpp, d += out) {
        d[0] = s[FI_RGBA_RED];
        d[1] = s[FI_RGBA_GREEN];
        d[2] = s[FI_RGBA_BLUE];
        if (out == 4) d[3] = s[FI_RGBA_ALPHA];
    }
}

namespace {
ofLoadResult loadFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out, const std::string& nameHint,
                            long long maxPixels, bool rgb, bool upright) {
    out.clear();
    ofLoadResult r;
    if (!data || size == 0 || size > static_cast<size_t>(LONG_MAX)) {
        r.reason = ofLoadReason::Damaged;
        r.text = "damaged: the file is empty";
        return r;
    }
    MemoryStream stream{data, size, 0};
    Source s = memorySource(&stream);
    ofProbe p = ofProbePicture(s, nameHint.c_str(), std::min(maxPixels, kMaxPicturePixels));
    if (!upright) p.orientation = 1;
    FIBITMAP* dib = p.reason == ofLoadReason::Ok ? ofDecodeProbed(s, data, size, p) : nullptr;
    r.reason = p.reason;
    r.text = p.text;
    if (!dib) {
        if (r.ok()) r.reason = ofLoadReason::Damaged;
        return r;
    }
    r.warning = p.warning;
    const int bpp = ofDeliveredBytesPerPixel(dib, rgb);
    const size_t pitch = static_cast<size_t>(p.width) * bpp;
    out.data.resize(pitch * static_cast<size_t>(p.height));
    for (int y = 0; y < p.height; ++y) ofCopyRow(dib, y, rgb, out.data.data() + pitch * y);
    FreeImage_Unload(dib);
    out.width = p.width;
    out.height = p.height;
    out.bytesPerPixel = bpp;
    return r;
}
}  // namespace

ofLoadResult ofLoadPictureFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                     const std::string& nameHint, long long maxPixels, bool rgb) {
    return loadFromMemory(data, size, out, nameHint, maxPixels, rgb, true);
}

bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out) {
    return ofLoadImagePixelsFromMemory(data, size, out, std::string(), kMaxPicturePixels);
}

bool ofLoadImagePixelsFromMemory(const unsigned char* data, size_t size, ofLoadedPixels& out,
                                 const std::string& nameHint, long long maxPixels) {
    return loadFromMemory(data, size, out, nameHint, maxPixels, false, false).ok();
}
