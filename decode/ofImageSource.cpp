// ofImageSource: FreeImageIO over a memory block, and our own reading of the
// headers FreeImage trusts too much or cannot read without decoding.
#include "ofImageSource.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {
// ---- A memory block seen through FreeImageIO.

unsigned DLL_CALLCONV noWrite(void*, unsigned, unsigned, fi_handle) { return 0; }

// Like fread: copies what is there, returns the number of whole items.
unsigned DLL_CALLCONV memRead(void* buf, unsigned size, unsigned count, fi_handle h) {
    auto* m = static_cast<MemoryStream*>(h);
    if (size == 0 || count == 0 || m->pos >= m->size) return 0;
    const size_t want = static_cast<size_t>(size) * count;
    const size_t got = std::min(want, m->size - m->pos);
    memcpy(buf, m->data + m->pos, got);
    m->pos += got;
    return static_cast<unsigned>(got / size);
}
int DLL_CALLCONV memSeek(fi_handle h, long offset, int origin) {
    auto* m = static_cast<MemoryStream*>(h);
    long long base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<long long>(m->pos)
                                                                 : static_cast<long long>(m->size);
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
    long long target = base + offset;
    if (target < 0 || target > LONG_MAX) return -1;
    m->pos = static_cast<size_t>(target);
    return 0;
}
long DLL_CALLCONV memTell(fi_handle h) { return static_cast<long>(static_cast<MemoryStream*>(h)->pos); }

}  // namespace

bool Source::rewind() { return io.seek_proc(handle, 0, SEEK_SET) == 0; }
long long Source::size() { return io.seek_proc(handle, 0, SEEK_END) == 0 ? io.tell_proc(handle) : -1; }
bool Source::at(long long offset, void* buf, unsigned n) {
    if (offset < 0 || offset > LONG_MAX || io.seek_proc(handle, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return io.read_proc(buf, 1, n, handle) == n;
}

Source memorySource(MemoryStream* stream) { return Source{{memRead, noWrite, memSeek, memTell}, stream}; }

namespace {

unsigned be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

// A w x h picture fits when it has pixels, its RGB byte count fits a 32-bit
// signed int and it has at most maxPixels pixels.
bool sizeFits(long long w, long long h, long long maxPixels) {
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX) return false;
    const long long pixels = w * h;
    return pixels <= INT_MAX / 3 && pixels <= maxPixels;
}
// ---- Sizes of the formats FreeImage cannot read header-first.

namespace {

// The larger of the logical screen and the first image (sloppy files have a
// 0 x 0 screen; a huge one must still count).
bool gifSize(Source& s, long long& w, long long& h) {
    unsigned char b[13];
    if (!s.at(0, b, 13)) return false;
    const long long sw = le16(b + 6), sh = le16(b + 8);
    long long pos = 13;
    if (b[10] & 0x80) pos += 3LL << ((b[10] & 7) + 1);
    for (;;) {  // walk extension blocks up to the first image descriptor
        unsigned char c;
        if (!s.at(pos, &c, 1)) return false;
        if (c == 0x2C) {
            unsigned char d[9];
            if (!s.at(pos + 1, d, 9)) return false;
            w = le16(d + 4);
            h = le16(d + 6);
            if (sw * sh > w * h) w = sw, h = sh;
            return true;
        }
        if (c != 0x21) return false;
        pos += 2;
        for (unsigned char len = 1; len != 0; pos += 1 + len)
            if (!s.at(pos, &len, 1)) return false;
    }
}

bool multiByte(Source& s, long long& pos, long long& value) {
    value = 0;
    for (int i = 0; i < 5; ++i) {
        unsigned char c;
        if (!s.at(pos++, &c, 1)) return false;
        value = (value << 7) | (c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

bool wbmpSize(Source& s, long long& w, long long& h) {
    long long pos = 0, type;
    unsigned char fix;
    if (!multiByte(s, pos, type) || type != 0 || !s.at(pos++, &fix, 1) || (fix & 0x80)) return false;
    return multiByte(s, pos, w) && multiByte(s, pos, h);
}

bool ddsSize(Source& s, long long& w, long long& h) {
    unsigned char b[20];
    if (!s.at(0, b, 20)) return false;
    w = le32(b + 16);
    h = le32(b + 12);
    return true;
}

bool sgiSize(Source& s, long long& w, long long& h) {
    unsigned char b[12];
    if (!s.at(0, b, 12) || be16(b + 10) > 4) return false;
    w = be16(b + 6);
    h = be16(b + 8);
    return true;
}

// JPEG 2000 codestream: SOC, then SIZ with the canvas, tiles and components.
bool j2kSize(Source& s, long long at, long long& w, long long& h) {
    unsigned char b[42];
    if (!s.at(at, b, 42) || be16(b) != 0xFF4F || be16(b + 2) != 0xFF51) return false;
    const long long xs = be32(b + 8), ys = be32(b + 12), xo = be32(b + 16), yo = be32(b + 20);
    const long long tw = be32(b + 24), th = be32(b + 28), txo = be32(b + 32), tyo = be32(b + 36);
    const unsigned comps = be16(b + 40);
    if (xs <= xo || ys <= yo || tw == 0 || th == 0 || txo > xo || tyo > yo || comps == 0 || comps > 4) return false;
    const long long tiles = ((xs - txo + tw - 1) / tw) * ((ys - tyo + th - 1) / th);
    w = xs - xo;
    h = ys - yo;
    return tiles <= 16384;
}

bool jp2Size(Source& s, long long& w, long long& h) {
    for (long long pos = 0;;) {  // top-level boxes up to the codestream box
        unsigned char b[16];
        if (!s.at(pos, b, 8)) return false;
        long long len = be32(b), header = 8;
        if (len == 1) {
            if (!s.at(pos + 8, b + 8, 8)) return false;
            len = (static_cast<long long>(be32(b + 8)) << 32) | be32(b + 12);
            header = 16;
        }
        if (memcmp(b + 4, "jp2c", 4) == 0) return j2kSize(s, pos + header, w, h);
        if (len < header || len > LONG_MAX) return false;
        pos += len;
    }
}

}  // namespace

// TGA has no magic bytes, and FreeImage crashes on some nonsense headers (an
// odd colour-map entry size), so only headers that describe a real TGA get through.
bool tgaSane(Source& s) {
    unsigned char h[18];
    if (!s.at(0, h, 18)) return false;
    const unsigned mapType = h[1], type = h[2], mapLength = le16(h + 5), mapBits = h[7], depth = h[16];
    const bool mapped = type == 1 || type == 9;
    if (mapType > 1 || !(mapped || type == 2 || type == 3 || type == 10 || type == 11)) return false;
    if (mapped && mapType != 1) return false;
    if (mapType == 1 && (mapLength == 0 || (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)))
        return false;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
    // The image ID and the colour map must lie inside the file, with pixel data
    // after them (FreeImage reads past a truncated header into garbage).
    const long long mapBytes = mapType == 1 ? static_cast<long long>(mapLength) * ((mapBits + 7) / 8) : 0;
    return 18 + static_cast<long long>(h[0]) + mapBytes < s.size();
}

// PNM (PBM, PGM, PPM): "P1".."P6", then width, height and (but for bitmaps) the
// largest sample value, as decimal numbers between blanks and # comments.
// FreeImage skips any junk between them and lets a long number overflow, then
// writes rows of the overflowed width into a small bitmap. Only a clean header
// with numbers of at most 9 digits gets through.
bool pnmHeader(Source& s, PnmHeader& out) {
    unsigned char buf[4096];
    const long long size = s.size();
    if (size < 3) return false;
    const unsigned n = static_cast<unsigned>(std::min<long long>(size, sizeof buf));
    if (!s.at(0, buf, n) || buf[0] != 'P' || buf[1] < '1' || buf[1] > '6') return false;
    const bool bitmap = buf[1] == '1' || buf[1] == '4';
    long long values[3] = {0, 0, 1};
    unsigned i = 2;
    for (int v = 0; v < (bitmap ? 2 : 3); ++v) {
        for (;;) {  // blanks and comments before the number
            if (i >= n) return false;
            if (buf[i] == '#') {
                while (i < n && buf[i] != '\n' && buf[i] != '\r') ++i;
            } else if (buf[i] == ' ' || (buf[i] >= '\t' && buf[i] <= '\r')) {
                ++i;
            } else {
                break;
            }
        }
        int digits = 0;
        values[v] = 0;
        for (; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i, ++digits) {
            if (digits == 9) return false;
            values[v] = values[v] * 10 + (buf[i] - '0');
        }
        if (digits == 0 || i >= n) return false;  // a number, then at least one more byte
    }
    if (values[2] < 1 || values[2] > 65535) return false;
    out.kind = buf[1] - '0';
    out.width = values[0];
    out.height = values[1];
    out.maxValue = values[2];
    out.dataOffset = i + 1;  // one blank ends the header
    return true;
}

bool pnmSize(Source& s, long long& w, long long& h) {
    PnmHeader p;
    if (!pnmHeader(s, p)) return false;
    w = p.width;
    h = p.height;
    return true;
}

bool headerSize(FREE_IMAGE_FORMAT fif, Source& s, long long& w, long long& h) {
    switch (fif) {
        case FIF_GIF: return gifSize(s, w, h);
        case FIF_WBMP: return wbmpSize(s, w, h);
        case FIF_DDS: return ddsSize(s, w, h);
        case FIF_SGI: return sgiSize(s, w, h);
        case FIF_J2K: return j2kSize(s, 0, w, h);
        case FIF_JP2: return jp2Size(s, w, h);
        case FIF_KOALA: w = 320, h = 200; return true;  // the format has one fixed size
        default: return false;
    }
}
