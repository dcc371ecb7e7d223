// ofCodecSniff: the pictures the decoder reads through its codecs module rather
// than FreeImage, told by their first bytes alone: HEIF and AVIF (an ISO box file
// whose ftyp names a picture brand) and JPEG XL (its codestream or its container).
// Pure; the sniffer, the decoder program and its tests share it.
#pragma once
#include <cstddef>

enum class ofCodec { None = 0, Heif = 1, Jxl = 2 };

// Bytes enough to tell: the ftyp box's head and its first compatible brands.
constexpr size_t kCodecSniffBytes = 64;

ofCodec ofSniffCodec(const unsigned char* data, size_t size);
// "HEIF", "AVIF" or "JPEG XL" for a sniffed picture (AVIF by its brands).
const char* ofCodecFormatName(const unsigned char* data, size_t size);
