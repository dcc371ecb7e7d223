// ofPngSalvage: reads a damaged PNG (cut short, bad checksums) with libpng row by
// row and keeps what it got: the rows read, the rest mid grey. FreeImage gives up
// on such files as a whole. Output is a FreeImage bitmap: 8-bit grey, 24 or 32 bits.
#pragma once
#include <FreeImage.h>

#include <cstddef>

// nullptr when not even the header can be read.
FIBITMAP* ofSalvagePng(const unsigned char* data, size_t size);
