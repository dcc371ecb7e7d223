// ofCodecSniff: HEIF and AVIF share MP4's box layout; what tells a picture from a
// clip is the ftyp box's major brand (a phone's HEIC says "heic", an AVIF "avif", a
// generic HEIF "mif1"). A picture sequence ("msf1", "hevc") has a still as its
// primary picture too. AVIF sequences ("avis") stay clips.
#include "ofCodecSniff.h"


#include <cstring>
#include <initializer_list>

namespace {
bool brandIs(const unsigned char* b, const char* brand) { return std::memcmp(b, brand, 4) == 0; }

bool pictureBrand(const unsigned char* b) {
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "miaf"})
        if (brandIs(b, brand)) return true;
    return false;
}

bool isoPicture(const unsigned char* d, size_t n) {
    return n >= 12 && std::memcmp(d + 4, "ftyp", 4) == 0 && pictureBrand(d + 8);
}
}  // namespace

ofCodec ofSniffCodec(const unsigned char* d, size_t n) {
    if (!d) return ofCodec::None;
    if (isoPicture(d, n)) return ofCodec::Heif;
    static const unsigned char kJxlBox[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if ((n >= 2 && d[0] == 0xFF && d[1] == 0x0A) || (n >= 12 && std::memcmp(d, kJxlBox, 12) == 0)) return ofCodec::Jxl;
    return ofCodec::None;
}

const char* ofCodecFormatName(const unsigned char* d, size_t n) {
    switch (ofSniffCodec(d, n)) {
        case ofCodec::Jxl: return "JPEG XL";
        case ofCodec::Heif: {
            if (brandIs(d + 8, "avif")) return "AVIF";
            // A generic major brand: the compatible brands say which codec.
            const size_t box = (size_t(d[0]) << 24) | (size_t(d[1]) << 16) | (size_t(d[2]) << 8) | d[3];
            for (size_t at = 16; at + 4 <= box && at + 4 <= n; at += 4) {
                if (brandIs(d + at, "avif")) return "AVIF";
                if (brandIs(d + at, "heic") || brandIs(d + at, "heix")) return "HEIF";
            }
            return "HEIF";
        }
        case ofCodec::None: break;
    }
    return "";
}
