// ofWebpDecode: WebP pictures read with libwebp directly, on this thread: their
// header (the size, and whether it is an animation) and their pixels. An animation
// gives its first frame on its canvas, through libwebp's demuxer. FreeImage's WebP
// reader asks libwebp for a worker thread and reads the metadata chunks itself (a
// zero-length EXIF chunk crashed it): neither is used. Output is a FreeImage bitmap
// of 24 or (with alpha, and for every animation) 32 bits.
#pragma once
#include <FreeImage.h>

#include <cstddef>

// The size from the header (an animation's canvas); false when libwebp reads no
// WebP header there.
bool ofWebpSize(const unsigned char* data, size_t size, long long& w, long long& h, bool* animated = nullptr);
// nullptr when the data is no WebP picture libwebp can decode.
FIBITMAP* ofDecodeWebp(const unsigned char* data, size_t size);
