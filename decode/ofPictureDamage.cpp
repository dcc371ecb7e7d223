// ofPictureDamage: per-format bounds on how many pixels a file's data can hold,
// and signs of a file cut short. Only the fixed header fields are read here; the
// size itself comes from the probe, so these checks only ever refuse more. JPEG,
// GIF, animated WebP and APNG have files of their own (ofDamageParts.h).
#include "ofPictureDamage.h"

#include "ofDamageParts.h"
#include "ofImageSource.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {

unsigned be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

const char* const kCutShort = "damaged: file ends early; shown as far as it was read";

std::string holds(long long bytes, const char* what) {
    return "the file has " + std::to_string(bytes < 0 ? 0 : bytes) + " bytes of " + what + ", too few for them";
}

// Uncompressed rows of `rowBytes`, the last one possibly without its padding.
bool rawFits(long long data, long long rows, long long rowBytes, long long lastRowBytes) {
    return rows <= 0 || data >= (rows - 1) * rowBytes + lastRowBytes;
}

bool bmp(const unsigned char* d, size_t size, long long w, long long h, std::string& why) {
    if (size < 30) return true;  // FreeImage reads no such file anyway
    const long long offBits = le32(d + 10), infoSize = le32(d + 14);
    unsigned bits;
    uint32_t compression = 0;
    if (infoSize == 12) {
        bits = le16(d + 24);
    } else {
        if (size < 34) return true;
        bits = le16(d + 28);
        compression = le32(d + 30);
    }
    const long long data = static_cast<long long>(size) - offBits;
    if (compression == 0 || compression == 3 || compression == 6) {  // RGB, bit fields
        if (bits == 0) return true;
        const long long stride = (w * bits + 31) / 32 * 4;
        if (rawFits(data, h, stride, (w * bits + 7) / 8)) return true;
        why = holds(data, "pixel data");
        return false;
    }
    if (compression == 1 || compression == 2) {  // RLE8, RLE4: a run is 2 bytes for up to 255 pixels
        if (data >= 0 && w * h <= 255 * (data / 2) + w) return true;
        why = holds(data, "run-length data");
        return false;
    }
    return true;  // embedded JPEG or PNG: their own decoders judge
}

bool tga(const unsigned char* d, size_t size, long long w, long long h, std::string& why) {
    if (size < 18) return true;
    const unsigned type = d[2], mapBits = d[7], depth = d[16];
    const long long mapBytes = d[1] == 1 ? static_cast<long long>(le16(d + 5)) * ((mapBits + 7) / 8) : 0;
    const long long data = static_cast<long long>(size) - 18 - d[0] - mapBytes;
    const long long bpp = (depth + 7) / 8;
    if (type == 1 || type == 2 || type == 3) {
        if (rawFits(data, h, w * bpp, w * bpp)) return true;
        why = holds(data, "pixel data");
        return false;
    }
    if (type == 9 || type == 10 || type == 11) {  // a packet: 1 byte and one pixel for up to 128 pixels
        if (data >= 0 && w * h <= 128 * (data / (1 + bpp)) + 128) return true;
        why = holds(data, "run-length data");
        return false;
    }
    return true;
}

bool pnm(const unsigned char* d, size_t size, long long w, long long h, std::string& why) {
    MemoryStream m{d, size, 0};
    Source s = memorySource(&m);
    PnmHeader p;
    if (!pnmHeader(s, p)) return true;
    const long long data = static_cast<long long>(size) - p.dataOffset;
    const long long sampleBytes = p.maxValue > 255 ? 2 : 1;
    long long need = 0;
    switch (p.kind) {
        case 1: need = w * h; break;                        // one digit a pixel
        case 2: need = 2 * w * h - 1; break;                // a digit and a blank a sample
        case 3: need = 6 * w * h - 1; break;
        case 4: need = (h - 1) * ((w + 7) / 8) + (w + 7) / 8; break;
        case 5: need = w * h * sampleBytes; break;
        case 6: need = w * h * 3 * sampleBytes; break;
    }
    if (data >= need) return true;
    why = holds(data, "samples");
    return false;
}

// PackBits rows as the table gives them: no run may reach past its row or its
// bytes (FreeImage's decoder writes past its row buffer when one does).
bool packBitsRowsFit(const unsigned char* d, size_t size, long long rows, long long rowBytes, bool big) {
    const size_t table = static_cast<size_t>(rows) * (big ? 4 : 2);
    size_t at = table;
    for (long long r = 0; r < rows; ++r) {
        const unsigned char* entry = d + r * (big ? 4 : 2);
        const size_t count = big ? be32(entry) : be16(entry);
        if (count > size - at) return false;
        long long out = 0;
        for (size_t i = 0; i < count;) {
            const unsigned n = d[at + i];
            if (n < 128) {
                out += n + 1;
                i += 1 + n + 1;
            } else if (n > 128) {
                out += 257 - n;
                i += 2;
            } else {
                i += 1;
            }
            if (i > count || out > rowBytes) return false;
        }
        at += count;
    }
    return true;
}

// Photoshop: header, three length-prefixed sections, then the merged picture.
// Radiance HDR: text header lines, a blank line, the resolution line, then the
// scanlines. Rows 8 to 32767 wide may be run-length coded (a 4-byte head, then per
// channel runs of at most 127 pixels in 2 bytes); any other row, and the rest of a
// file once one row is not coded, is flat at 4 bytes a pixel.
bool hdr(const unsigned char* d, size_t size, long long w, long long h, std::string& why) {
    const unsigned char* end = d + size;
    const unsigned char* blank = nullptr;
    for (const unsigned char* p = d; p + 1 < end && !blank; ++p)
        if (p[0] == '\n' && p[1] == '\n') blank = p + 2;
    const unsigned char* resolution = blank ? static_cast<const unsigned char*>(memchr(blank, '\n', end - blank)) : nullptr;
    if (!resolution) return true;  // no header FreeImage reads either
    const long long data = end - (resolution + 1);
    const long long rowBytes = w >= 8 && w <= 0x7fff ? 4 + 4 * 2 * ((w + 126) / 127) : 4 * w;
    if (data >= h * rowBytes) return true;
    why = holds(data, "scanlines");
    return false;
}

bool psd(const unsigned char* d, size_t size, long long w, long long h, std::string& why) {
    if (size < 26) return true;
    const bool big = be16(d + 4) == 2;  // PSB: 8-byte layer section length, 4-byte RLE counts
    const long long channels = be16(d + 12), depth = be16(d + 22);
    long long pos = 26;
    for (int section = 0; section < 3; ++section) {
        const int lengthBytes = big && section == 2 ? 8 : 4;
        if (pos + lengthBytes > static_cast<long long>(size)) return true;
        long long length = be32(d + pos);
        if (lengthBytes == 8) length = (length << 32) | be32(d + pos + 4);
        pos += lengthBytes + length;
        // FreeImage trusts these lengths (a colour-mode section running past the end
        // made it copy a negative size): a section that does not fit is damage.
        if (length < 0 || pos > static_cast<long long>(size)) {
            why = "its sections run past the end of the file";
            return false;
        }
    }
    if (pos + 2 > static_cast<long long>(size)) return true;
    const unsigned compression = be16(d + pos);
    const long long data = static_cast<long long>(size) - pos - 2;
    const long long rowBytes = (w * depth + 7) / 8, rows = channels * h;
    if (compression == 0) {
        if (data >= rows * rowBytes) return true;
        why = holds(data, "pixel data");
        return false;
    }
    if (compression == 1) {  // a table of row lengths, then PackBits: 2 bytes for up to 128
        const long long table = rows * (big ? 4 : 2), packed = data - table;
        if (packed < 0 || rows * rowBytes > 64 * packed + rows * 128) {
            why = holds(packed, "run-length data");
            return false;
        }
        if (!packBitsRowsFit(d + pos + 2, static_cast<size_t>(data), rows, rowBytes, big)) {
            why = "its run-length rows do not match them";
            return false;
        }
    }
    return true;
}

// PNG: walks the chunks. Deflate turns 1 byte into at most 1032, so the
// compressed data bounds the rows; a file cut short or a bad checksum is only
// worth a warning (libpng can still hand over what it read).
bool png(const unsigned char* d, size_t size, long long w, long long h, std::string& why, std::string& warning) {
    if (size < 33) return true;
    const unsigned depth = d[24], colour = d[25];
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    long long compressed = 0;
    bool ended = false;
    std::string crcDamage;
    for (size_t pos = 8; pos + 8 <= size;) {
        const long long length = be32(d + pos);
        const unsigned char* type = d + pos + 4;
        const bool idat = memcmp(type, "IDAT", 4) == 0;
        if (pos + 12 + length > size) {  // cut inside this chunk
            if (idat) compressed += static_cast<long long>(size - pos) - 8;
            break;
        }
        if (idat) compressed += length;
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, static_cast<uInt>(length + 4));
        if (crc != be32(d + pos + 8 + length) && crcDamage.empty())
            crcDamage = "damaged: checksum error in the " + std::string(reinterpret_cast<const char*>(type), 4) +
                        " chunk; shown as read";
        if (memcmp(type, "IEND", 4) == 0) {
            ended = true;
            break;
        }
        pos += 12 + length;
    }
    const long long rowBytes = (w * channels * depth + 7) / 8;
    const long long raw = h * (1 + rowBytes);  // interlaced pictures need more: still a bound
    if (raw > 1032 * compressed + 1024) {
        why = holds(compressed, "compressed data");
        return false;
    }
    if (!apngHolds(d, size, w, h, channels, depth, why)) return false;
    if (!ended) warning = kCutShort;
    else if (!crcDamage.empty()) warning = crcDamage;
    return true;
}

}  // namespace

bool holdsPixels(FREE_IMAGE_FORMAT fif, const unsigned char* data, size_t size, long long w, long long h,
                 std::string& why, std::string& warning) {
    switch (fif) {
        case FIF_BMP: return bmp(data, size, w, h, why);
        case FIF_TARGA: return tga(data, size, w, h, why);
        case FIF_PBM:
        case FIF_PBMRAW:
        case FIF_PGM:
        case FIF_PGMRAW:
        case FIF_PPM:
        case FIF_PPMRAW: return pnm(data, size, w, h, why);
        case FIF_PSD: return psd(data, size, w, h, why);
        case FIF_HDR: return hdr(data, size, w, h, why);
        case FIF_PNG: return png(data, size, w, h, why, warning);
        case FIF_JPEG: return jpegHolds(data, size, why, warning);
        case FIF_GIF: return gifHolds(data, size, why);
        case FIF_WEBP: return webpHolds(data, size, why);
        default: return true;
    }
}
