// picture_extras: the profile is read from the file's own bytes (JPEG, PNG, WebP,
// TIFF, PSD), else taken from what FreeImage read while decoding. A CMYK picture is
// loaded as CMYK only when it carries a CMYK profile; without one FreeImage's own
// conversion stays, as the window shows it.
#include "picture_extras.h"

#include "ofDecodeProtocol.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

using namespace decodeproto;

PictureExtras::PictureExtras(uint32_t flags, const unsigned char* file, size_t size, ofProbe& probe) : flags_(flags) {
    const bool colour = (flags & (kFlagColourKeep | kFlagColourSrgb)) != 0;
    if (colour || (flags & kFlagMetadata)) meta_ = readPictureMetadata(file, size, (flags & kFlagMetadata) != 0);
    if (!colour) meta_.icc.clear();
    probe.wantIcc = colour && meta_.icc.empty();
    probe.keepAlpha = (flags & kFlagAlpha) != 0;
    if (colour && !meta_.icc.empty() && iccSpace(meta_.icc) == IccSpace::Cmyk) {
        if (probe.fif == FIF_JPEG) probe.loadFlags |= JPEG_CMYK;
        else if (probe.fif == FIF_TIFF) probe.loadFlags |= TIFF_CMYK;
        else if (probe.fif == FIF_PSD) probe.loadFlags |= PSD_CMYK;
    }
    if (flags & kFlagMetadata) {
        const bool gps = (flags & kFlagGps) != 0;
        if (!meta_.exif.empty() && !cleanExif(meta_.exif, gps)) meta_.exif.clear();
        if (!meta_.xmp.empty()) cleanXmp(meta_.xmp, gps);
    }
}

void PictureExtras::decoded(FIBITMAP* dib, ofProbe& probe) {
    if (meta_.icc.empty()) meta_.icc.swap(probe.icc);
    width_ = static_cast<int>(FreeImage_GetWidth(dib));
    const unsigned bpp = FreeImage_GetBPP(dib);
    const bool cmyk = bpp == 32 && FreeImage_GetColorType(dib) == FIC_CMYK;
    const bool grey = bpp == 8;
    hasAlpha_ = (flags_ & kFlagAlpha) && bpp == 32 && !cmyk;
    if (hasAlpha_) alpha_.resize(static_cast<size_t>(width_) * FreeImage_GetHeight(dib));
    if (meta_.icc.empty()) return;
    // What the pixels are in, and whether the output can hold it: RGB outputs hold
    // an RGB profile only, so grey and CMYK pictures are turned into sRGB.
    const IccSpace space = iccSpace(meta_.icc);
    const bool srgbAsked = (flags_ & kFlagColourSrgb) != 0;
    if (cmyk && space == IccSpace::Cmyk) convert_ = Convert::Cmyk;
    else if (grey && space == IccSpace::Grey) convert_ = Convert::Grey;
    else if (!cmyk && !grey && space == IccSpace::Rgb) convert_ = srgbAsked && !iccIsSrgb(meta_.icc) ? Convert::Rgb : Convert::None;
    else {
        meta_.icc.clear();  // a profile for other pixels than these: of no use
        return;
    }
    if (convert_ != Convert::None) {
        converter_ = std::make_unique<SrgbConverter>(meta_.icc, space);
        if (!converter_->ok()) {
            converter_.reset();
            convert_ = Convert::None;
            if (space != IccSpace::Rgb) meta_.icc.clear();
            return;
        }
        note_ = convert_ == Convert::Cmyk ? "CMYK colours turned into sRGB through the picture's profile"
                                          : "colours turned into sRGB through the picture's profile";
        meta_.icc.clear();
    } else if (srgbAsked) {
        meta_.icc.clear();  // sRGB already
    }
}

void PictureExtras::copyRow(FIBITMAP* dib, int y, unsigned char* dst) const {
    const unsigned char* s = FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y);
    if (convert_ == Convert::Cmyk) {
        converter_->convertCmyk(s, static_cast<size_t>(width_), dst);
        return;
    }
    if (FreeImage_GetBPP(dib) == 32 && FreeImage_GetColorType(dib) == FIC_CMYK) {
        // CMYK without a profile it can use (not loaded so): ink taken off white.
        for (int x = 0; x < width_; ++x, s += 4, dst += 3) {
            const int k = 255 - s[3];
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<unsigned char>((255 - s[c]) * k / 255);
        }
        return;
    }
    ofCopyRow(dib, y, true, dst);
    if (hasAlpha_) {
        unsigned char* a = const_cast<unsigned char*>(alpha_.data()) + static_cast<size_t>(y) * width_;
        for (int x = 0; x < width_; ++x) a[x] = s[4 * x + FI_RGBA_ALPHA];
    }
    if (converter_) converter_->convert(dst, static_cast<size_t>(width_));
}

void PictureExtras::copyRows(FIBITMAP* dib, int y0, int n, unsigned char* dst, int threads) const {
    const size_t rowBytes = static_cast<size_t>(width_) * 3;
    // Conversions are worth threads (each its own rows); plain copies are not.
    const int workers = converter_ ? std::max(1, std::min(threads, n)) : 1;
    const auto rows = [&](int from, int to) {
        for (int y = from; y < to; ++y) copyRow(dib, y0 + y, dst + rowBytes * static_cast<size_t>(y));
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) {
        try {
            pool.emplace_back(rows, n * t / workers, n * (t + 1) / workers);
        } catch (const std::system_error&) {
            rows(n * t / workers, n * (t + 1) / workers);  // no thread: this one does it
        }
    }
    rows(0, n / workers);
    for (std::thread& t : pool) t.join();
}

bool PictureExtras::opaque() const {
    for (unsigned char a : alpha_)
        if (a != 255) return false;
    return true;
}
