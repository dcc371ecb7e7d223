// ofImageDecode: decoding behind the size gate and the damage checks. The
// picture's size is read from its header (FreeImage's header-only load, libwebp's,
// the codecs module's for HEIF, AVIF and JPEG XL, or our own parse of the formats
// FreeImage cannot read that way) before any pixel is decoded. FreeImage decodes
// the formats it reads but WebP (libwebp) and those of the codecs module.
// FreeImage's messages are caught per thread: libjpeg's warnings name the damage.
#include "ofImageDecode.h"

#include "ofCodecModule.h"
#include "ofDamageParts.h"
#include "ofFreeImageStart.h"
#include "ofGifBlocks.h"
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

// A 16-bit CMYK bitmap (TIFF and PSD loaded as separated CMYK) as 8-bit CMYK, which
// the colour step converts; other bitmaps are left as they are.
FIBITMAP* cmykTo8Bits(FIBITMAP* dib) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(dib);
    if (FreeImage_GetImageType(dib) != FIT_RGBA16 || !icc || !(icc->flags & FIICC_COLOR_IS_CMYK)) return dib;
    const int w = static_cast<int>(FreeImage_GetWidth(dib)), h = static_cast<int>(FreeImage_GetHeight(dib));
    FIBITMAP* out = FreeImage_Allocate(w, h, 32);
    if (out) {
        for (int y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const FIRGBA16*>(FreeImage_GetScanLine(dib, y));
            BYTE* d = FreeImage_GetScanLine(out, y);
            for (int x = 0; x < w; ++x, d += 4) {  // C, M, Y, K in the order they are stored
                d[0] = static_cast<BYTE>(s[x].red >> 8);
                d[1] = static_cast<BYTE>(s[x].green >> 8);
                d[2] = static_cast<BYTE>(s[x].blue >> 8);
                d[3] = static_cast<BYTE>(s[x].alpha >> 8);
            }
        }
        FreeImage_GetICCProfile(out)->flags |= FIICC_COLOR_IS_CMYK;
    }
    FreeImage_Unload(dib);
    return out;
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

// A GIF's first frame on its logical screen, as browsers, Pillow and the clip
// decoder show it, where the frame lies inside a larger screen: the rest is the
// background colour of the global palette, or black where the first frame has a
// transparent colour or there is no global palette. A frame that covers the screen
// (or reaches past it, as sloppy files do) is the picture as before.
FIBITMAP* onLogicalScreen(FIBITMAP* frame, const unsigned char* data, size_t size) {
    GifLayout gif;
    if (!ofReadGifLayout(data, size, gif, 1) || gif.frames.empty()) return frame;
    const GifFrame& f = gif.frames[0];
    const long long sw = gif.screenWidth, sh = gif.screenHeight;
    const int fw = static_cast<int>(FreeImage_GetWidth(frame)), fh = static_cast<int>(FreeImage_GetHeight(frame));
    if (fw != f.width || fh != f.height || f.left + f.width > sw || f.top + f.height > sh ||
        (f.width == sw && f.height == sh))
        return frame;
    const unsigned bpp = FreeImage_GetBPP(frame);
    FIBITMAP* screen = FreeImage_Allocate(static_cast<int>(sw), static_cast<int>(sh), static_cast<int>(bpp),
                                          FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (!screen) return frame;
    unsigned char fill[4] = {0, 0, 0, 255};  // in FreeImage's byte order
    if (f.transparentIndex < 0 && gif.globalPalette && gif.background < gif.globalColours) {
        const unsigned char* c = data + gif.globalPalette + 3 * gif.background;
        if (bpp == 8) fill[0] = c[0];
        else fill[FI_RGBA_RED] = c[0], fill[FI_RGBA_GREEN] = c[1], fill[FI_RGBA_BLUE] = c[2];
    }
    if (bpp == 8) std::memcpy(FreeImage_GetPalette(screen), FreeImage_GetPalette(frame), 256 * sizeof(RGBQUAD));
    const unsigned bytes = bpp / 8;
    for (long long y = 0; y < sh; ++y) {
        unsigned char* row = FreeImage_GetScanLine(screen, static_cast<int>(sh - 1 - y));
        for (long long x = 0; x < sw; ++x) std::memcpy(row + x * bytes, fill, bytes);
        if (y >= f.top && y < f.top + fh)
            std::memcpy(row + f.left * bytes, FreeImage_GetScanLine(frame, static_cast<int>(fh - 1 - (y - f.top))),
                        static_cast<size_t>(fw) * bytes);
    }
    FreeImage_Unload(frame);
    return screen;
}

// The formats of the codecs module: its probe, put in FreeImage's words.
ofProbe probeCodec(ofProbe p, const unsigned char* data, size_t size, long long maxPixels) {
    p.format = ofCodecFormatName(data, size);
    const ofCodecProbe c = ofProbeCodec(p.codec, data, size, p.storedLayout);
    if (c.result < 0)
        return refuse(p, ofLoadReason::HelperNotFound, "decoder helper not found: " + c.why);
    if (c.result != 0) return refuse(p, ofLoadReason::Damaged, "damaged: " + p.format + " header cannot be read (" + c.why + ")");
    if (c.width <= 0 || c.height <= 0) return refuse(p, ofLoadReason::Damaged, "damaged: header gives no size");
    if (!sizeFits(c.width, c.height, maxPixels))
        return refuse(p, ofLoadReason::TooLarge,
                      "too large: " + sizeText(c.width, c.height) + " pixels, more than " +
                          (maxPixels >= kMaxPicturePixels ? std::string("16384 x 16384")
                                                          : std::to_string(maxPixels) + " pixels"));
    p.width = c.width;
    p.height = c.height;
    return p;
}

// What the unknown-format refusal says: what the programs read, and what to do.
const char* const kUnknownFormat =
    "unknown format: not a picture Skewbit reads (it reads JPEG, PNG, HEIC, AVIF, JPEG XL, WebP, GIF, TIFF, BMP "
    "and more); save it as one of them";
}  // namespace

ofProbe ofProbePicture(Source& s, const char* nameHint, long long maxPixels, bool storedLayout) {
    ofProbe p;
    p.storedLayout = storedLayout;
    const auto* m = static_cast<const MemoryStream*>(s.handle);
    p.codec = ofSniffCodec(m->data, m->size);
    if (p.codec != ofCodec::None) return probeCodec(std::move(p), m->data, m->size, maxPixels);
    ofInitFreeImage();
    ofFreeImageMessages quiet;
    if (!s.rewind()) return refuse(p, ofLoadReason::Damaged, "damaged: cannot be read");
    p.fif = FreeImage_GetFileTypeFromHandle(&s.io, s.handle, 0);
    const bool byName = p.fif == FIF_UNKNOWN;
    if (byName && nameHint && *nameHint) p.fif = FreeImage_GetFIFFromFilename(nameHint);
    if (p.fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(p.fif))
        return refuse(p, ofLoadReason::UnknownFormat, kUnknownFormat);
    const std::string format = FreeImage_GetFormatFromFIF(p.fif);
    p.format = format;
    // Known by its name only: a header that does not read means it is no such picture.
    const ofLoadReason unreadable = byName ? ofLoadReason::UnknownFormat : ofLoadReason::Damaged;
    const std::string unreadableText =
        byName ? "unknown format: its name says " + format + ", but its content is no " + format +
                     " picture (nor any other Skewbit reads)"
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
    std::string why;
    // A JPEG's frame header is checked against its scans before FreeImage reads it
    // (its reader sets up a progressive picture's coefficients while reading the header).
    if (p.fif == FIF_JPEG && jpegFrameSize(m->data, m->size, w, h) && !jpegHolds(m->data, m->size, why, p.warning))
        return refuse(p, ofLoadReason::Damaged, "damaged: header promises " + sizeText(w, h) + " pixels, " + why);
    if (pnm) {
        if (!pnmSize(s, w, h)) return refuse(p, ofLoadReason::Damaged, "damaged: not a clean PNM header");
    } else if (p.fif == FIF_WEBP) {
        if (!ofWebpSize(m->data, m->size, w, h)) return refuse(p, unreadable, unreadableText);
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
    if (p.fif != FIF_JPEG && !holdsPixels(p.fif, m->data, m->size, w, h, why, p.warning))
        return refuse(p, ofLoadReason::Damaged, "damaged: header promises " + sizeText(w, h) + " pixels, " + why);
    if (carriesOrientation(p.fif)) p.orientation = ofExifOrientation(m->data, m->size);
    return p;
}

namespace {
FIBITMAP* decodeCodec(const unsigned char* data, size_t size, ofProbe& p) {
    ofCodecProbe c;
    FIBITMAP* dib = ofDecodeCodec(p.codec, data, size, p.storedLayout, p.threads, c, p.icc);
    if (!p.wantIcc) p.icc.clear();  // as FreeImage's profile: only when asked for
    if (dib) return dib;
    if (c.result < 0) p.reason = ofLoadReason::HelperNotFound, p.text = "decoder helper not found: " + c.why;
    else if (c.result == 2) p.reason = ofLoadReason::TooLarge, p.text = "too large: " + c.why;
    else p.reason = ofLoadReason::Damaged, p.text = "damaged: " + p.format + " data cannot be decoded (" + c.why + ")";
    return nullptr;
}
}  // namespace

FIBITMAP* ofDecodeProbed(Source& s, const unsigned char* data, size_t size, ofProbe& p) {
    if (p.codec != ofCodec::None) {
        FIBITMAP* dib = decodeCodec(data, size, p);
        if (!dib) return nullptr;
        p.width = static_cast<int>(FreeImage_GetWidth(dib));
        p.height = static_cast<int>(FreeImage_GetHeight(dib));
        if (sizeFits(p.width, p.height, kMaxPicturePixels)) return dib;
        FreeImage_Unload(dib);
        p.reason = ofLoadReason::Damaged;
        p.text = "damaged: decoded to no usable pixels";
        return nullptr;
    }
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
        p.text = "damaged: " + p.format + " data cannot be decoded";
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
    if (p.loadFlags && dib) dib = cmykTo8Bits(dib);
    if (dib) dib = normalise(dib, p.keepAlpha);
    if (dib && p.fif == FIF_GIF) dib = onLogicalScreen(dib, data, size);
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
    ofProbe p = ofProbePicture(s, nameHint.c_str(), std::min(maxPixels, kMaxPicturePixels), !upright);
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
