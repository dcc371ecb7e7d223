// picture_encoder: FreeImage encoding through FreeImageIO on a descriptor, and
// the per-format size limits of FreeImage's writers as measured on this FreeImage
// (3.18): ICO square 16-256, JPEG 2000 at least 32 a side, WebP under 16384.
#include "picture_encoder.h"

#include "ofFdIo.h"
#include "ofFreeImageStart.h"
#include "output_file.h"
#include "png_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBufferBytes = 1 << 16;

unsigned DLL_CALLCONV fdWrite(void* data, unsigned size, unsigned count, fi_handle handle) {
    FdOutput& out = *static_cast<FdOutput*>(handle);
    if (out.error) return 0;
    const size_t bytes = static_cast<size_t>(size) * count;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (out.used + bytes > kBufferBytes) {
        if (!out.flush()) return 0;
        if (bytes >= kBufferBytes) return ofWriteFully(out.fd, p, bytes, out.error) ? count : 0;
    }
    std::memcpy(out.buffer + out.used, p, bytes);
    out.used += bytes;
    return count;
}
unsigned DLL_CALLCONV fdRead(void*, unsigned, unsigned, fi_handle) { return 0; }
int DLL_CALLCONV fdSeek(fi_handle handle, long offset, int origin) {
    FdOutput& out = *static_cast<FdOutput*>(handle);
    if (!out.flush()) return -1;
    return lseek(out.fd, offset, origin) < 0 ? -1 : 0;
}
long DLL_CALLCONV fdTell(fi_handle handle) {
    FdOutput& out = *static_cast<FdOutput*>(handle);
    const off_t at = lseek(out.fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long>(at + static_cast<off_t>(out.used));
}
}  // namespace

FdOutput::FdOutput(int f) : io{fdRead, fdWrite, fdSeek, fdTell}, fd(f), buffer(new unsigned char[kBufferBytes]) {}
FdOutput::~FdOutput() { delete[] buffer; }

bool FdOutput::flush() {
    if (!error && used > 0) ofWriteFully(fd, buffer, used, error);
    used = 0;
    return error == 0;
}

int outputFormatFor(const std::string& path, std::string& reason) {
    ofInitFreeImage();
    const std::string base = nameOf(path);
    if (path == "-" || base.find('.') == std::string::npos) return FIF_PNG;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path.c_str());
    if (fif == FIF_UNKNOWN) {
        reason = "unknown picture format '" + base.substr(base.rfind('.')) + "'";
        return -1;
    }
    // FreeImage lists JPEG-XR as writable, but its writer fails on every picture.
    if (!FreeImage_FIFSupportsWriting(fif) || fif == FIF_JXR ||
        (!FreeImage_FIFSupportsExportBPP(fif, 24) && !FreeImage_FIFSupportsExportBPP(fif, 8))) {
        reason = std::string("FreeImage cannot write ") + FreeImage_GetFormatFromFIF(fif) + " pictures";
        return -1;
    }
    return fif;
}

std::string formatSizeProblem(int format, int w, int h) {
    const std::string size = "; this one is " + std::to_string(w) + " x " + std::to_string(h);
    switch (format) {
        case FIF_ICO:
            if (w != h || w < 16 || w > 256) return "ICO pictures are square, 16 to 256 pixels a side" + size;
            break;
        case FIF_J2K:
        case FIF_JP2:
            if (w < 32 || h < 32) return "JPEG 2000 pictures are at least 32 pixels a side" + size;
            break;
        case FIF_WEBP:
            if (w > 16383 || h > 16383) return "WebP pictures are at most 16383 pixels a side" + size;
            break;
        case FIF_JPEG:
        case FIF_JNG:
            if (w > 65500 || h > 65500) return "JPEG pictures are at most 65500 pixels a side" + size;
            break;
        default: break;
    }
    return "";
}

FIBITMAP* bitmapFromRgb(const unsigned char* rgb, int w, int h) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < h; ++y) {
        // FreeImage counts scan lines from the bottom and keeps B, G, R here.
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
        const unsigned char* s = rgb + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x, s += 3, line += 3) {
            line[FI_RGBA_RED] = s[0];
            line[FI_RGBA_GREEN] = s[1];
            line[FI_RGBA_BLUE] = s[2];
        }
    }
    return dib;
}

bool formatHasQuality(int format) { return format == FIF_JPEG || format == FIF_WEBP; }

bool encodeToFd(int format, const unsigned char* rgb, int w, int h, int fd, std::string& reason, int threads,
                int quality) {
    const std::string sizeProblem = formatSizeProblem(format, w, h);
    if (!sizeProblem.empty()) {
        reason = sizeProblem;
        return false;
    }
    // PNG: our banded encoder, streamed to the file on `threads` cores.
    if (format == FIF_PNG && threads == kSideBySide) return writePngOneCall(fd, rgb, w, h, reason);
    if (format == FIF_PNG) return writePng(fd, rgb, w, h, threads, reason);
    ofInitFreeImage();
    const FREE_IMAGE_FORMAT fif = static_cast<FREE_IMAGE_FORMAT>(format);
    FIBITMAP* dib = bitmapFromRgb(rgb, w, h);
    if (!dib) {
        reason = "out of memory";
        return false;
    }
    if (!FreeImage_FIFSupportsExportBPP(fif, 24)) {
        FIBITMAP* quantised = FreeImage_ColorQuantize(dib, FIQ_WUQUANT);
        FreeImage_Unload(dib);
        dib = quantised;
        if (!dib) {
            reason = "cannot reduce the picture to 256 colours";
            return false;
        }
    }
    // FreeImage takes a JPEG or WebP quality of 1..100 as the save flags themselves.
    const int flags = formatHasQuality(format) ? std::clamp(quality > 0 ? quality : kDefaultQuality, 1, 100) : 0;
    FdOutput out(fd);
    const bool saved = FreeImage_SaveToHandle(fif, dib, &out.io, &out, flags);
    FreeImage_Unload(dib);
    const bool flushed = out.flush();
    if (!flushed) reason = std::strerror(out.error);
    else if (!saved) reason = std::string("FreeImage could not encode ") + FreeImage_GetFormatFromFIF(fif);
    return saved && flushed;
}
