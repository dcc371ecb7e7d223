// codec_module: the entry of skewbit-decode's codecs module (skewbit-codecs.so,
// beside the program): HEIF and AVIF through libheif, JPEG XL through libjxl. Their
// libraries (with the HEVC and AV1 codecs under libheif) take several times longer
// to load than a small picture takes to decode, so the program loads the module only
// for a picture of theirs, before its seal (ofCodecModule). Plain C across the line.
#pragma once
#include <stddef.h>

extern "C" {

// The pictures the module reads (ofCodecSniff tells them by their first bytes).
enum { kCodecHeif = 1, kCodecJxl = 2 };

// What the module reports of a picture's header (nothing decoded).
struct CodecHeader {
    int width, height;  // as shown: after the picture's own turn and mirror, unless kept as stored
    int alpha;          // it has an alpha channel
};

// Where the module writes the pixels: the caller's bitmap.
struct CodecTarget {
    void* ctx;
    // Room for `width` x `height` pixels of `channels` (3 or 4) bytes; 0 when there is none.
    int (*allocate)(void* ctx, int width, int height, int channels);
    // Row y (0 at the top) of the allocated bitmap.
    unsigned char* (*row)(void* ctx, int y);
    // The byte of each channel within a pixel (alpha only with 4 channels).
    int red, green, blue, alpha;
    // The picture's ICC profile, when it carries one (called at most once).
    void (*profile)(void* ctx, const unsigned char* icc, size_t size);
};

// Results of probe and decode.
enum { kCodecOk = 0, kCodecDamaged = 1, kCodecNoMemory = 2 };

struct CodecApi {
    int version;  // kCodecApiVersion
    // Reads the header of `codec`'s picture in `data`. `stored`: the size as stored,
    // before its turn. On failure `why` gets a short lowercase text.
    int (*probe)(int codec, const unsigned char* data, size_t size, int stored, CodecHeader* out, char* why,
                 size_t whyBytes);
    // Decodes it, turned upright unless `stored`, on up to `threads` threads (1: this one only).
    int (*decode)(int codec, const unsigned char* data, size_t size, int stored, int threads,
                  const CodecTarget* target, char* why, size_t whyBytes);
};

inline constexpr int kCodecApiVersion = 1;

// The module's one exported symbol: its table (it starts its libraries on first call).
__attribute__((visibility("default"))) const CodecApi* skewbitCodecs(void);
}

inline constexpr char kCodecsEntry[] = "skewbitCodecs";
using CodecsEntry = const CodecApi* (*)();
