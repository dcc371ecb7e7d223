// Picture loader: one table of files (good pictures of each kind, broken files,
// size bombs, things that are not files), each loaded in a child process with a
// 2 s watchdog, its output captured and its peak memory measured; plus the size
// gate's boundary and an unreadable file as an unprivileged user.
#include "media_sniff.h"
#include "ofFreeImageStart.h"
#include "ofImageDecode.h"
#include "ofImageLoader.h"
#include "ofSanitizer.h"
#include "ofUtils.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Byte = unsigned char;
using Bytes = std::vector<Byte>;

// ---- Files made by the test.

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sets pixel (x, y), y counted from the top, of a 24- or 32-bit bitmap.
void setRGB(FIBITMAP* dib, int x, int y, int r, int g, int b, int a = 255) {
    const unsigned bytes = FreeImage_GetBPP(dib) / 8;
    BYTE* p = FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y) + x * bytes;
    p[FI_RGBA_RED] = static_cast<BYTE>(r);
    p[FI_RGBA_GREEN] = static_cast<BYTE>(g);
    p[FI_RGBA_BLUE] = static_cast<BYTE>(b);
    if (bytes == 4) p[FI_RGBA_ALPHA] = static_cast<BYTE>(a);
}

template <typename T>
T* row(FIBITMAP* dib, int y) {
    return reinterpret_cast<T*>(FreeImage_GetScanLine(dib, static_cast<int>(FreeImage_GetHeight(dib)) - 1 - y));
}

// A w x h colour picture whose pixel (x, y) is (10x, 20y, 100 + x + y).
FIBITMAP* gradient(int w, int h, int bpp = 24) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setRGB(dib, x, y, (10 * x) & 255, (20 * y) & 255, (100 + x + y) & 255, 7);
    return dib;
}

// A w x h picture of pseudo-random colours (it hardly compresses), black at (0, 0).
FIBITMAP* noise(int w, int h) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    uint32_t v = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, v = v * 1103515245u + 12345u)
            setRGB(dib, x, y, (v >> 24) * (x || y), (v >> 16 & 255) * (x || y), (v >> 8 & 255) * (x || y));
    return dib;
}

std::string save(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, const std::string& path, int flags = 0) {
    const bool ok = FreeImage_Save(fif, dib, path.c_str(), flags);
    FreeImage_Unload(dib);
    EXPECT_TRUE(ok) << "could not write fixture " << path;
    return path;
}

uint32_t crc32(const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

uint32_t be32(const Byte* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
void put32be(Bytes& b, uint32_t v) { b.insert(b.end(), {Byte(v >> 24), Byte(v >> 16), Byte(v >> 8), Byte(v)}); }
void put16le(Bytes& b, unsigned v) { b.insert(b.end(), {Byte(v), Byte(v >> 8)}); }
void put32le(Bytes& b, uint32_t v) { b.insert(b.end(), {Byte(v), Byte(v >> 8), Byte(v >> 16), Byte(v >> 24)}); }

void pngChunk(Bytes& b, const char* type, const Bytes& data) {
    put32be(b, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    b.insert(b.end(), body.begin(), body.end());
    put32be(b, crc32(body.data(), body.size()));
}

// The signature and the IHDR of a w x h 8-bit RGB PNG.
Bytes pngHead(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put32be(ihdr, w);
    put32be(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    pngChunk(b, "IHDR", ihdr);
    return b;
}

// Headers claiming a w x h picture, followed by next to no pixel data.
Bytes pngBomb(uint32_t w, uint32_t h) {
    Bytes b = pngHead(w, h);
    pngChunk(b, "IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    pngChunk(b, "IEND", {});
    return b;
}

Bytes gifBomb(unsigned w, unsigned h) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, w);
    put16le(b, h);
    b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
    put16le(b, w);
    put16le(b, h);
    b.insert(b.end(), {0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    return b;
}

Bytes bmpBomb(uint32_t w, uint32_t h) {
    Bytes b = {'B', 'M'};
    put32le(b, 70);
    put32le(b, 0);
    put32le(b, 54);
    put32le(b, 40);
    put32le(b, w);
    put32le(b, h);
    put16le(b, 1);
    put16le(b, 24);
    for (int i = 0; i < 6; ++i) put32le(b, 0);
    b.resize(70, 0x55);
    return b;
}

Bytes tiffBomb(uint32_t w, uint32_t h) {
    Bytes b = {'I', 'I', 42, 0};
    put32le(b, 8);
    const uint32_t stripAt = 8 + 2 + 9 * 12 + 4;
    const uint32_t entries[9][3] = {{256, 4, w}, {257, 4, h}, {258, 3, 8},       {259, 3, 1}, {262, 3, 1},
                                    {273, 4, stripAt}, {277, 3, 1}, {278, 4, h}, {279, 4, 4}};
    put16le(b, 9);
    for (const auto& e : entries) {
        put16le(b, e[0]);
        put16le(b, e[1]);
        put32le(b, 1);
        put32le(b, e[2]);
    }
    put32le(b, 0);
    b.insert(b.end(), {1, 2, 3, 4});
    return b;
}

// Offset of the JPEG start-of-scan marker.
size_t scanStart(const Bytes& jpeg) {
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
    ADD_FAILURE() << "no start of scan";
    return jpeg.size();
}

size_t findChunk(const Bytes& png, const char* type) {
    for (size_t i = 8; i + 8 <= png.size(); i += 12 + be32(png.data() + i))
        if (memcmp(png.data() + i + 4, type, 4) == 0) return i;
    ADD_FAILURE() << "no " << type << " chunk";
    return 8;
}

// A BMP header (14 + 40 bytes) for a w x h picture, padded to `size` bytes.
Bytes bmpHeader(int32_t w, int32_t h, unsigned bits, uint32_t compression, size_t size) {
    Bytes b = {'B', 'M'};
    put32le(b, static_cast<uint32_t>(size));
    put32le(b, 0);
    put32le(b, 54 + (bits == 8 ? 1024 : 0));
    put32le(b, 40);
    put32le(b, static_cast<uint32_t>(w));
    put32le(b, static_cast<uint32_t>(h));
    put16le(b, 1);
    put16le(b, bits);
    put32le(b, compression);
    for (int i = 0; i < 5; ++i) put32le(b, 0);
    b.resize(size, 0x01);
    return b;
}

// A Photoshop file with one merged RGB picture stored raw, plane by plane.
Bytes psd(uint32_t w, uint32_t h, const Bytes& planes) {
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    put32be(b, h);
    put32be(b, w);
    b.insert(b.end(), {0, 8, 0, 3});      // depth 8, RGB
    for (int i = 0; i < 3; ++i) put32be(b, 0);  // no colour table, resources or layers
    b.insert(b.end(), {0, 0});            // raw
    b.insert(b.end(), planes.begin(), planes.end());
    return b;
}

// A w x h RGB PNG whose every row is pixel x = (x % 251, 3, 7): the first row
// stored as it is, the others as "same as above", so it compresses to next to nothing.
Bytes flatPng(uint32_t w, uint32_t h) {
    Bytes b = pngHead(w, h);
    Bytes first(1 + 3 * static_cast<size_t>(w)), rest(first.size(), 0), out(1 << 20), idat;
    for (uint32_t x = 0; x < w; ++x) first[1 + 3 * x] = Byte(x % 251), first[2 + 3 * x] = 3, first[3 + 3 * x] = 7;
    rest[0] = 2;  // filter "up"
    z_stream z{};
    deflateInit(&z, 9);
    for (uint32_t y = 0; y < h; ++y) {
        Bytes& row = y == 0 ? first : rest;
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    pngChunk(b, "IDAT", idat);
    pngChunk(b, "IEND", {});
    return b;
}


// GIF LZW data (minimum code size 2) for `pixels` of a 4-colour palette, sub-blocks
// and terminator included: a clear code before every two pixels keeps codes 3 bits.
Bytes gifLzw(const Bytes& pixels) {
    Bytes packed;
    unsigned long bits = 0;
    int held = 0;
    const auto code = [&](unsigned c) {
        bits |= static_cast<unsigned long>(c) << held;
        for (held += 3; held >= 8; held -= 8, bits >>= 8) packed.push_back(Byte(bits));
    };
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (i % 2 == 0) code(4);
        code(pixels[i]);
    }
    code(5);
    if (held) packed.push_back(Byte(bits));
    Bytes out = {2};
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t n = std::min<size_t>(255, packed.size() - at);
        out.push_back(Byte(n));
        out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
    }
    out.push_back(0);
    return out;
}

// A GIF of a sw x sh screen (colours (10, 20, 30), (200, 100, 50), black, white;
// background 0) with one frame of colour 1 at (x, y), w x h.
Bytes gifOnScreen(unsigned sw, unsigned sh, unsigned x, unsigned y, unsigned w, unsigned h) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    put16le(b, sw);
    put16le(b, sh);
    b.insert(b.end(), {0x81, 0, 0, 10, 20, 30, 200, 100, 50, 0, 0, 0, 255, 255, 255, 0x2C});
    put16le(b, x);
    put16le(b, y);
    put16le(b, w);
    put16le(b, h);
    b.push_back(0);
    const Bytes lzw = gifLzw(Bytes(static_cast<size_t>(w) * h, 1));
    b.insert(b.end(), lzw.begin(), lzw.end());
    b.push_back(0x3B);
    return b;
}

// An animated WebP of a cw x ch canvas over 1 x 1 lossless frames at (0, 0),
// (2, 0) and (4, 0); `vp8l` is a 1 x 1 picture's VP8L chunk (header included).
Bytes webpAnimation(uint32_t cw, uint32_t ch, const Bytes& vp8l) {
    const auto chunk = [](const char* type, const Bytes& body) {
        Bytes c(type, type + 4);
        put32le(c, static_cast<uint32_t>(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        if (body.size() & 1) c.push_back(0);
        return c;
    };
    const auto le24 = [](Bytes& b, uint32_t v) { b.insert(b.end(), {Byte(v), Byte(v >> 8), Byte(v >> 16)}); };
    Bytes vp8x = {0x02, 0, 0, 0};  // animation
    le24(vp8x, cw - 1);
    le24(vp8x, ch - 1);
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const Bytes& c : {chunk("VP8X", vp8x), chunk("ANIM", {0, 0, 0, 0, 0, 0})}) body.insert(body.end(), c.begin(), c.end());
    for (uint32_t x : {0u, 2u, 4u}) {
        Bytes f;
        le24(f, x / 2);
        le24(f, 0);
        le24(f, 0);
        le24(f, 0);
        le24(f, 100);
        f.push_back(0);
        f.insert(f.end(), vp8l.begin(), vp8l.end());
        const Bytes c = chunk("ANMF", f);
        body.insert(body.end(), c.begin(), c.end());
    }
    Bytes out = {'R', 'I', 'F', 'F'};
    put32le(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The VP8L chunk of a lossless 1 x 1 WebP that FreeImage writes.
Bytes vp8lOf1x1(const std::string& dir) {
    const Bytes w = readFile(save(gradient(1, 1), FIF_WEBP, dir + "/one.webp", WEBP_LOSSLESS));
    for (size_t i = 12; i + 8 <= w.size(); i += 8 + ((w[i + 4] | (w[i + 5] << 8) | (w[i + 6] << 16)) + 1) / 2 * 2)
        if (memcmp(w.data() + i, "VP8L", 4) == 0)
            return Bytes(w.begin() + i, w.begin() + i + 8 + (w[i + 4] | (w[i + 5] << 8) | (w[i + 6] << 16)));
    ADD_FAILURE() << "no VP8L chunk in FreeImage's WebP";
    return {};
}

// A flat w x h PNG made an APNG of two frames: the picture itself, then a frame
// of fw x fh at (0, 0) whose fdAT holds `data` bytes of nothing.
Bytes apng(uint32_t w, uint32_t h, uint32_t fw, uint32_t fh, size_t data) {
    const Bytes png = flatPng(w, h);
    const size_t idat = findChunk(png, "IDAT"), iend = findChunk(png, "IEND");
    const auto fctl = [](uint32_t seq, uint32_t fw, uint32_t fh) {
        Bytes c;
        for (uint32_t v : {seq, fw, fh, 0u, 0u}) put32be(c, v);
        c.insert(c.end(), {0, 1, 0, 10, 0, 0});
        return c;
    };
    Bytes actl;
    put32be(actl, 2);
    put32be(actl, 0);
    Bytes out(png.begin(), png.begin() + idat);
    pngChunk(out, "acTL", actl);
    pngChunk(out, "fcTL", fctl(0, w, h));
    out.insert(out.end(), png.begin() + idat, png.begin() + iend);
    pngChunk(out, "fcTL", fctl(1, fw, fh));
    Bytes fdat;
    put32be(fdat, 2);
    fdat.resize(4 + data, 0);
    pngChunk(out, "fdAT", fdat);
    out.insert(out.end(), png.begin() + iend, png.end());
    return out;
}

// A JPEG whose frame header is made to say w x h.
Bytes jpegClaiming(const Bytes& jpeg, unsigned w, unsigned h) {
    Bytes j = jpeg;
    for (size_t i = 2; i + 9 < j.size(); ++i)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            j[i + 5] = Byte(h >> 8), j[i + 6] = Byte(h), j[i + 7] = Byte(w >> 8), j[i + 8] = Byte(w);
            return j;
        }
    ADD_FAILURE() << "no frame header";
    return j;
}

constexpr const char* kCutShort = "damaged: file ends early; shown as far as it was read";

// ---- Loading in a child process.

struct Outcome {
    bool finished = false;     // the child answered before the watchdog fired
    ofLoadReason reason = ofLoadReason::Ok;
    std::string text, warning; // the load's reason text and warning
    bool memoryAgrees = false; // the in-memory load gave the same result
    int width = -1, height = -1;
    Bytes rgb;                 // after ofConvertToRGB
    long peakKb = 0;           // the child's peak resident memory, helper included
    double cpuSeconds = 0;     // the child's CPU time, helper included
    std::string printed;       // everything the child wrote to stdout or stderr
};

struct ChildReport {
    int reason, width, height, bytesPerPixel;
    int memoryAgrees;
    uint64_t bytes;
    char text[256], warning[256];
};

// Files decode in the sealed helper, which turns a decoder crash into a failed
// load. The in-memory path runs the same checks without that net, so it is what
// shows a header check that no longer stops a crash or a hang.
bool memoryPathAgrees(const std::string& path, const ofLoadResult& r, const ofLoadedPixels& fromFile) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return true;  // unreadable: nothing to compare
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ofLoadedPixels fromMemory;
    const ofLoadResult m = ofLoadPictureFromMemory(bytes.data(), bytes.size(), fromMemory, path, kMaxPicturePixels, false);
    return m.reason == r.reason && m.text == r.text && m.warning == r.warning && fromMemory.width == fromFile.width &&
           fromMemory.height == fromFile.height && fromMemory.data == fromFile.data;
}

void copyText(char (&dst)[256], const std::string& s) { snprintf(dst, sizeof dst, "%s", s.c_str()); }

Outcome loadInChild(const std::string& path, int watchdogMs, bool compareMemory) {
    Outcome o;
    std::string logName = (fs::temp_directory_path() / "loader_test_out_XXXXXX").string();
    const int logFd = mkstemp(logName.data());
    int fds[2];
    if (logFd < 0 || pipe(fds) != 0) return o;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(logFd, 1);
        dup2(logFd, 2);
        ofLoadedPixels px;
        ChildReport r{};
        const ofLoadResult result = ofLoadPicture(path, px);
        r.reason = static_cast<int>(result.reason);
        copyText(r.text, result.text);
        copyText(r.warning, result.warning);
        r.memoryAgrees = !compareMemory || memoryPathAgrees(path, result, px);
        ofConvertToRGB(px);
        r.width = px.width;
        r.height = px.height;
        r.bytesPerPixel = px.bytesPerPixel;
        r.bytes = px.data.size();
        fflush(nullptr);
        if (write(fds[1], &r, sizeof r) != sizeof r || write(fds[1], px.data.data(), px.data.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
    std::vector<unsigned char> buf(1 << 20);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0) {
            o.finished = true;
            break;
        }
        got.insert(got.end(), buf.data(), buf.data() + n);
    }
    if (!o.finished) kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    o.finished = o.finished && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got.size() >= sizeof(ChildReport);
    o.peakKb = usage.ru_maxrss;
    o.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    close(fds[0]);
    const Bytes log = readFile(logName);
    o.printed.assign(log.begin(), log.end());
    close(logFd);
    unlink(logName.c_str());
    if (!o.finished) return o;
    ChildReport r;
    memcpy(&r, got.data(), sizeof r);
    o.reason = static_cast<ofLoadReason>(r.reason);
    o.text = r.text;
    o.warning = r.warning;
    o.memoryAgrees = r.memoryAgrees != 0;
    o.width = r.width;
    o.height = r.height;
    o.rgb.assign(got.begin() + sizeof r, got.end());
    EXPECT_EQ(r.bytesPerPixel, 3);
    EXPECT_EQ(r.bytes, o.rgb.size());
    return o;
}

// Busy processes, one per CPU this process may run on (its affinity mask, which a
// cpuset or taskset narrows below the online count), for as long as this lives.
class CpuLoad {
public:
    CpuLoad() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        for (int i = 0; i < cpus; ++i) {
            const pid_t pid = fork();
            if (pid == 0)
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~CpuLoad() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// ---- The table.

constexpr ofLoadReason Ok = ofLoadReason::Ok, Missing = ofLoadReason::Missing, NotRegular = ofLoadReason::NotRegularFile,
                       UnknownFormat = ofLoadReason::UnknownFormat, Refused = ofLoadReason::RefusedFormat,
                       TooLarge = ofLoadReason::TooLarge, Damaged = ofLoadReason::Damaged;
constexpr int kBomb = 1;       // peak memory under 200 MB
constexpr int kSmallBomb = 2;  // refused in under 1 s of CPU time and 50 MB

struct Pixel {
    int x, y, r, g, b, tolerance;
};

struct LoadCase {
    const char* name;
    std::function<std::string(const std::string& dir)> make;  // returns the path to load
    int width, height;                                       // 0, 0: a failed load
    std::vector<Pixel> pixels;
    int bomb;
    ofLoadReason reason = ofLoadReason::Ok;  // of a failed load
    const char* warning = "";                // a successful load's warning
    bool underLoad = false;                  // every usable CPU kept busy meanwhile
};

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        ofInitFreeImage();
        ofSetDecoderHelper(SKEWBIT_DECODE_EXE);
        dir = (fs::temp_directory_path() / ("loader_test_" + std::to_string(getpid()))).string();
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

std::string file(const std::string& dir, const char* name, const Bytes& bytes) {
    const std::string path = ofJoinPath(dir, name);
    writeFile(path, bytes);
    return path;
}

Bytes jpegBytes(const std::string& dir) {
    const std::string p = save(gradient(16, 16), FIF_JPEG, dir + "/whole.jpg", JPEG_QUALITYSUPERB);
    return readFile(p);
}

FIBITMAP* palette2x1() {
    FIBITMAP* dib = FreeImage_Allocate(2, 1, 8);
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    pal[0] = RGBQUAD{};
    pal[1] = RGBQUAD{};
    pal[0].rgbRed = 200, pal[0].rgbGreen = 10, pal[0].rgbBlue = 30;
    pal[1].rgbRed = 5, pal[1].rgbGreen = 250, pal[1].rgbBlue = 90;
    row<BYTE>(dib, 0)[0] = 0;
    row<BYTE>(dib, 0)[1] = 1;
    return dib;
}

// 16-bit (or float) pictures: 2 x 1, left dark, right bright.
template <typename T>
FIBITMAP* wide2x1(FREE_IMAGE_TYPE type, T left, T right) {
    FIBITMAP* dib = FreeImage_AllocateT(type, 2, 1);
    row<T>(dib, 0)[0] = left;
    row<T>(dib, 0)[1] = right;
    return dib;
}

std::vector<LoadCase> cases() {
    return {
        // Good pictures: size and pixel values.
        {"colour PNG", [](const std::string& d) { return save(gradient(4, 3), FIF_PNG, d + "/c.png"); }, 4, 3,
         {{0, 0, 0, 0, 100, 0}, {3, 2, 30, 40, 105, 0}, {1, 2, 10, 40, 103, 0}}, 0},
        {"101 pixels wide: row 1 at byte 303",
         [](const std::string& d) { return save(gradient(101, 2), FIF_PNG, d + "/w.png"); }, 101, 2,
         {{100, 0, (1000 & 255), 0, 200, 0}, {0, 1, 0, 20, 101, 0}}, 0},
        {"greyscale JPEG", [](const std::string& d) {
             FIBITMAP* g = FreeImage_Allocate(8, 8, 8);
             RGBQUAD* pal = FreeImage_GetPalette(g);
             for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
             for (int y = 0; y < 8; ++y) memset(row<BYTE>(g, y), 90, 8);
             return save(g, FIF_JPEG, d + "/g.jpg"); }, 8, 8, {{0, 0, 90, 90, 90, 2}, {7, 7, 90, 90, 90, 2}}, 0},
        {"PNG named .jpg", [](const std::string& d) { return save(gradient(4, 3), FIF_PNG, d + "/png.jpg"); }, 4, 3,
         {{3, 2, 30, 40, 105, 0}}, 0},
        {"RGBA PNG: alpha dropped", [](const std::string& d) { return save(gradient(4, 3, 32), FIF_PNG, d + "/a.png"); },
         4, 3, {{0, 0, 0, 0, 100, 0}, {3, 2, 30, 40, 105, 0}}, 0},
        // As browsers and Pillow show it: the logical screen, the background colour
        // where the first frame does not reach.
        {"GIF whose first frame covers part of its screen", [](const std::string& d) {
             return file(d, "screen.gif", gifOnScreen(64, 48, 10, 12, 8, 8)); }, 64, 48,
         {{0, 0, 10, 20, 30, 0}, {63, 47, 10, 20, 30, 0}, {10, 12, 200, 100, 50, 0}, {17, 19, 200, 100, 50, 0},
          {18, 19, 10, 20, 30, 0}}, 0},
        {"GIF whose frame covers its screen", [](const std::string& d) {
             return file(d, "full.gif", gifOnScreen(6, 5, 0, 0, 6, 5)); }, 6, 5, {{0, 0, 200, 100, 50, 0}, {5, 4, 200, 100, 50, 0}}, 0},
        {"palette GIF: table colours", [](const std::string& d) { return save(palette2x1(), FIF_GIF, d + "/p.gif"); },
         2, 1, {{0, 0, 200, 10, 30, 0}, {1, 0, 5, 250, 90, 0}}, 0},
        {"inverted grey TIFF: through its table", [](const std::string& d) {
             FIBITMAP* g = FreeImage_Allocate(2, 1, 8);
             RGBQUAD* pal = FreeImage_GetPalette(g);
             for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(255 - i);
             row<BYTE>(g, 0)[0] = 0;
             row<BYTE>(g, 0)[1] = 200;
             return save(g, FIF_TIFF, d + "/inv.tif"); }, 2, 1, {{0, 0, 255, 255, 255, 0}, {1, 0, 55, 55, 55, 0}}, 0},
        {"16-bit grey PNG", [](const std::string& d) {
             return save(wide2x1<uint16_t>(FIT_UINT16, 0x8000, 0xFFFF), FIF_PNG, d + "/g16.png"); }, 2, 1,
         {{0, 0, 128, 128, 128, 1}, {1, 0, 255, 255, 255, 0}}, 0},
        {"16-bit RGB PNG", [](const std::string& d) {
             return save(wide2x1<FIRGB16>(FIT_RGB16, {0xFFFF, 0x8000, 0}, {0, 0x4000, 0xFFFF}), FIF_PNG, d + "/c16.png"); },
         2, 1, {{0, 0, 255, 128, 0, 1}, {1, 0, 0, 64, 255, 1}}, 0},
        {"16-bit RGBA PNG", [](const std::string& d) {
             return save(wide2x1<FIRGBA16>(FIT_RGBA16, {0xFFFF, 0x8000, 0, 0x1000}, {0, 0x4000, 0xFFFF, 0xFFFF}),
                         FIF_PNG, d + "/a16.png"); },
         2, 1, {{0, 0, 255, 128, 0, 1}, {1, 0, 0, 64, 255, 1}}, 0},
        // Float pictures are tone-mapped: only the order of brightness is kept.
        {"float TIFF", [](const std::string& d) {
             return save(wide2x1<FIRGBF>(FIT_RGBF, {0.05f, 0.05f, 0.05f}, {0.9f, 0.9f, 0.9f}), FIF_TIFF, d + "/f.tif"); },
         2, 1, {}, 0},
        {"HDR", [](const std::string& d) {
             return save(wide2x1<FIRGBF>(FIT_RGBF, {0.05f, 0.05f, 0.05f}, {4.0f, 4.0f, 4.0f}), FIF_HDR, d + "/f.hdr"); },
         2, 1, {}, 0},
        {"HDR of 64 x 4, run-length coded", [](const std::string& d) {
             FIBITMAP* dib = FreeImage_AllocateT(FIT_RGBF, 64, 4);
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 64; ++x) row<FIRGBF>(dib, y)[x] = FIRGBF{x / 64.0f, 0.5f, y / 4.0f};
             return save(dib, FIF_HDR, d + "/rle.hdr"); },
         64, 4, {}, 0},
        {"CMYK JPEG", [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/cmyk-red.jpg"); }, 8, 8,
         {{0, 0, 255, 0, 0, 30}, {7, 7, 255, 0, 0, 30}}, 0},
        // Damaged, with something to show: what was read, a warning, the rest grey.
        {"JPEG cut after its scan start", [](const std::string& d) {
             Bytes j = jpegBytes(d);
             j.resize(scanStart(j) + 40);
             return file(d, "cut-after.jpg", j); }, 16, 16, {}, 0, Ok, kCutShort},
        {"PNG cut in half", [](const std::string& d) {
             Bytes p = readFile(save(noise(64, 64), FIF_PNG, d + "/noise.png"));
             p.resize(p.size() / 2);
             return file(d, "half.png", p); }, 64, 64, {{0, 0, 0, 0, 0, 0}, {63, 63, 128, 128, 128, 0}}, 0, Ok,
         kCutShort},
        {"PNG with a bad checksum in its pixel data", [](const std::string& d) {
             Bytes p = readFile(save(gradient(4, 3), FIF_PNG, d + "/crc.png"));
             const size_t idat = findChunk(p, "IDAT");
             p[idat + 8 + be32(p.data() + idat)] ^= 0x55;  // first byte of its CRC
             return file(d, "crc.png", p); }, 4, 3, {{3, 2, 30, 40, 105, 0}}, 0, Ok, "checksum error in the IDAT chunk"},
        {"WebP, lossless", [](const std::string& d) { return save(gradient(4, 3), FIF_WEBP, d + "/c.webp", WEBP_LOSSLESS); },
         4, 3, {{0, 0, 0, 0, 100, 0}, {3, 2, 30, 40, 105, 0}}, 0},
        {"WebP with alpha: alpha dropped", [](const std::string& d) {
             return save(gradient(4, 3, 32), FIF_WEBP, d + "/a.webp", WEBP_LOSSLESS); }, 4, 3, {{3, 2, 30, 40, 105, 0}}, 0},
        {"PSD, raw RGB planes", [](const std::string& d) { return file(d, "raw.psd", psd(2, 1, {200, 5, 10, 250, 30, 90})); },
         2, 1, {{0, 0, 200, 10, 30, 0}, {1, 0, 5, 250, 90, 0}}, 0},
        // Broken files and things that are not files: 0 x 0, each with its reason.
        {"JPEG cut before its scan start", [](const std::string& d) {
             Bytes j = jpegBytes(d);
             j.resize(scanStart(j));
             return file(d, "cut-before.jpg", j); }, 0, 0, {}, 0, Damaged},
        {"PNG cut before its pixel data", [](const std::string& d) {
             Bytes p = readFile(save(gradient(64, 64), FIF_PNG, d + "/big.png"));
             p.resize(findChunk(p, "IDAT") + 8);
             return file(d, "header-only.png", p); }, 0, 0, {}, 0, Damaged},
        {"zero-byte file", [](const std::string& d) { return file(d, "empty.jpg", {}); }, 0, 0, {}, 0, Damaged},
        {"missing file", [](const std::string& d) { return d + "/nothing-here.jpg"; }, 0, 0, {}, 0, Missing},
        {"garbage", [](const std::string& d) {
             Bytes g(1000);
             for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<unsigned char>(i * 7919 >> 3);
             return file(d, "garbage.jpg", g); }, 0, 0, {}, 0, UnknownFormat},
        {"directory", [](const std::string& d) { fs::create_directory(d + "/dir.jpg"); return d + "/dir.jpg"; }, 0, 0,
         {}, 0, NotRegular},
        {"named pipe", [](const std::string& d) { mkfifo((d + "/fifo.jpg").c_str(), 0600); return d + "/fifo.jpg"; }, 0,
         0, {}, 0, NotRegular},
        {"character device", [](const std::string&) { return std::string("/dev/zero"); }, 0, 0, {}, 0, NotRegular},
        {"symlink loop", [](const std::string& d) {
             fs::create_symlink(d + "/loop-b", d + "/loop-a");
             fs::create_symlink(d + "/loop-a", d + "/loop-b");
             return d + "/loop-a"; }, 0, 0, {}, 0, NotRegular},
        // Found by the fuzzer: inputs FreeImage itself crashes on.
        {"TGA with a 50-bit colour map (FreeImage crash)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-tga-colormap.tga"); }, 0, 0, {},
         0, UnknownFormat},
        {"PBM whose width overflows (FreeImage crash)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-pbm-width-overflow.pbm"); }, 0,
         0, {}, 0, Damaged},
        {"CUT whose runs overflow the bitmap (FreeImage crash): format refused",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-cut-rle.cut"); }, 0, 0, {}, 0,
         Refused},
        {"EXR attribute of 4 GB in a 220-byte file (OpenEXR hang)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-exr-attribute-size.exr"); }, 0,
         0, {}, kBomb, Refused},
        {"TGA whose image ID runs past the end of the file (FreeImage crash)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-tga-id-past-end.tga"); }, 0, 0,
         {}, 0, Damaged},
        {"PSD whose run-length runs overrun their rows (FreeImage crash)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-psd-packbits-overrun.psd"); },
         0, 0, {}, 0, Damaged},
        {"PSD whose colour-mode section runs past the end (FreeImage crash)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-psd-section-past-end.psd"); },
         0, 0, {}, 0, Damaged},
        {"EXR channel with a sampling factor of 1.6 billion (OpenEXR hang)",
         [](const std::string&) { return std::string(SKEWBIT_FIXTURES_DIR "/loader/fuzz-exr-channel-sampling.exr"); },
         0, 0, {}, kBomb, Refused},
        {"EXR, a valid one: the format is refused", [](const std::string& d) {
             return save(wide2x1<FIRGBF>(FIT_RGBF, {0.05f, 0.05f, 0.05f}, {0.9f, 0.9f, 0.9f}), FIF_EXR, d + "/f.exr"); },
         0, 0, {}, 0, Refused},
        // Size bombs: refused from the header, before any pixel is decoded.
        {"PNG 50000 x 50000", [](const std::string& d) { return file(d, "b1.png", pngBomb(50000, 50000)); }, 0, 0, {}, kBomb, TooLarge},
        {"PNG 65535 x 65535", [](const std::string& d) { return file(d, "b2.png", pngBomb(65535, 65535)); }, 0, 0, {}, kBomb, TooLarge},
        {"GIF 50000 x 50000", [](const std::string& d) { return file(d, "b1.gif", gifBomb(50000, 50000)); }, 0, 0, {}, kBomb, TooLarge},
        {"GIF 65535 x 65535", [](const std::string& d) { return file(d, "b2.gif", gifBomb(65535, 65535)); }, 0, 0, {}, kBomb, TooLarge},
        {"BMP 50000 x 50000", [](const std::string& d) { return file(d, "b1.bmp", bmpBomb(50000, 50000)); }, 0, 0, {}, kBomb, TooLarge},
        {"BMP 65535 x 65535", [](const std::string& d) { return file(d, "b2.bmp", bmpBomb(65535, 65535)); }, 0, 0, {}, kBomb, TooLarge},
        {"TIFF 50000 x 50000", [](const std::string& d) { return file(d, "b1.tif", tiffBomb(50000, 50000)); }, 0, 0, {}, kBomb, TooLarge},
        {"TIFF 65535 x 65535", [](const std::string& d) { return file(d, "b2.tif", tiffBomb(65535, 65535)); }, 0, 0, {}, kBomb, TooLarge},
        // Within the size limit, but the header promises more than the file holds:
        // refused before decoding, quickly and in little memory.
        {"BMP of 102 bytes claiming 16384 x -16384", [](const std::string& d) {
             return file(d, "b102.bmp", bmpHeader(16384, -16384, 24, 0, 102)); }, 0, 0, {}, kSmallBomb, Damaged},
        {"RLE8 BMP of 102 bytes claiming 16384 x 16384", [](const std::string& d) {
             return file(d, "rle.bmp", bmpHeader(16384, 16384, 8, 1, 102)); }, 0, 0, {}, kSmallBomb, Damaged},
        {"PNG claiming 16000 x 12000 with 8 bytes of data", [](const std::string& d) {
             return file(d, "b3.png", pngBomb(16000, 12000)); }, 0, 0, {}, kSmallBomb, Damaged},
        {"TGA cut in half", [](const std::string& d) {
             Bytes t = readFile(save(gradient(64, 64), FIF_TARGA, d + "/whole.tga"));
             t.resize(t.size() / 2);
             return file(d, "half.tga", t); }, 0, 0, {}, 0, Damaged},
        {"run-length TGA of 118 bytes claiming 16384 x 16384", [](const std::string& d) {
             Bytes t = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             put16le(t, 16384);
             put16le(t, 16384);
             t.insert(t.end(), {24, 0x20});
             t.resize(118, 0xFF);
             return file(d, "rle.tga", t); }, 0, 0, {}, kSmallBomb, Damaged},
        {"PPM cut in half", [](const std::string& d) {
             Bytes p = readFile(save(gradient(64, 64), FIF_PPMRAW, d + "/whole.ppm"));
             p.resize(p.size() / 2);
             return file(d, "half.ppm", p); }, 0, 0, {}, 0, Damaged},
        {"Radiance HDR of 2 KB claiming 16384 x 16384", [](const std::string& d) {
             const std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n";
             Bytes b(head.begin(), head.end());
             while (b.size() < 2048) b.insert(b.end(), {2, 2, 0x40, 0x00, 0xFF, 0x80});
             return file(d, "lie.hdr", b); }, 0, 0, {}, kSmallBomb, Damaged},
        {"JPEG of a few hundred bytes claiming 16384 x 16384", [](const std::string& d) {
             return file(d, "lie.jpg", jpegClaiming(jpegBytes(d), 16384, 16384)); }, 0, 0, {}, kSmallBomb, Damaged},
        {"GIF: a 1 x 1 screen and a 16384 x 16384 frame in 2 bytes of LZW", [](const std::string& d) {
             Bytes g = gifOnScreen(1, 1, 0, 0, 1, 1);
             g[13 + 12 + 5] = 0x40, g[13 + 12 + 7] = 0x40;  // the frame's width and height: 16384
             return file(d, "lzw.gif", g); }, 0, 0, {}, kSmallBomb, Damaged},
        {"GIF: a 16384 x 16384 screen over three 1 x 1 frames", [](const std::string& d) {
             Bytes g = gifOnScreen(16384, 16384, 0, 0, 1, 1);
             const Bytes frame(g.begin() + 25, g.end() - 1);
             g.insert(g.end() - 1, frame.begin(), frame.end());
             g.insert(g.end() - 1, frame.begin(), frame.end());
             return file(d, "screen.gif", g); }, 0, 0, {}, kSmallBomb, Damaged},
        {"animated WebP: a 16384 x 16384 canvas over three 1 x 1 frames", [](const std::string& d) {
             return file(d, "canvas.webp", webpAnimation(16384, 16384, vp8lOf1x1(d))); }, 0, 0, {}, kSmallBomb, Damaged},
        {"animated WebP: a frame past its canvas", [](const std::string& d) {
             return file(d, "past.webp", webpAnimation(4, 4, vp8lOf1x1(d))); }, 0, 0, {}, 0, Damaged},
        {"APNG: a frame larger than its canvas", [](const std::string& d) {
             return file(d, "big-frame.png", apng(16, 16, 32, 8, 100)); }, 0, 0, {}, 0, Damaged},
        {"APNG: a 4000 x 4000 frame in 8 bytes of data", [](const std::string& d) {
             return file(d, "thin-frame.png", apng(4000, 4000, 4000, 4000, 8)); }, 0, 0, {}, 0, Damaged},
        {"PSD claiming 16000 x 16000 raw pixels in 300 bytes", [](const std::string& d) {
             Bytes p = psd(16000, 16000, {});
             p.resize(300, 0);
             return file(d, "b.psd", p); }, 0, 0, {}, kSmallBomb, Damaged},
    };
}

// Big and valid: decodes while other processes keep every usable CPU busy (a test
// of its own, which ctest runs alone).
std::vector<LoadCase> casesUnderLoad() {
    return {
        {"PNG of 16000 x 12000 under full CPU load", [](const std::string& d) {
             return file(d, "near-limit.png", flatPng(16000, 12000)); }, 16000, 12000,
         {{0, 0, 0, 3, 7, 0}, {15999, 11999, 15999 % 251, 3, 7, 0}, {100, 5000, 100, 3, 7, 0}}, 0, Ok, "", true},
    };
}

// Loads each case in a child process and checks what came back.
void checkLoads(const std::string& dir, const std::vector<LoadCase>& table) {
    for (const LoadCase& c : table) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir);
        // Only against a hang: the big case decodes in 15-20 s under the sanitizers
        // while its own load keeps the CPUs busy, and a machine loaded by others
        // besides stretches that several times over (past 120 s at a load of 80 on
        // 15 CPUs). The decoder's own CPU and time limits stay in force throughout.
        const int watchdogMs = c.underLoad ? 600000 : 5000;
        Outcome o;
        {
            std::unique_ptr<CpuLoad> load(c.underLoad ? new CpuLoad : nullptr);
            o = loadInChild(path, watchdogMs, !c.underLoad);
        }
        if (!o.finished) {
            ADD_FAILURE() << "no answer within " << watchdogMs << " ms (hang or crash); peak " << o.peakKb << " kB";
            continue;
        }
        EXPECT_EQ(o.printed, "") << "the load printed something";
        EXPECT_TRUE(o.memoryAgrees) << "loading the same bytes from memory gave another result";
        EXPECT_EQ(ofLoadReasonName(o.reason), std::string(ofLoadReasonName(c.reason))) << o.text;
        if (!c.width) {
            EXPECT_EQ(o.text.rfind(ofLoadReasonName(o.reason), 0), 0u) << "starts with its reason: " << o.text;
        }
        if (c.warning[0]) EXPECT_NE(o.warning.find(c.warning), std::string::npos) << "warning: " << o.warning;
        else EXPECT_EQ(o.warning, "");
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
        if (o.width != c.width || o.height != c.height) continue;
        EXPECT_EQ(o.rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
        for (const Pixel& p : c.pixels) {
            const size_t at = (static_cast<size_t>(p.y) * c.width + p.x) * 3;
            EXPECT_NEAR(o.rgb[at], p.r, p.tolerance) << "red of (" << p.x << "," << p.y << ")";
            EXPECT_NEAR(o.rgb[at + 1], p.g, p.tolerance) << "green of (" << p.x << "," << p.y << ")";
            EXPECT_NEAR(o.rgb[at + 2], p.b, p.tolerance) << "blue of (" << p.x << "," << p.y << ")";
        }
        if (std::string(c.name) == "float TIFF" || std::string(c.name) == "HDR") {
            EXPECT_LT(o.rgb[0], o.rgb[3]) << "the dark pixel must stay darker";
        }
        if (c.bomb == kSmallBomb) {
            EXPECT_LT(o.cpuSeconds, 1.0) << "CPU seconds to refuse it";
        }
        if (c.bomb) {
#ifdef SKEWBIT_ASAN
            (void)o.peakKb;
#else
            EXPECT_LT(o.peakKb, (c.bomb == kSmallBomb ? 50 : 200) * 1024) << "peak memory in kB";
#endif
        }
    }
#ifdef SKEWBIT_ASAN
    std::printf("[  NOTE    ] peak-memory checks skipped: AddressSanitizer's shadow memory inflates it\n");
#endif
}

TEST_F(Loader, Table) { checkLoads(dir, cases()); }
TEST_F(Loader, UnderFullCpuLoad) { checkLoads(dir, casesUnderLoad()); }

// The size limit counts pixels, and files and memory blocks load alike.
TEST_F(Loader, SizeGateAndMemoryPath) {
    const std::string path = save(gradient(4, 3), FIF_PNG, dir + "/c.png");
    const Bytes bytes = readFile(path);
    ofLoadedPixels fromFile, fromMemory, limited;
    ASSERT_TRUE(ofLoadImagePixels(path, fromFile));
    ASSERT_TRUE(ofLoadImagePixelsFromMemory(bytes.data(), bytes.size(), fromMemory));
    EXPECT_EQ(fromMemory.data, fromFile.data);
    EXPECT_TRUE(ofLoadImagePixelsFromMemory(bytes.data(), bytes.size(), limited, "", 12));
    EXPECT_EQ(limited.width, 4);
    EXPECT_FALSE(ofLoadImagePixelsFromMemory(bytes.data(), bytes.size(), limited, "", 11));
    EXPECT_TRUE(limited.empty());
    EXPECT_TRUE(limited.data.empty());
    ofConvertToRGB(limited);
    EXPECT_EQ(limited.bytesPerPixel, 3);
    EXPECT_TRUE(limited.data.empty());
}

// The render tool's path: the helper converts to RGB itself, to the same bytes as
// a native load converted here.
TEST_F(Loader, RgbFromTheHelperMatchesConvertingHere) {
    FIBITMAP* grey = FreeImage_Allocate(5, 3, 8);
    RGBQUAD* pal = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) row<BYTE>(grey, y)[x] = BYTE(x * 40 + y);
    const std::string paths[] = {save(grey, FIF_PNG, dir + "/grey.png"), save(gradient(7, 5, 32), FIF_PNG, dir + "/rgba.png"),
                                 save(palette2x1(), FIF_GIF, dir + "/p.gif"), save(gradient(9, 2), FIF_BMP, dir + "/c.bmp")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ofLoadedPixels native, rgb;
        ofLoadOptions options;
        options.rgb = true;
        ASSERT_TRUE(ofLoadPicture(path, native).ok());
        ASSERT_TRUE(ofLoadPicture(path, rgb, options).ok());
        ofConvertToRGB(native);
        EXPECT_EQ(rgb.bytesPerPixel, 3);
        EXPECT_EQ(rgb.width, native.width);
        EXPECT_EQ(rgb.data, native.data);
    }
}

// The folder filter's own signature check: pictures by their first bytes (or, for
// formats without a signature, their name); anything else, and anything that is
// not a regular file, is not one. A FIFO must not block it.
TEST_F(Loader, LooksLikePictureBySignature) {
    const struct {
        const char* name;
        Bytes bytes;
        bool picture;
    } files[] = {
        {"photo.dat", readFile(save(gradient(4, 3), FIF_JPEG, dir + "/j.jpg")), true},
        {"drawing", readFile(save(gradient(4, 3), FIF_PNG, dir + "/p.png")), true},
        {"x.bin", readFile(save(gradient(4, 3), FIF_BMP, dir + "/b.bmp")), true},
        {"t.tiff", readFile(save(gradient(4, 3), FIF_TIFF, dir + "/t.tif")), true},
        {"w", readFile(save(gradient(4, 3), FIF_WEBP, dir + "/w.webp")), true},
        {"grey", {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 0}, true},
        {"targa.TGA", {0, 0, 2, 0, 0, 0, 0, 0}, true},  // no signature: by its name
        {"notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'}, false},
        {"fake.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, false},
        {"empty.jpg", {}, false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(ofLooksLikePicture(file(dir, f.name, f.bytes)), f.picture);
    }
    fs::create_directory(dir + "/folder.png");
    EXPECT_FALSE(ofLooksLikePicture(dir + "/folder.png"));
    mkfifo((dir + "/fifo.png").c_str(), 0600);
    EXPECT_FALSE(ofLooksLikePicture(dir + "/fifo.png"));
    EXPECT_FALSE(ofLooksLikePicture(dir + "/missing.png"));
}

// A file the user may not read fails as unreadable. Tested as uid 65534:
// root reads everything, so a root run drops its privileges in a child.
TEST_F(Loader, UnreadableFile) {
    const std::string path = save(gradient(4, 3), FIF_PNG, dir + "/locked.png");
    chmod(path.c_str(), 0);
    chmod(dir.c_str(), 0755);
    const pid_t pid = fork();
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
        if (getuid() == 0) _exit(77);
        ofLoadedPixels px;
        const ofLoadResult r = ofLoadPicture(path, px);
        _exit(r.reason == ofLoadReason::Unreadable && px.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root privileges to test an unreadable file";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable file loaded";
}

}  // namespace
