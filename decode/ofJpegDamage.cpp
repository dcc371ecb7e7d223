// ofJpegDamage: a JPEG's marker segments walked by their lengths (so an EXIF
// thumbnail's own markers never count), its frame header read (size, components and
// their sampling), and the entropy-coded bytes of every scan counted up to the end
// marker. Huffman coding spends at least one bit on each block's DC coefficient, so
// the scans must hold a bit per 8 x 8 block of every component. Arithmetic-coded
// pictures (rare) can spend less and are left to the decoder.
#include "ofDamageParts.h"

#include <algorithm>
#include <cstdint>

namespace {
unsigned be16(const unsigned char* p) { return (p[0] << 8) | p[1]; }

const char* const kCutShort = "damaged: file ends early; shown as far as it was read";

struct Frame {
    long long width = 0, height = 0, blocks = 0;
    bool found = false, huffman = true;
};

bool isFrameHeader(unsigned m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Blocks of each component at its sampling (without the padding to whole MCUs);
// `s` is the segment from its length field.
void readFrame(const unsigned char* s, size_t length, unsigned marker, Frame& f) {
    if (length < 8) return;
    f.height = be16(s + 3);
    f.width = be16(s + 5);
    const unsigned n = s[7];
    if (length < 8 + 3u * n || n == 0) return;
    unsigned hMax = 1, vMax = 1;
    for (unsigned c = 0; c < n; ++c) {
        hMax = std::max(hMax, unsigned(s[9 + 3 * c] >> 4));
        vMax = std::max(vMax, unsigned(s[9 + 3 * c] & 15));
    }
    f.blocks = 0;
    for (unsigned c = 0; c < n; ++c) {
        const long long hs = std::max(1u, unsigned(s[9 + 3 * c] >> 4)), vs = std::max(1u, unsigned(s[9 + 3 * c] & 15));
        const long long cw = (f.width * hs + hMax - 1) / hMax, ch = (f.height * vs + vMax - 1) / vMax;
        f.blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
    }
    f.found = true;
    f.huffman = marker < 0xC9;
}

// Walks the segments; `entropy` gets the bytes of all scans, `firstScan` where the
// first one starts (0: none).
void walk(const unsigned char* d, size_t size, Frame& f, long long& entropy, size_t& firstScan) {
    entropy = 0;
    firstScan = 0;
    size_t pos = 2;
    while (pos + 2 <= size) {
        if (d[pos] != 0xFF) return;  // damage: nothing more to read
        const unsigned marker = d[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9) return;
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > size) return;
        const size_t length = be16(d + pos + 2);
        if (length < 2) return;
        if (isFrameHeader(marker) && !f.found && pos + 2 + length <= size) readFrame(d + pos + 2, length, marker, f);
        pos += 2 + length;
        if (marker != 0xDA) continue;
        // Entropy-coded data: up to a marker that is neither stuffing nor a restart.
        const size_t start = pos;
        if (firstScan == 0) firstScan = start;
        while (pos + 1 < size && !(d[pos] == 0xFF && d[pos + 1] != 0x00 && !(d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7)))
            ++pos;
        if (pos + 1 >= size) pos = size;
        entropy += static_cast<long long>(pos - start);
    }
}
}  // namespace

bool jpegFrameSize(const unsigned char* d, size_t size, long long& w, long long& h) {
    Frame f;
    long long entropy;
    size_t firstScan;
    walk(d, size, f, entropy, firstScan);
    w = f.width;
    h = f.height;
    return f.found;
}

bool jpegHolds(const unsigned char* d, size_t size, std::string& why, std::string& warning) {
    Frame f;
    long long entropy;
    size_t firstScan;
    walk(d, size, f, entropy, firstScan);
    if (f.found && f.huffman && f.blocks > 8 * entropy + 64) {
        why = "the file has " + std::to_string(entropy) + " bytes of coded data for " + std::to_string(f.blocks) +
              " blocks of 8 x 8, too few for them";
        return false;
    }
    // The end marker must follow the first scan (entropy-coded data never holds FF D9).
    for (size_t i = firstScan ? firstScan : size; i + 1 < size; ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xD9) return true;
    warning = kCutShort;
    return true;
}
