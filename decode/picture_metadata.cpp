// picture_metadata: one walker per container (JPEG markers, PNG chunks, RIFF
// chunks, TIFF's first IFD) and the in-place edits of EXIF and XMP. Lengths are
// kept in 64 bits and compared with what is left before anything is read.
#include "picture_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {
// The first byte is widened to 32 bits before it is shifted, so be32 can fill the top bits without
// signed overflow. No length is checked here: the caller makes sure the two or four bytes exist.
uint32_t be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const unsigned char* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t le32(const unsigned char* p) { return le16(p + 2) << 16 | le16(p); }

const unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
const char kIccHeader[] = "ICC_PROFILE";                    // with its NUL: 12 bytes
const char kPhotoshopHeader[] = "Photoshop 3.0";            // with its NUL: 14 bytes

std::vector<unsigned char> bytes(const unsigned char* p, uint64_t n) { return std::vector<unsigned char>(p, p + n); }

// Resource `wanted` of Photoshop's image resources (0x0404 IPTC-IIM, 0x040F ICC, 0x0424 XMP).
std::vector<unsigned char> photoshopResource(const unsigned char* d, uint64_t n, uint32_t wanted) {
    // The smallest resource takes 12 bytes: signature 4, id 2, an empty name padded to 2, size 4.
    // Bytes that do not start with 8BIM end the walk with an empty result.
    for (uint64_t at = 0; at + 12 <= n;) {
        if (std::memcmp(d + at, "8BIM", 4) != 0) break;
        const uint32_t id = be16(d + at + 4);
        // The name is a length byte and its characters, padded to an even total: an empty name
        // takes 2 bytes, a three-letter one 1 + 3 = 4. The size field lies right behind it.
        uint64_t nameBytes = 1 + uint64_t(d[at + 6]);
        nameBytes += nameBytes & 1;
        if (at + 6 + nameBytes + 4 > n) break;
        const uint64_t size = be32(d + at + 6 + nameBytes);
        const uint64_t data = at + 6 + nameBytes + 4;
        if (size > n - data) break;
        if (id == wanted) return bytes(d + data, size);
        // Odd-sized data has a pad byte that its size does not count, so 5 bytes move the walk on
        // by 6. That may put `at` one past n, which the loop condition catches.
        at = data + size + (size & 1);
    }
    return {};
}

// zlib data inflated, at most `limit` bytes; empty when it does not inflate.
std::vector<unsigned char> inflated(const unsigned char* d, uint64_t n, size_t limit) {
    // The inflated size is not known beforehand, so the output is gathered through a fixed buffer.
    // Only Z_STREAM_END counts as success: cut-off, damaged or oversized data leaves another code
    // in rc, and what was gathered is dropped.
    std::vector<unsigned char> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<unsigned char*>(d);
    z.avail_in = static_cast<uInt>(std::min<uint64_t>(n, UINT32_MAX));
    unsigned char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const size_t got = sizeof buf - z.avail_out;
        // Tested before appending, so a small input that expands enormously cannot grow `out` past
        // the limit; exactly `limit` bytes still pass. rc is overwritten because this last call
        // may have returned Z_STREAM_END, which would keep a partial result.
        if (out.size() + got > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.insert(out.end(), buf, buf + got);
        if (got == 0 && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) out.clear();
    return out;
}

// Walks the segments from behind the start marker up to the pixel data. The first non-empty EXIF,
// XMP and IPTC blocks win, while ICC pieces are collected by number and joined after the walk, so
// their order in the file does not matter.
void readJpeg(const unsigned char* d, uint64_t n, bool others, PictureMetadata& m) {
    std::map<int, std::vector<unsigned char>> iccParts;
    int iccCount = 0;
    for (uint64_t at = 2; at + 4 <= n;) {
        if (d[at] != 0xFF) break;
        const unsigned char marker = d[at + 1];
        // Extra 0xFF bytes may stand before a marker; moving on by a single byte lets the last of
        // them pair with the marker code.
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone. Reading a length behind them would take the next marker's
        // bytes for a number.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;
        // The length counts its own two bytes, so 16 leaves 14 bytes at p. Below 2, the
        // subtraction for `size` would wrap round to a huge number.
        const uint64_t len = be16(d + at + 2);
        if (len < 2 || len > n - at - 2) break;
        const unsigned char* p = d + at + 4;
        const uint64_t size = len - 2;
        if (marker == 0xE2 && size > 14 && std::memcmp(p, kIccHeader, 12) == 0) {
            // Byte 13 holds the number of pieces and byte 12 this piece's own number; a repeated
            // number replaces the earlier piece.
            iccCount = p[13];
            iccParts[p[12]] = bytes(p + 14, size - 14);
        } else if (others && marker == 0xE1 && size > 6 && std::memcmp(p, kExifHeader, 6) == 0 && m.exif.empty()) {
            m.exif = bytes(p + 6, size - 6);
        } else if (others && marker == 0xE1 && size > 29 && std::memcmp(p, kXmpHeader, 29) == 0 && m.xmp.empty()) {
            m.xmp = bytes(p + 29, size - 29);
        } else if (others && marker == 0xED && size > 14 && std::memcmp(p, kPhotoshopHeader, 14) == 0 &&
                   m.iptc.empty()) {
            m.iptc = photoshopResource(p + 14, size - 14, 0x0404);
        }
        at += 2 + len;
    }
    // The profile's pieces, numbered from 1, all of them.
    if (iccCount > 0 && static_cast<int>(iccParts.size()) == iccCount) {
        // The right count can still hide a gap: with a total of 3 and pieces 1, 2 and 4, the
        // lookup of 3 fails and the two pieces already joined are cleared again.
        for (int i = 1; i <= iccCount; ++i) {
            auto it = iccParts.find(i);
            if (it == iccParts.end()) {
                m.icc.clear();
                return;
            }
            m.icc.insert(m.icc.end(), it->second.begin(), it->second.end());
        }
    }
}

void readPng(const unsigned char* d, uint64_t n, bool others, PictureMetadata& m) {
    // Starts behind the 8-byte signature. The 12 bytes are a chunk's length, type and CRC; the CRC
    // is stepped over, not verified.
    for (uint64_t at = 8; at + 12 <= n;) {
        const uint64_t len = be32(d + at);
        if (len > n - at - 12) break;
        const unsigned char* p = d + at + 8;
        const char* type = reinterpret_cast<const char*>(d + at + 4);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            // iCCP has to come before the pixels, so a read for the profile alone can stop at the
            // first IDAT.
            if (!others || std::memcmp(type, "IEND", 4) == 0) break;  // XMP and EXIF may follow the pixels
        } else if (std::memcmp(type, "iCCP", 4) == 0 && m.icc.empty()) {
            // A profile name has at most 79 characters and a NUL, hence the 80. Behind it come the
            // compression method, which must be 0, and at least one byte of data.
            const unsigned char* nul = static_cast<const unsigned char*>(std::memchr(p, 0, std::min<uint64_t>(len, 80)));
            if (nul && uint64_t(nul - p) + 2 < len && nul[1] == 0)
                m.icc = inflated(nul + 2, len - uint64_t(nul - p) - 2, kMaxIccBytes);
        } else if (others && std::memcmp(type, "eXIf", 4) == 0 && m.exif.empty()) {
            m.exif = bytes(p, len);
        } else if (others && std::memcmp(type, "iTXt", 4) == 0 && m.xmp.empty() && len > 22 &&
                   std::memcmp(p, "XML:com.adobe.xmp", 18) == 0) {
            // keyword\0, compression flag and method, language\0, translated keyword\0, text
            const bool compressed = p[18] != 0;
            // The language field starts at 20, behind the 18-byte keyword and two compression
            // bytes. Each pass steps over one NUL-ended field, so two empty fields put the text at
            // 22. A missing NUL sets at2 to len, and nothing is stored.
            uint64_t at2 = 20;
            for (int field = 0; field < 2 && at2 < len; ++field) {
                const void* nul = std::memchr(p + at2, 0, len - at2);
                at2 = nul ? uint64_t(static_cast<const unsigned char*>(nul) - p) + 1 : len;
            }
            if (at2 < len) m.xmp = compressed ? inflated(p + at2, len - at2, 16u << 20) : bytes(p + at2, len - at2);
        }
        at += 12 + len;
    }
}

void readWebp(const unsigned char* d, uint64_t n, bool others, PictureMetadata& m) {
    for (uint64_t at = 12; at + 8 <= n;) {
        const uint64_t len = le32(d + at + 4);
        if (len > n - at - 8) break;
        const unsigned char* p = d + at + 8;
        if (std::memcmp(d + at, "ICCP", 4) == 0 && m.icc.empty()) m.icc = bytes(p, len);
        else if (others && std::memcmp(d + at, "EXIF", 4) == 0 && m.exif.empty()) {
            // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
            const uint64_t skip = len >= 6 && std::memcmp(p, kExifHeader, 6) == 0 ? 6 : 0;
            m.exif = bytes(p + skip, len - skip);
        } else if (others && std::memcmp(d + at, "XMP ", 4) == 0 && m.xmp.empty()) {
            m.xmp = bytes(p, len);
        }
        // The pad byte after an odd-sized chunk is not in its length: 5 bytes of data move the
        // walk on by 8 + 5 + 1 = 14.
        at += 8 + len + (len & 1);
    }
}

// A TIFF structure: byte order and the reads every walk needs.
struct Tiff {
    // Not owned. readTiff casts const away to fill this field, so it must keep to the reading
    // methods; put16, put32 and zeroIfd write through it.
    unsigned char* d;
    uint64_t n;
    bool little;
    uint32_t u16(uint64_t at) const { return little ? le16(d + at) : be16(d + at); }
    uint32_t u32(uint64_t at) const { return little ? le32(d + at) : be32(d + at); }
    void put16(uint64_t at, uint32_t v) const {
        d[at + (little ? 0 : 1)] = static_cast<unsigned char>(v);
        d[at + (little ? 1 : 0)] = static_cast<unsigned char>(v >> 8);
    }
    void put32(uint64_t at, uint32_t v) const {
        for (int i = 0; i < 4; ++i) d[at + (little ? i : 3 - i)] = static_cast<unsigned char>(v >> (8 * i));
    }
    // Has to succeed before other reads, since it replaces the initial `little` with the data's
    // own byte order. It also proves that 8 bytes exist, which lets callers read the first IFD's
    // offset at 4.
    bool open() {
        if (n < 8) return false;
        if (d[0] == 'I' && d[1] == 'I') little = true;
        else if (d[0] == 'M' && d[1] == 'M') little = false;
        else return false;
        return u16(2) == 42;
    }
    // Bytes of one value of each TIFF type (0 for unknown types).
    static uint64_t typeSize(uint32_t type) {
        static const uint8_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
        return type < 14 ? kSizes[type] : 0;
    }
    // Where entry `e`'s value lies and how long it is; false when outside the data.
    bool value(uint64_t e, uint64_t& at, uint64_t& size) const {
        // Up to 4 bytes lie in the entry itself, longer values at the offset it holds: two of type
        // 3 take 4 bytes at e + 8, one of type 5 takes 8 bytes elsewhere. The 64-bit product
        // cannot overflow, and an unknown type gives size 0.
        size = typeSize(u16(e + 2)) * uint64_t(u32(e + 4));
        at = size <= 4 ? e + 8 : u32(e + 8);
        return at <= n && size <= n - at;
    }
    // The IFD at `ifd`: its entry count, when all of it lies inside the data.
    bool ifdCount(uint64_t ifd, uint64_t& count) const {
        // Offsets below 8 would point into the header, and 0 means no IFD. The length includes the
        // count and the next-IFD field: 10 entries need 2 + 120 + 4 = 126 bytes.
        if (ifd < 8 || ifd + 2 > n) return false;
        count = u16(ifd);
        return 2 + 12 * count + 4 <= n - ifd;
    }
    // Zeroes an IFD and the values it points to.
    void zeroIfd(uint64_t ifd) const {
        // The directory is cleared last because its entries tell where the values are. An offset
        // that does not lead to a complete directory changes nothing.
        uint64_t count = 0;
        if (!ifdCount(ifd, count)) return;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t e = ifd + 2 + 12 * i, tag = u16(e);
            uint64_t at = 0, size = 0;
            if (value(e, at, size) && size > 4) std::memset(d + at, 0, size);
            // A thumbnail's bytes: JPEGInterchangeFormat and its length, or one strip.
            if ((tag == 0x0201 || tag == 0x0111) && size == 4) {
                const uint64_t start = u32(e + 8);
                // The entry with the offset does not say how many bytes lie there, so the
                // directory is searched for its partner: 0x0202 for 0x0201, 0x0117 for 0x0111.
                // That length may be stored in 16 or 32 bits.
                for (uint64_t j = 0; j < count; ++j) {
                    const uint64_t f = ifd + 2 + 12 * j, ftag = u16(f);
                    if (((tag == 0x0201 && ftag == 0x0202) || (tag == 0x0111 && ftag == 0x0117)) && u32(f + 4) == 1) {
                        const uint64_t len = u16(f + 2) == 3 ? u16(f + 8) : u32(f + 8);
                        if (start <= n && len <= n - start) std::memset(d + start, 0, len);
                    }
                }
            }
        }
        std::memset(d + ifd, 0, 2 + 12 * count + 4);
    }
};

void readTiff(const unsigned char* d, uint64_t n, bool others, PictureMetadata& m) {
    Tiff t{const_cast<unsigned char*>(d), n, true};
    uint64_t count = 0;
    if (!t.open() || !t.ifdCount(t.u32(4), count)) return;
    const uint64_t ifd = t.u32(4);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = ifd + 2 + 12 * i;
        const uint32_t tag = t.u16(e);
        uint64_t at = 0, size = 0;
        // A value outside the data costs only this entry; the walk goes on. If a tag is repeated,
        // the last readable one wins.
        if (!t.value(e, at, size)) continue;
        if (tag == 34675) m.icc = bytes(d + at, size);
        else if (others && tag == 700) m.xmp = bytes(d + at, size);
        else if (others && tag == 33723) m.iptc = bytes(d + at, size);
    }
}

// A PSD file: its header, the colour mode data, then the image resources.
void readPsd(const unsigned char* d, uint64_t n, bool others, PictureMetadata& m) {
    // The header takes 26 bytes and the colour mode length 4. With no mode data, the resources'
    // length is at 30 and the resources start at 34.
    if (n < 30) return;
    const uint64_t modeData = be32(d + 26);
    if (modeData > n - 30 || n - 30 - modeData < 4) return;
    const uint64_t at = 30 + modeData;
    const uint64_t size = be32(d + at);
    if (size > n - at - 4) return;
    m.icc = photoshopResource(d + at + 4, size, 0x040F);
    if (!others) return;
    m.iptc = photoshopResource(d + at + 4, size, 0x0404);
    m.xmp = photoshopResource(d + at + 4, size, 0x0424);
}

bool nameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }

// Overwriting instead of erasing keeps the length and every offset, which cleanXmp needs because
// it searches a copy and edits x at the same positions.
void blank(std::vector<unsigned char>& x, size_t from, size_t to) {
    for (size_t i = from; i < to && i < x.size(); ++i)
        if (x[i] != '\n') x[i] = ' ';
}
}  // namespace

PictureMetadata readPictureMetadata(const unsigned char* d, size_t n, bool withOthers) {
    PictureMetadata m;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!d) return m;
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) readJpeg(d, n, withOthers, m);
    else if (n >= 8 && std::memcmp(d, kPng, 8) == 0) readPng(d, n, withOthers, m);
    else if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) readWebp(d, n, withOthers, m);
    else if (n >= 8 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) readTiff(d, n, withOthers, m);
    else if (n >= 26 && std::memcmp(d, "8BPS", 4) == 0) readPsd(d, n, withOthers, m);
    // The upper limit matters here for profiles copied straight from the file; only the PNG one
    // was already capped while inflating.
    if (m.icc.size() < 128 || m.icc.size() > kMaxIccBytes) m.icc.clear();  // shorter than an ICC header
    return m;
}

bool cleanExif(std::vector<unsigned char>& exif, bool keepGps) {
    Tiff t{exif.data(), exif.size(), true};
    uint64_t count = 0;
    if (!t.open() || !t.ifdCount(t.u32(4), count)) return false;
    const uint64_t ifd = t.u32(4);
    const uint64_t next = ifd + 2 + 12 * count;
    // The thumbnail shows the picture before the glitch: gone.
    const uint64_t thumbnail = t.u32(next);
    // A link back to the main IFD is not followed, as zeroing it would wipe the directory being
    // edited.
    if (thumbnail != 0 && thumbnail != ifd) t.zeroIfd(thumbnail);
    t.put32(next, 0);
    for (uint64_t i = 0; i < count;) {
        const uint64_t e = ifd + 2 + 12 * i;
        const uint32_t tag = t.u16(e);
        // Type 3 is a 16-bit value, stored in the first two bytes of the value field in either
        // byte order, so put16 at e + 8 reaches it.
        if (tag == 0x0112 && t.u16(e + 2) == 3) t.put16(e + 8, 1);
        if (tag == 0x8825 && !keepGps) {
            const uint64_t gps = t.u32(e + 8);
            if (gps != ifd) t.zeroIfd(gps);
            // The entry goes; the ones after it, and the next-IFD field, move up.
            std::memmove(exif.data() + e, exif.data() + e + 12, 12 * (count - i - 1) + 4);
            // The directory is now 12 bytes shorter; the leftover copy of its old tail is zeroed.
            // With 5 entries reduced to 4, that starts at ifd + 2 + 48 + 4.
            std::memset(exif.data() + ifd + 2 + 12 * (count - 1) + 4, 0, 12);
            --count;
            t.put16(ifd, static_cast<uint32_t>(count));
            // The next entry has moved into slot i, so i stays as it is; raising it would skip
            // that entry.
            continue;
        }
        ++i;
    }
    return true;
}

void cleanXmp(std::vector<unsigned char>& x, bool keepGps) {
    const std::string text(x.begin(), x.end());
    // tiff:Orientation="6" or <tiff:Orientation>6</tiff:Orientation>: one digit, made 1.
    for (size_t at = text.find("tiff:Orientation"); at != std::string::npos; at = text.find("tiff:Orientation", at + 1)) {
        // The name is 16 characters long, so v is the character behind it: '=' and a quote are
        // stepped over for an attribute, '>' for an element.
        size_t v = at + 16;
        if (v + 2 < text.size() && text[v] == '=' && (text[v + 1] == '"' || text[v + 1] == '\'')) v += 2;
        else if (v < text.size() && text[v] == '>') v += 1;
        else continue;
        // The character after the digit must not be a digit too: "6" becomes "1", while "12"
        // stays, as replacing its first digit would not give 1.
        if (v + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[v])) &&
            !std::isdigit(static_cast<unsigned char>(text[v + 1])))
            x[v] = '1';
    }
    if (keepGps) return;
    // Only the search uses the lower-case copy. Lowering byte by byte keeps the offsets equal to
    // those in `text`, where the name is read with its own case for the end tag.
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = lower.find(":gps"); at != std::string::npos; at = lower.find(":gps", at + 1)) {
        // `at` is the colon. For exif:GPSLatitude, start moves back to the e of the prefix and end
        // runs to behind the last letter, so qname is the whole name.
        size_t start = at;
        while (start > 0 && nameChar(static_cast<unsigned char>(text[start - 1])) && text[start - 1] != ':') --start;
        size_t end = at + 1;
        while (end < text.size() && nameChar(static_cast<unsigned char>(text[end]))) ++end;
        if (start == 0) continue;
        const std::string qname = text.substr(start, end - start);
        const char before = text[start - 1];
        if (before == '<') {  // an element: to its end tag, or its own end when empty
            const size_t close = text.find('>', end);
            if (close == std::string::npos) continue;
            size_t stop = close + 1;
            // A '/' before '>' means an empty element, which ends right there. Otherwise the
            // blanking runs through the '>' of the end tag, taking the content with it.
            if (text[close - 1] != '/') {
                const size_t endTag = text.find("</" + qname, close);
                const size_t endClose = endTag == std::string::npos ? endTag : text.find('>', endTag);
                if (endClose == std::string::npos) continue;
                stop = endClose + 1;
            }
            blank(x, start - 1, stop);
            at = stop;
        } else if (std::isspace(static_cast<unsigned char>(before)) && end + 1 < text.size() && text[end] == '=' &&
                   (text[end + 1] == '"' || text[end + 1] == '\'')) {  // an attribute
            // The value ends at the same kind of quote that opened it, so the other kind may occur
            // inside. Searching resumes from that quote.
            const size_t quote = text.find(text[end + 1], end + 2);
            if (quote == std::string::npos) continue;
            blank(x, start, quote + 1);
            at = quote;
        }
    }
}
