// ofFrameDamage: checks of the formats whose pictures are built from frames on a
// canvas (GIF, animated WebP, APNG). A frame's own data must be able to hold its
// pixels; the canvas has no data of its own, so it may be only so much larger than
// what its frames cover (see ofDamageParts.h).
#include "ofDamageParts.h"
#include "ofGifBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// PNG stores its numbers big-endian, WebP little-endian, hence both readers. They check no bounds:
// the caller must have made sure the three or four bytes are there.
uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
uint32_t le24(const unsigned char* p) { return p[0] | (p[1] << 8) | (uint32_t(p[2]) << 16); }
uint32_t le32(const unsigned char* p) { return le24(p) | (uint32_t(p[3]) << 24); }

std::string size(long long w, long long h) { return std::to_string(w) + " x " + std::to_string(h); }

// The union of frame rectangles, clipped to the canvas.
struct Box {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    // Clips only at the right and bottom edges, so x and y must not be negative. A rectangle with
    // no area left is dropped and leaves `any` as it was.
    void add(long long x, long long y, long long w, long long h, long long cw, long long ch) {
        const long long ax = std::min(x, cw), ay = std::min(y, ch), bx = std::min(x + w, cw), by = std::min(y + h, ch);
        if (bx <= ax || by <= ay) return;
        // The first rectangle replaces the zeros; merged with them, the box would stretch to the
        // canvas origin.
        if (!any) x0 = ax, y0 = ay, x1 = bx, y1 = by;
        x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
        any = true;
    }
    // This is the area of the bounding box, gaps included: 10 x 10 frames at 0, 0 and at 90, 90
    // count as 100 x 100 = 10000 pixels, not 200.
    long long pixels() const { return any ? (x1 - x0) * (y1 - y0) : 0; }
};

std::string canvasWhy(const char* what, long long cw, long long ch, long long covered) {
    return std::string("its ") + what + " of " + size(cw, ch) + " is drawn on by frames covering only " +
           std::to_string(covered) + " pixels";
}
}  // namespace

// A small canvas passes whatever its frames cover. Above kFreeCanvasPixels the allowance grows
// with the covered area, so frames covering nothing allow no larger canvas.
bool canvasFits(long long canvas, long long covered) {
    return canvas <= kFreeCanvasPixels || canvas <= kCanvasPerFramePixels * covered;
}

bool gifHolds(const unsigned char* d, size_t size_, std::string& why) {
    GifLayout gif;
    if (!ofReadGifLayout(d, size_, gif)) return true;  // no GIF: its reader says so
    Box box;
    for (size_t i = 0; i < gif.frames.size(); ++i) {
        const GifFrame& f = gif.frames[i];
        const long long pixels = f.width * f.height;
        // The canvas given here is stretched to the frame's far edge, so a GIF frame reaching past
        // the screen is counted whole instead of being clipped or refused.
        box.add(f.left, f.top, f.width, f.height, std::max(gif.screenWidth, f.left + f.width),
                std::max(gif.screenHeight, f.top + f.height));
        if (pixels == 0) continue;
        // The capacity is an upper bound, so a frame is refused only when even the best packed
        // data could not fill it.
        const long long capacity = ofGifLzwCapacity(d, size_, f);
        if (capacity < pixels) {
            why = "frame " + std::to_string(i + 1) + " of " + size(f.width, f.height) + " has " +
                  std::to_string(f.lzwBytes) + " bytes of LZW data, which can hold at most " + std::to_string(capacity) +
                  (capacity == 1 ? " pixel" : " pixels");
            return false;
        }
    }
    const long long screen = gif.screenWidth * gif.screenHeight;
    if (!canvasFits(screen, box.pixels())) {
        why = canvasWhy("screen", gif.screenWidth, gif.screenHeight, box.pixels());
        return false;
    }
    return true;
}

bool webpHolds(const unsigned char* d, size_t size_, std::string& why) {
    // RIFF, size, WEBP, then chunks; an animation has VP8X with its animation flag.
    if (size_ < 30 || std::memcmp(d + 12, "VP8X", 4) != 0 || !(d[20] & 0x02)) return true;
    // Sizes are stored less one in 24 bits: bytes FF 03 00 read as 1023 and mean 1024. The height
    // ends at byte 29, which is why 30 bytes are required above.
    const long long cw = 1 + static_cast<long long>(le24(d + 24)), ch = 1 + static_cast<long long>(le24(d + 27));
    Box box;
    int frame = 0;
    for (size_t pos = 12; pos + 8 <= size_;) {
        const uint32_t length = le32(d + pos + 4);
        if (std::memcmp(d + pos, "ANMF", 4) == 0 && length >= 16 && pos + 8 + 16 <= size_) {
            const unsigned char* f = d + pos + 8;
            // Offsets are stored halved, so a stored 5 means 10; width and height are stored less
            // one.
            const long long x = 2LL * le24(f), y = 2LL * le24(f + 3), w = 1 + static_cast<long long>(le24(f + 6)),
                            h = 1 + static_cast<long long>(le24(f + 9));
            ++frame;
            if (x + w > cw || y + h > ch) {
                why = "frame " + std::to_string(frame) + " of " + size(w, h) + " at " + std::to_string(x) + ", " +
                      std::to_string(y) + " reaches past its canvas of " + size(cw, ch);
                return false;
            }
            box.add(x, y, w, h, cw, ch);
        }
        // Chunks are padded to an even length: one of 5 bytes advances 8 + 5 + 1 = 14. The sum is
        // 64-bit so a huge length cannot wrap and send the walk backwards.
        const uint64_t next = pos + 8 + static_cast<uint64_t>(length) + (length & 1);
        // A chunk cut off by the end of the data stops the walk without an error; its frame was
        // already added if its header was there.
        if (next > size_) break;
        pos = static_cast<size_t>(next);
    }
    if (!canvasFits(cw * ch, box.pixels())) {
        why = canvasWhy("canvas", cw, ch, box.pixels());
        return false;
    }
    return true;
}

bool apngHolds(const unsigned char* d, size_t size_, long long cw, long long ch, int channels, unsigned depth,
               std::string& why) {
    // Frames after the first are in fdAT chunks (a sequence number, then deflate data).
    struct Frame {
        long long w = 0, h = 0, data = 0;
        // Set when the fcTL came before the first IDAT: the default picture is then this frame,
        // and no fdAT data is expected for it.
        bool idat = false;
    };
    std::vector<Frame> frames;
    bool seenIdat = false;
    for (size_t pos = 8; pos + 12 <= size_;) {
        const uint64_t length = be32(d + pos);
        const unsigned char* type = d + pos + 4;
        const unsigned char* body = d + pos + 8;
        // Counts only bytes really present, so a chunk declaring 1000 with 300 left adds 300 at
        // most, and a false length cannot vouch for a large frame.
        const uint64_t have = std::min<uint64_t>(length, size_ - pos - 8);
        if (std::memcmp(type, "fcTL", 4) == 0 && have >= 26) {
            const long long w = be32(body + 4), h = be32(body + 8), x = be32(body + 12), y = be32(body + 16);
            // The fields are widened to 64 bits first, so an offset plus a size near the 32-bit
            // limit cannot wrap and seem to fit.
            if (w == 0 || h == 0 || x + w > cw || y + h > ch) {
                why = "animation frame " + std::to_string(frames.size() + 1) + " of " + size(w, h) + " at " +
                      std::to_string(x) + ", " + std::to_string(y) + " does not fit its canvas of " + size(cw, ch);
                return false;
            }
            frames.push_back(Frame{w, h, 0, !seenIdat});
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            seenIdat = true;
        } else if (std::memcmp(type, "fdAT", 4) == 0 && !frames.empty() && have >= 4) {
            // The four bytes of sequence number are no picture data. A frame may be spread over
            // several fdAT chunks, so their sizes add up.
            frames.back().data += static_cast<long long>(have - 4);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (pos + 12 + length > size_) break;
        pos += 12 + static_cast<size_t>(length);
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.idat) continue;  // the default picture's data, checked as the PNG's
        // Each row is one filter byte plus its pixels rounded up to whole bytes: 100 x 10 with 4
        // channels of 8 bits needs 10 * (1 + 400) = 4010 bytes.
        const long long raw = f.h * (1 + (f.w * channels * depth + 7) / 8);
        // Deflate expands at most about 1032 to 1, and 1024 is slack for tiny frames. For those
        // 4010 bytes, 2 bytes of data allow 3088 and are refused; 3 allow 4120 and pass.
        if (raw > 1032 * f.data + 1024) {
            why = "animation frame " + std::to_string(i + 1) + " of " + size(f.w, f.h) + " has " +
                  std::to_string(f.data) + " bytes of compressed data, too few for it";
            return false;
        }
    }
    return true;
}
