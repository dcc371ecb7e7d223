// ofPictureSignature: signatures of the formats FreeImage reads (the ones the
// loader refuses outright are left out). TGA, WBMP, Koala, PCD and camera RAW
// files carry no reliable magic: they are taken by extension.
#include "ofPictureSignature.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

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

}  // namespace

bool ofLooksLikePicture(const std::string& path) {
    struct stat before;
    if (stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;  // devices stay unopened
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    unsigned char head[16];
    ssize_t n = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) n = pread(fd, head, sizeof head, 0);
    close(fd);
    if (n <= 0) return false;
    return hasSignature(head, static_cast<size_t>(n)) || hasPictureExtension(path);
}
