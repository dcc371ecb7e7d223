// ofGifBlocks: GIF87a/89a blocks: the screen descriptor (with the global colour
// table), then extensions (a graphic control extension sets the next frame's
// transparency) and image descriptors (with local tables and LZW sub-blocks) up to
// the trailer. LZW codes are read as a decoder reads them (variable width, clear and
// end codes, the table's growth) but only string lengths are kept.
#include "ofGifBlocks.h"

#include <algorithm>
#include <cstring>

namespace {
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Skips sub-blocks from `pos`; returns the data bytes in them. `pos` ends after
// the terminator, or at `size` when the file is cut.
long long skipSubBlocks(const unsigned char* d, size_t size, size_t& pos) {
    long long bytes = 0;
    while (pos < size) {
        const unsigned n = d[pos++];
        if (n == 0) return bytes;
        const size_t there = std::min<size_t>(n, size - pos);
        bytes += static_cast<long long>(there);
        pos += there;
    }
    return bytes;
}
}  // namespace

bool ofReadGifLayout(const unsigned char* d, size_t size, GifLayout& out, size_t maxFrames) {
    out = GifLayout();
    if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0)) return false;
    out.screenWidth = le16(d + 6);
    out.screenHeight = le16(d + 8);
    out.background = d[11];
    size_t pos = 13;
    if (d[10] & 0x80) {
        out.globalPalette = pos;
        out.globalColours = 2 << (d[10] & 7);
        pos += 3 * static_cast<size_t>(out.globalColours);
    }
    int transparent = -1;
    while (pos < size && out.frames.size() < maxFrames) {
        const unsigned char block = d[pos++];
        if (block == 0x3B) {
            out.ended = true;
            break;
        }
        if (block == 0x21) {
            if (pos >= size) break;
            const unsigned char label = d[pos++];
            // Graphic control: 4 bytes (flags, delay, transparent index).
            if (label == 0xF9 && pos + 5 <= size && d[pos] >= 4) transparent = (d[pos + 1] & 1) ? d[pos + 4] : -1;
            skipSubBlocks(d, size, pos);
            continue;
        }
        if (block != 0x2C || pos + 9 > size) break;  // damage: nothing more is read
        GifFrame f;
        f.left = le16(d + pos);
        f.top = le16(d + pos + 2);
        f.width = le16(d + pos + 4);
        f.height = le16(d + pos + 6);
        const unsigned flags = d[pos + 8];
        pos += 9;
        f.localPalette = (flags & 0x80) != 0;
        if (f.localPalette) pos += 3 * (size_t(2) << (flags & 7));
        f.transparentIndex = transparent;
        transparent = -1;
        if (pos >= size) {
            out.frames.push_back(f);
            break;
        }
        f.minCodeSize = d[pos++];
        f.data = pos;
        f.lzwBytes = skipSubBlocks(d, size, pos);
        out.frames.push_back(f);
    }
    return true;
}

long long ofGifLzwCapacity(const unsigned char* d, size_t size, const GifFrame& f, long long* produced) {
    if (produced) *produced = 0;
    if (f.minCodeSize < 1 || f.minCodeSize > 11 || f.data == 0) return 0;
    const int clear = 1 << f.minCodeSize, end = clear + 1;
    int width = static_cast<int>(f.minCodeSize) + 1, next = clear + 2;
    // Lengths of the table's strings; the roots are 1 long.
    int lengths[4096];
    long long capacity = 0, exact = 0, sinceClear = 0;
    int previous = -1;
    unsigned long bits = 0;
    int held = 0;
    size_t pos = f.data;
    unsigned blockLeft = 0;
    for (;;) {
        while (held < width) {  // refill from the sub-blocks
            if (blockLeft == 0) {
                if (pos >= size || d[pos] == 0) goto done;
                blockLeft = d[pos++];
            }
            if (pos >= size) goto done;
            bits |= static_cast<unsigned long>(d[pos++]) << held;
            held += 8;
            --blockLeft;
        }
        const int code = static_cast<int>(bits & ((1ul << width) - 1));
        bits >>= width;
        held -= width;
        if (code == clear) {
            width = static_cast<int>(f.minCodeSize) + 1;
            next = clear + 2;
            previous = -1;
            sinceClear = 0;
            continue;
        }
        if (code == end) break;
        // At best, the k-th code since a clear stands for a string k + 1 long.
        capacity += std::min<long long>(sinceClear + 1, 4096 - clear - 1);
        ++sinceClear;
        const auto lengthOf = [&](int c) { return c < clear ? 1 : lengths[c]; };
        int length;
        if (previous < 0) {
            if (code >= clear) break;  // no decoder reads past an invalid code
            length = 1;
        } else if (code < next) {
            length = lengthOf(code);
        } else if (code == next && next < 4096) {
            length = lengthOf(previous) + 1;
        } else {
            break;
        }
        if (previous >= 0 && next < 4096) lengths[next++] = lengthOf(previous) + 1;
        exact += length;
        previous = code;
        if (next == (1 << width) && width < 12) ++width;
    }
done:
    if (produced) *produced = exact;
    return capacity;
}
