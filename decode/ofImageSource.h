// ofImageSource: the bytes of a picture (a memory block) seen through FreeImageIO,
// and what is read from its header before anything is decoded: our own parse of
// the sizes of formats FreeImage cannot read header-first, and sanity checks of
// headers FreeImage trusts too much (TGA, PNM).
#pragma once
#include <FreeImage.h>

#include <cstddef>

struct MemoryStream {
    const unsigned char* data;
    size_t size;
    size_t pos;
};

struct Source {
    FreeImageIO io;
    fi_handle handle;
    bool rewind();
    long long size();
    // Reads exactly n bytes at offset; false when they are not all there.
    bool at(long long offset, void* buf, unsigned n);
};

Source memorySource(MemoryStream* stream);

// A w x h picture fits when it has pixels, its RGB byte count fits a 32-bit
// signed int and it has at most maxPixels pixels.
bool sizeFits(long long w, long long h, long long maxPixels);

// For formats FreeImage cannot read header-first: the size from the format's
// own header. Unknown or unsafe formats give false.
bool headerSize(FREE_IMAGE_FORMAT fif, Source& s, long long& w, long long& h);

// TGA has no magic bytes; only headers that describe a real TGA get through.
bool tgaSane(Source& s);

// PBM, PGM, PPM: a clean header, and where its samples start.
struct PnmHeader {
    int kind = 0;  // 1..6 as in "P1".."P6"
    long long width = 0, height = 0, maxValue = 1, dataOffset = 0;
};
bool pnmHeader(Source& s, PnmHeader& out);
bool pnmSize(Source& s, long long& w, long long& h);
