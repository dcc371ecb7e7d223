// gif_palette: one 256-entry palette for a whole clip, as a GIF holds best: the
// colours of every frame are counted (5 bits per channel), cut by median cut into
// 255 boxes, and each box's mean is a colour. Entry 255 is left transparent, for
// the encoder's frame-to-frame differences. A table maps any RGB to its entry.
#pragma once
#include <cstdint>
#include <vector>

class GifPalette {
public:
    GifPalette();
    // Counts the colours of one frame (w*h*3 bytes).
    void count(const unsigned char* rgb, int w, int h);
    // Chooses the palette from what was counted; call once, before map().
    void build();
    // ARGB entries as libav's PAL8 frames carry them.
    const uint32_t* argb() const { return palette_.data(); }
    // Writes one palette index per pixel of `rgb` into `indices` (row stride `stride`).
    void map(const unsigned char* rgb, int w, int h, uint8_t* indices, int stride) const;

private:
    std::vector<uint64_t> histogram_;  // 32768 bins
    std::vector<uint32_t> palette_;    // 256 entries
    std::vector<uint8_t> lookup_;      // 32768 bins -> index
};
