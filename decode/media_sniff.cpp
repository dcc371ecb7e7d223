// media_sniff: magic numbers of the video containers libav reads, GIF image
// descriptors counted up to two, and an APNG's acTL chunk before its first IDAT.
#include "media_sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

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

bool isoMediaBrandIsStill(const unsigned char* h) {
    // HEIF and AVIF pictures share the ISO box layout with MP4.
    static const char* const stills[] = {"avif", "heic", "heix", "mif1", "msf1", "heim", "heis"};
    for (const char* b : stills)
        if (std::memcmp(h + 8, b, 4) == 0) return true;
    return false;
}
}  // namespace

MediaKind sniffMedia(const std::string& path) {
    // Regular files only: opening a FIFO or device could block or have effects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st;
    if (fd < 0) return MediaKind::Other;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
    if (n < 12) return MediaKind::Other;
    const auto at = [&](size_t off, const char* magic) { return std::memcmp(h + off, magic, std::strlen(magic)) == 0; };
    if (at(0, "GIF87a") || at(0, "GIF89a")) return gifIsAnimated(f.get()) ? MediaKind::AnimatedPicture : MediaKind::Other;
    if (at(0, "\x89PNG\r\n\x1a\n")) return pngIsAnimated(f.get()) ? MediaKind::AnimatedPicture : MediaKind::Other;
    if (at(4, "ftyp")) return isoMediaBrandIsStill(h) ? MediaKind::Other : MediaKind::Clip;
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
