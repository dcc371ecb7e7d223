// gif_palette: median cut over a 15-bit histogram, nearest-colour lookup table.
// No dithering: the glitch's hard edges stay hard.
#include "gif_palette.h"

#include <algorithm>
#include <array>

namespace {
// Reduces the colours counted over many frames to at most 255, with a table that sends every
// 15-bit colour to its nearest one. count() only adds to the histogram; build() splits the used
// bins into boxes, averages each box into a colour and fills the palette and the table; map() just
// reads the table. So every count() must come before build(), and build() before map().
constexpr int kBins = 1 << 15;
constexpr int kColours = 255;

// RGB (255, 128, 0) gives 31, 16 and 0, so bin 31744 + 512 + 0 = 32256; channel() with c = 1 gets
// the 16 back.
inline int binOf(const unsigned char* p) { return ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3); }
inline int channel(int bin, int c) { return (bin >> (10 - 5 * c)) & 31; }

struct Box {
    std::vector<int> bins;
    uint64_t weight = 0;
    int longest = 0;  // channel with the widest range
    int range = 0;
};

void measure(Box& b, const std::vector<uint64_t>& hist) {
    std::array<int, 3> lo{31, 31, 31}, hi{0, 0, 0};
    b.weight = 0;
    for (int bin : b.bins) {
        b.weight += hist[bin];
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], channel(bin, c));
            hi[c] = std::max(hi[c], channel(bin, c));
        }
    }
    // Starting below zero lets a box of one bin, whose range is 0, still set both fields; build()
    // never splits a box of range 0. On a tie the earlier channel wins.
    b.range = -1;
    for (int c = 0; c < 3; ++c)
        if (hi[c] - lo[c] > b.range) {
            b.range = hi[c] - lo[c];
            b.longest = c;
        }
}
}  // namespace

GifPalette::GifPalette() : histogram_(kBins, 0), palette_(256, 0), lookup_(kBins, 0) {}

void GifPalette::count(const unsigned char* rgb, int w, int h) {
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) ++histogram_[binOf(rgb + 3 * i)];
}

void GifPalette::build() {
    std::vector<Box> boxes(1);
    for (int bin = 0; bin < kBins; ++bin)
        if (histogram_[bin]) boxes[0].bins.push_back(bin);
    // With nothing counted, bin 0 stands in so that there is still one colour to map to.
    if (boxes[0].bins.empty()) boxes[0].bins.push_back(0);
    measure(boxes[0], histogram_);
    while (static_cast<int>(boxes.size()) < kColours) {
        // Split the box with the most pixels among those that can still be split.
        int pick = -1;
        for (int i = 0; i < static_cast<int>(boxes.size()); ++i)
            if (boxes[i].range > 0 && (pick < 0 || boxes[i].weight > boxes[pick].weight)) pick = i;
        if (pick < 0) break;
        Box& b = boxes[pick];
        const int c = b.longest;
        std::sort(b.bins.begin(), b.bins.end(), [c](int x, int y) { return channel(x, c) < channel(y, c); });
        uint64_t half = 0, acc = 0;
        for (int bin : b.bins) half += histogram_[bin];
        half /= 2;
        size_t cut = 0;
        while (cut + 1 < b.bins.size() && acc + histogram_[b.bins[cut]] <= half) acc += histogram_[b.bins[cut++]];
        if (cut == 0) cut = 1;
        // Never cut between two bins with the same value on the split channel.
        while (cut < b.bins.size() && channel(b.bins[cut], c) == channel(b.bins[cut - 1], c)) ++cut;
        // The cut landed inside the last value's group, so cut after the first value instead;
        // range > 0 ensures a second value exists. Channel values 3, 7, 7 with counts 1, 1, 8:
        // half is 5, the cut stops at 2, moves to 3 past the equal 7, and falls back to 1.
        if (cut == b.bins.size()) {
            cut = 1;
            while (cut < b.bins.size() && channel(b.bins[cut], c) == channel(b.bins[0], c)) ++cut;
        }
        Box other;
        other.bins.assign(b.bins.begin() + static_cast<long>(cut), b.bins.end());
        b.bins.resize(cut);
        measure(b, histogram_);
        measure(other, histogram_);
        // b refers into boxes and push_back may move them, so b must not be used after this.
        boxes.push_back(std::move(other));
    }
    std::vector<std::array<int, 3>> colours;
    for (const Box& b : boxes) {
        std::array<uint64_t, 3> sum{0, 0, 0};
        uint64_t weight = 0;
        for (int bin : b.bins) {
            const uint64_t n = std::max<uint64_t>(histogram_[bin], 1);
            // A bin counts as its middle value: 16 covers 128 to 135 and becomes 132.
            for (int c = 0; c < 3; ++c) sum[c] += n * (channel(bin, c) * 8 + 4);
            weight += n;
        }
        std::array<int, 3> col;
        for (int c = 0; c < 3; ++c) col[c] = static_cast<int>(std::min<uint64_t>(255, sum[c] / weight));
        colours.push_back(col);
    }
    for (size_t i = 0; i < palette_.size(); ++i) palette_[i] = 0;  // unused entries: transparent
    for (size_t i = 0; i < colours.size(); ++i)
        palette_[i] = 0xFF000000u | (colours[i][0] << 16) | (colours[i][1] << 8) | colours[i][2];
    for (int bin = 0; bin < kBins; ++bin) {
        // Uncounted bins get an entry too; on equal distance the lower index stays.
        int best = 0, bestDist = 1 << 30;
        for (size_t i = 0; i < colours.size(); ++i) {
            int d = 0;
            for (int c = 0; c < 3; ++c) {
                const int diff = channel(bin, c) * 8 + 4 - colours[i][c];
                d += diff * diff;
            }
            if (d < bestDist) {
                bestDist = d;
                best = static_cast<int>(i);
            }
        }
        lookup_[bin] = static_cast<uint8_t>(best);
    }
}

void GifPalette::map(const unsigned char* rgb, int w, int h, uint8_t* indices, int stride) const {
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = rgb + static_cast<size_t>(y) * w * 3;
        uint8_t* d = indices + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w; ++x) d[x] = lookup_[binOf(s + 3 * x)];
    }
}
