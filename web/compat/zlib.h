// zlib.h for the page's build: the one zlib call the PNG damage check makes
// (crc32, for chunk checksums), so that check compiles to WebAssembly unchanged.
#pragma once
#include <cstdint>

typedef unsigned long uLong;
typedef unsigned int uInt;
typedef unsigned char Bytef;
#define Z_NULL 0

// The CRC-32 of PNG and zlib (polynomial 0xEDB88320), continued from `crc`;
// crc32(0, Z_NULL, 0) is the start value. Byte at a time through a table: a big
// PNG's chunks are all summed before the browser is asked to decode it.
inline uLong crc32(uLong crc, const Bytef* buf, uInt len) {
    static const struct Table {
        uint32_t v[256];
        Table() {
            for (uint32_t n = 0; n < 256; ++n) {
                uint32_t c = n;
                for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                v[n] = c;
            }
        }
    } table;
    if (!buf) return 0;
    uint32_t c = ~uint32_t(crc);
    for (uInt i = 0; i < len; ++i) c = table.v[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}
