// orientation: the EXIF Orientation reader over the four containers that carry it,
// the display-matrix reading, and the one pixel turn both use. Offsets are kept in
// 64 bits and compared with what is left, so no length in the file can wrap them.
#include "orientation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const unsigned char* p) { return le16(p + 2) << 16 | le16(p); }

int valid(uint32_t v) { return v >= 1 && v <= 8 ? static_cast<int>(v) : 1; }

const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

int jpegOrientation(const unsigned char* d, size_t n) {
    // Markers from the start of image; the EXIF block comes before the first scan.
    for (size_t at = 2; at + 4 <= n;) {
        if (d[at] != 0xFF) return 1;
        const unsigned char marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;
        const uint64_t len = be16(d + at + 2);
        if (len < 2 || len > n - at - 2) return 1;
        if (marker == 0xE1 && len >= 2 + sizeof kExifHeader && std::memcmp(d + at + 4, kExifHeader, 6) == 0)
            return ofTiffOrientation(d + at + 10, static_cast<size_t>(len - 8));
        at += 2 + static_cast<size_t>(len);
    }
    return 1;
}

int pngOrientation(const unsigned char* d, size_t n) {
    for (size_t at = 8; at + 12 <= n;) {
        const uint64_t len = be32(d + at);
        if (len > n - at - 12) return 1;
        if (std::memcmp(d + at + 4, "eXIf", 4) == 0) return ofTiffOrientation(d + at + 8, static_cast<size_t>(len));
        if (std::memcmp(d + at + 4, "IEND", 4) == 0) return 1;
        at += 12 + static_cast<size_t>(len);
    }
    return 1;
}

int webpOrientation(const unsigned char* d, size_t n) {
    for (size_t at = 12; at + 8 <= n;) {
        const uint64_t len = le32(d + at + 4);
        if (len > n - at - 8) return 1;
        if (std::memcmp(d + at, "EXIF", 4) == 0) {
            const unsigned char* p = d + at + 8;
            size_t size = static_cast<size_t>(len);
            // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
            if (size >= 6 && std::memcmp(p, kExifHeader, 6) == 0) p += 6, size -= 6;
            return ofTiffOrientation(p, size);
        }
        at += 8 + static_cast<size_t>(len + (len & 1));  // chunks are padded to even sizes
    }
    return 1;
}

// The sign of one of the matrix's 16.16 entries, 0 when it is small beside `scale`.
int signOf(int32_t v, int64_t scale) {
    const int64_t a = std::llabs(static_cast<int64_t>(v));
    if (a * 64 < scale) return 0;
    return v < 0 ? -1 : 1;
}

template <int Bpp>
void turn(const unsigned char* base, ptrdiff_t stepX, ptrdiff_t stepY, int outW, int outH, int bpp,
          unsigned char* dst, ptrdiff_t dstStride) {
    // Tiles, so that reading down the source's columns stays within the cache;
    // mirrored rows are read along rows, whole.
    const int n = Bpp ? Bpp : bpp;
    const int tile = stepX == -n ? outW : 32;
    for (int ty = 0; ty < outH; ty += tile)
        for (int tx = 0; tx < outW; tx += tile) {
            const int yEnd = std::min(outH, ty + tile), xEnd = std::min(outW, tx + tile);
            for (int y = ty; y < yEnd; ++y) {
                const unsigned char* s = base + stepY * y + stepX * tx;
                unsigned char* d = dst + dstStride * y + static_cast<ptrdiff_t>(tx) * n;
                for (int x = tx; x < xEnd; ++x, s += stepX, d += n) std::memcpy(d, s, Bpp ? Bpp : bpp);
            }
        }
}
}  // namespace

int ofTiffOrientation(const unsigned char* d, size_t n) {
    if (!d || n < 8) return 1;
    bool little;
    if (d[0] == 'I' && d[1] == 'I') little = true;
    else if (d[0] == 'M' && d[1] == 'M') little = false;
    else return 1;
    const auto u16 = [&](uint64_t at) { return little ? le16(d + at) : be16(d + at); };
    const auto u32 = [&](uint64_t at) { return little ? le32(d + at) : be32(d + at); };
    if (u16(2) != 42) return 1;
    const uint64_t ifd = u32(4);
    if (ifd < 8 || ifd + 2 > n) return 1;
    const uint64_t count = u16(ifd);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + 12 * i;
        if (entry + 12 > n) return 1;
        if (u16(entry) != 0x0112) continue;
        // SHORT, one value, kept in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return 1;
        return valid(u16(entry + 8));
    }
    return 1;
}

int ofExifOrientation(const unsigned char* d, size_t n) {
    if (!d) return 1;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) return jpegOrientation(d, n);
    if (n >= 8 && std::memcmp(d, kPng, 8) == 0) return pngOrientation(d, n);
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) return webpOrientation(d, n);
    if (n >= 8 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return ofTiffOrientation(d, n);
    return 1;
}

int ofDisplayMatrixOrientation(const int32_t m[9]) {
    if (!m) return 1;
    // A stored pixel (x, y) is shown at (a x + c y, b x + d y), moved into view.
    const int32_t a = m[0], b = m[1], c = m[3], d = m[4];
    const int64_t scale = std::max({std::llabs(int64_t(a)), std::llabs(int64_t(b)), std::llabs(int64_t(c)),
                                    std::llabs(int64_t(d))});
    if (scale == 0) return 1;
    const int sa = signOf(a, scale), sb = signOf(b, scale), sc = signOf(c, scale), sd = signOf(d, scale);
    if (sb == 0 && sc == 0 && sa && sd) return sa > 0 ? (sd > 0 ? 1 : 4) : (sd > 0 ? 2 : 3);
    if (sa == 0 && sd == 0 && sb && sc) return sb > 0 ? (sc > 0 ? 5 : 6) : (sc > 0 ? 8 : 7);
    return 1;
}

void ofOrientPixels(const unsigned char* src, ptrdiff_t srcStride, int w, int h, int bpp, int orientation,
                    unsigned char* dst, ptrdiff_t dstStride) {
    if (w <= 0 || h <= 0 || bpp <= 0) return;
    const ptrdiff_t px = bpp, right = ptrdiff_t(w - 1) * px, bottom = ptrdiff_t(h - 1) * srcStride;
    // Output pixel (X, Y) comes from base + X * stepX + Y * stepY.
    const unsigned char* base = src;
    ptrdiff_t stepX = px, stepY = srcStride;
    switch (orientation) {
        case 2: base = src + right, stepX = -px, stepY = srcStride; break;
        case 3: base = src + right + bottom, stepX = -px, stepY = -srcStride; break;
        case 4: base = src + bottom, stepX = px, stepY = -srcStride; break;
        case 5: base = src, stepX = srcStride, stepY = px; break;
        case 6: base = src + bottom, stepX = -srcStride, stepY = px; break;
        case 7: base = src + right + bottom, stepX = -srcStride, stepY = -px; break;
        case 8: base = src + right, stepX = srcStride, stepY = -px; break;
        default: break;
    }
    const bool swap = ofOrientationSwapsSides(orientation);
    const int outW = swap ? h : w, outH = swap ? w : h;
    if (stepX == px) {  // rows stay rows
        for (int y = 0; y < outH; ++y) std::memcpy(dst + dstStride * y, base + stepY * y, size_t(outW) * bpp);
        return;
    }
    if (bpp == 3) turn<3>(base, stepX, stepY, outW, outH, bpp, dst, dstStride);
    else if (bpp == 4) turn<4>(base, stepX, stepY, outW, outH, bpp, dst, dstStride);
    else if (bpp == 1) turn<1>(base, stepX, stepY, outW, outH, bpp, dst, dstStride);
    else turn<0>(base, stepX, stepY, outW, outH, bpp, dst, dstStride);
}
