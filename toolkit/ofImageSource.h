// ofImageSource: the bytes of a picture (a FILE* or a memory block) seen through
// FreeImageIO, and the size checks made on its header before anything is decoded:
// our own parse of the formats FreeImage cannot read header-first, and sanity
// checks of headers FreeImage trusts too much (TGA).
#pragma once
#include <FreeImage.h>

#include <cstddef>
#include <cstdio>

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

Source fileSource(FILE* file);
Source memorySource(MemoryStream* stream);

// A w x h picture fits when it has pixels, its RGB byte count fits a 32-bit
// signed int and it has at most maxPixels pixels.
bool sizeFits(long long w, long long h, long long maxPixels);

// For formats FreeImage cannot read header-first: true when the size is known
// from the format's own header and fits. Unknown or unsafe formats give false.
bool headerFits(FREE_IMAGE_FORMAT fif, Source& s, long long maxPixels);

// TGA has no magic bytes; only headers that describe a real TGA get through.
bool tgaSane(Source& s);
// PBM, PGM, PPM: a clean header whose size fits.
bool pnmFits(Source& s, long long maxPixels);
