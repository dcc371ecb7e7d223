// ofWebpDecode: still WebP pictures decoded with libwebp directly, on this thread.
// FreeImage's WebP reader asks libwebp for a worker thread, which the sealed
// decoder may not start. Output is a FreeImage bitmap of 24 or (with alpha) 32 bits.
#pragma once
#include <FreeImage.h>

#include <cstddef>

// nullptr when the data is no still WebP picture libwebp can decode.
FIBITMAP* ofDecodeWebp(const unsigned char* data, size_t size);
