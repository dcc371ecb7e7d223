// ofGifBlocks: a GIF's structure walked without decoding it: the logical screen,
// its palette, and each frame's place, transparency and LZW data; and what that
// data can hold. The damage checks, the probe's size and the still of the screen
// read it. Every offset is checked against the end; nothing is allocated per pixel.
#pragma once
#include <cstddef>
#include <vector>

struct GifFrame {
    long long left = 0, top = 0, width = 0, height = 0;
    int transparentIndex = -1;  // from the graphic control extension before it
    bool localPalette = false;
    unsigned minCodeSize = 0;
    size_t data = 0;            // offset of its first LZW sub-block
    long long lzwBytes = 0;     // bytes of LZW data in its sub-blocks (cut short: those there)
};

struct GifLayout {
    long long screenWidth = 0, screenHeight = 0;
    int background = 0;          // index into the global palette
    size_t globalPalette = 0;    // offset of its entries, 0 when there is none
    int globalColours = 0;
    std::vector<GifFrame> frames;
    bool ended = false;          // the trailer was reached
};

// False when the bytes are no GIF (no signature or screen descriptor). Frames up to
// where the file is cut or damaged are kept; at most `maxFrames` are read.
bool ofReadGifLayout(const unsigned char* data, size_t size, GifLayout& out, size_t maxFrames = ~size_t(0));

// The most pixels `frame`'s LZW data could give at its best: each code as long as
// the table could have grown by then. `produced`, when given, gets what the codes
// really give (up to the end code or the first invalid one).
long long ofGifLzwCapacity(const unsigned char* data, size_t size, const GifFrame& frame,
                           long long* produced = nullptr);
