// media_sniff: the one look at a file's first bytes. Picture signatures of the
// formats the decoder reads (FreeImage's, but for the ones the loader refuses
// outright; TGA, WBMP, Koala, PCD and camera RAW files carry no reliable magic:
// taken by extension; HEIF, AVIF and JPEG XL by ofCodecSniff), magic numbers of the
// video containers libav reads, GIF image descriptors counted up to two, an APNG's
// acTL chunk before its first IDAT, and an animated WebP's flag.
#include "media_sniff.h"

#include "ofCodecSniff.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

bool startsWith(const unsigned char* b, size_t n, const char* magic, size_t len, size_t at = 0) {
    return n >= at + len && memcmp(b + at, magic, len) == 0;
}

bool hasSignature(const unsigned char* b, size_t n) {
    static const struct {
        const char* magic;
        size_t len, at;
    } kMagic[] = {
        {"\xFF\xD8\xFF", 3, 0},                   // JPEG
        {"\x89PNG\r\n\x1A\n", 8, 0},              // PNG
        {"\x8BJNG\r\n\x1A\n", 8, 0},              // JNG
        {"GIF87a", 6, 0},       {"GIF89a", 6, 0}, // GIF
        {"BM", 2, 0},                             // BMP
        {"II*\0", 4, 0},        {"MM\0*", 4, 0},  // TIFF
        {"WEBP", 4, 8},                           // WebP (RIFF container)
        {"8BPS", 4, 0},                           // Photoshop
        {"DDS ", 4, 0},                           // DirectDraw surface
        {"\0\0\1\0", 4, 0},                       // ICO
        {"\0\0\0\x0CjP  \r\n\x87\n", 12, 0},      // JPEG 2000 (JP2)
        {"\xFF\x4F\xFF\x51", 4, 0},               // JPEG 2000 codestream
        {"#?RADIANCE", 10, 0},  {"#?RGBE", 6, 0}, // Radiance HDR
        {"\x01\xDA", 2, 0},                       // SGI
        {"/* XPM */", 9, 0},                      // XPM
        {"II\xBC", 3, 0},                         // JPEG XR
        {"PF\n", 3, 0},         {"Pf\n", 3, 0},   // PFM
        {"\x76\x2F\x31\x01", 4, 0},               // EXR's magic: refused, but a picture
        {"FORM", 4, 0},                           // IFF: refused, but a picture
    };
    for (const auto& m : kMagic)
        if (startsWith(b, n, m.magic, m.len, m.at)) return true;
    // PNM: "P1".."P6" and a blank. PCX: 0x0A, a version, encoding 1.
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && (b[2] == ' ' || (b[2] >= '\t' && b[2] <= '\r')))
        return true;
    if (n >= 4 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1 && (b[3] == 1 || b[3] == 2 || b[3] == 4 || b[3] == 8))
        return true;
    return false;
}

bool hasPictureExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const char* ext = path.c_str() + dot + 1;
    for (const char* known : {"tga", "targa", "wbmp", "koa", "pcd", "raw", "dng", "nef", "cr2", "crw", "arw",
                              "orf", "rw2", "pef", "raf", "srw", "sr2", "mrw", "3fr", "kdc", "dcr", "x3f"})
        if (strcasecmp(ext, known) == 0) return true;
    return false;
}

bool skipSubBlocks(FILE* f) {
    for (;;) {
        const int n = std::fgetc(f);
        if (n == EOF) return false;
        if (n == 0) return true;
        if (std::fseek(f, n, SEEK_CUR) != 0) return false;
    }
}

bool gifIsAnimated(FILE* f) {
    unsigned char lsd[13];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(lsd, 1, 13, f) != 13) return false;
    if (lsd[10] & 0x80) std::fseek(f, 3L << ((lsd[10] & 7) + 1), SEEK_CUR);
    int images = 0;
    for (;;) {
        const int block = std::fgetc(f);
        if (block == 0x21) {
            if (std::fgetc(f) == EOF || !skipSubBlocks(f)) return false;
        } else if (block == 0x2C) {
            unsigned char desc[9];
            if (std::fread(desc, 1, 9, f) != 9) return false;
            if (desc[8] & 0x80) std::fseek(f, 3L << ((desc[8] & 7) + 1), SEEK_CUR);
            if (std::fgetc(f) == EOF || !skipSubBlocks(f)) return false;
            if (++images >= 2) return true;
        } else {
            return false;  // trailer, or damage
        }
    }
}

bool pngIsAnimated(FILE* f) {
    if (std::fseek(f, 8, SEEK_SET) != 0) return false;
    for (int chunks = 0; chunks < 1000; ++chunks) {
        unsigned char head[8];
        if (std::fread(head, 1, 8, f) != 8) return false;
        const uint32_t len = (uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        if (std::memcmp(head + 4, "acTL", 4) == 0) return true;
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) return false;
        if (len > 0x7fffffffu || std::fseek(f, static_cast<long>(len) + 4, SEEK_CUR) != 0) return false;
    }
    return false;
}

MediaKind clipKind(const unsigned char* h, size_t n) {
    const auto at = [&](size_t off, const char* magic) {
        const size_t len = std::strlen(magic);
        return n >= off + len && std::memcmp(h + off, magic, len) == 0;
    };
    if (n < 12) return MediaKind::Other;
    if (at(4, "ftyp")) return MediaKind::Clip;  // (HEIF and AVIF pictures are told apart before)
    for (const char* box : {"moov", "mdat", "free", "skip", "wide", "pnot"})
        if (at(4, box)) return MediaKind::Clip;
    if (at(0, "\x1a\x45\xdf\xa3")) return MediaKind::Clip;  // Matroska, WebM
    if (at(0, "RIFF") && at(8, "AVI ")) return MediaKind::Clip;
    if (at(0, "FLV") || at(0, "OggS") || at(0, "YUV4MPEG2") || at(0, "DKIF")) return MediaKind::Clip;
    if (at(0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11")) return MediaKind::Clip;  // ASF, WMV
    if (at(0, "nut/multimedia container")) return MediaKind::Clip;
    if (h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0xba) return MediaKind::Clip;  // MPEG program stream
    if (n >= 189 && h[0] == 0x47 && h[188] == 0x47) return MediaKind::Clip;          // MPEG transport stream
    return MediaKind::Other;
}
}  // namespace

MediaKind sniffMedia(const std::string& path) {
    // Regular files only: a device stays unopened, and what is opened is checked
    // again (opening a FIFO or device could block or have effects).
    struct stat before;
    if (stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return MediaKind::Other;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return MediaKind::Other;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return MediaKind::Other;
    }
    File f(fdopen(fd, "rb"), std::fclose);
    if (!f) {
        ::close(fd);
        return MediaKind::Other;
    }
    unsigned char h[192] = {0};
    const size_t n = std::fread(h, 1, sizeof h, f.get());
    if (n == 0) return MediaKind::Other;
    if (startsWith(h, n, "GIF87a", 6) || startsWith(h, n, "GIF89a", 6))
        return gifIsAnimated(f.get()) ? MediaKind::AnimatedPicture : MediaKind::Still;
    if (startsWith(h, n, "\x89PNG\r\n\x1a\n", 8))
        return pngIsAnimated(f.get()) ? MediaKind::AnimatedPicture : MediaKind::Still;
    // WebP: an animation says so in its extended header's flags.
    if (startsWith(h, n, "RIFF", 4) && startsWith(h, n, "WEBP", 4, 8))
        return startsWith(h, n, "VP8X", 4, 12) && n > 20 && (h[20] & 0x02) ? MediaKind::AnimatedPicture : MediaKind::Still;
    if (ofSniffCodec(h, n) != ofCodec::None || hasSignature(h, n)) return MediaKind::Still;
    const MediaKind clip = clipKind(h, n);
    if (clip != MediaKind::Other) return clip;
    return hasPictureExtension(path) ? MediaKind::Still : MediaKind::Other;
}

bool ofLooksLikePicture(const std::string& path) {
    const MediaKind kind = sniffMedia(path);
    return kind == MediaKind::Still || kind == MediaKind::AnimatedPicture;
}
