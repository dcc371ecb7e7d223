// The banded PNG encoder: its files are standard PNGs. Each case is encoded with 1,
// 2 and 8 threads (the bytes must not change), its chunks and zlib stream are
// checked strictly, and it is decoded by FreeImage, libpng, libspng and Pillow,
// which must all give back the exact pixels; the one-call (libdeflate) form too. Also: write errors come back as
// reasons, with threads still compressing, and impossible sizes are refused.
#include "ofFreeImageStart.h"
#include "ofImageLoader.h"
#include "png_writer.h"
#include "render_test_util.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>

namespace {
using Bytes = std::vector<unsigned char>;

struct Case {
    const char* name;
    int w, h;
    bool noise;  // random bytes, which deflate stores rather than compresses
};

// Smooth gradients with grain (like a photograph), or pure noise.
Bytes makePixels(const Case& c) {
    Bytes rgb(static_cast<size_t>(c.w) * c.h * 3);
    uint32_t seed = 2024u + static_cast<uint32_t>(c.w) * 31u + static_cast<uint32_t>(c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            unsigned char* p = &rgb[(static_cast<size_t>(y) * c.w + x) * 3];
            for (int ch = 0; ch < 3; ++ch) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = c.noise ? static_cast<int>(seed >> 24) : static_cast<int>(seed >> 29);
                p[ch] = static_cast<unsigned char>((ch == 0 ? x : ch == 1 ? y : x + y) + grain);
            }
        }
    return rgb;
}

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Walks the chunks (lengths, CRCs, order) and inflates the joined IDAT data, which
// must be one zlib stream ending exactly at its end, of h rows of 1 + 3w bytes.
// Returns "" when all holds, else what does not.
std::string checkStructure(const Bytes& png, int w, int h, int* idatCount) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSig, 8) != 0) return "no PNG signature";
    Bytes idat;
    std::vector<std::string> types;
    for (size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) return "truncated chunk";
        const uint32_t len = get32(&png[at]);
        if (len >= 0x80000000u || png.size() - at - 12 < len) return "bad chunk length";
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const uLong crc = crc32(0, &png[at + 4], 4 + len);
        if (crc != get32(&png[at + 8 + len])) return "bad CRC in " + type;
        if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + len]);
        if (types.empty() || types.back() != type) types.push_back(type);
        at += 12 + len;
    }
    if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"}) return "chunks out of order";
    *idatCount = 0;
    for (size_t at = 8; at < png.size(); at += 12 + get32(&png[at]))
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) ++*idatCount;
    const size_t rawSize = static_cast<size_t>(h) * (1 + 3 * static_cast<size_t>(w));
    Bytes raw(rawSize + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "inflateInit";
    z.next_in = idat.data();
    z.avail_in = static_cast<uInt>(idat.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t got = z.total_out, left = z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return "zlib stream does not end cleanly (" + std::to_string(rc) + ")";
    if (left != 0) return std::to_string(left) + " bytes after the zlib stream";
    if (got != rawSize) return "inflated " + std::to_string(got) + " bytes, expected " + std::to_string(rawSize);
    return "";
}

Bytes decodeFreeImage(const Bytes& png) {
    ofInitFreeImage();
    FIMEMORY* mem = FreeImage_OpenMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(FIF_PNG, mem, 0);
    FreeImage_CloseMemory(mem);
    Bytes rgb;
    if (!dib) return rgb;
    const int w = static_cast<int>(FreeImage_GetWidth(dib)), h = static_cast<int>(FreeImage_GetHeight(dib));
    if (FreeImage_GetBPP(dib) == 24)
        for (int y = 0; y < h; ++y) {
            const BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
            for (int x = 0; x < w; ++x, line += 3)
                rgb.insert(rgb.end(), {line[FI_RGBA_RED], line[FI_RGBA_GREEN], line[FI_RGBA_BLUE]});
        }
    FreeImage_Unload(dib);
    return rgb;
}

Bytes decodeLibpng(const Bytes& png, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Bytes rgb;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        error = image.message;
        return rgb;
    }
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        error = image.message;
        rgb.clear();
    }
    png_image_free(&image);
    return rgb;
}

Bytes decodeSpng(const Bytes& png, std::string& error) {
    spng_ctx* ctx = spng_ctx_new(0);
    Bytes rgb;
    size_t size = 0;
    int rc = spng_set_png_buffer(ctx, png.data(), png.size());
    if (!rc) rc = spng_set_image_limits(ctx, 1u << 24, 1u << 24);
    if (!rc) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
    if (!rc) {
        rgb.resize(size);
        rc = spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0);
    }
    if (rc) {
        error = spng_strerror(rc);
        rgb.clear();
    }
    spng_ctx_free(ctx);
    return rgb;
}

// Pillow decodes every file named on its command line to <file>.rgb, in one run.
void decodePillow(const std::vector<std::string>& paths) {
    std::vector<std::string> args{SKEWBIT_SYSTEM_PYTHON3, "-c",
                                  "import sys\n"
                                  "from PIL import Image\n"
                                  "Image.MAX_IMAGE_PIXELS = None\n"
                                  "for p in sys.argv[1:]:\n"
                                  "    im = Image.open(p)\n"
                                  "    assert im.mode == 'RGB', im.mode\n"
                                  "    open(p + '.rgb', 'wb').write(im.tobytes())\n"};
    args.insert(args.end(), paths.begin(), paths.end());
    const ToolRun run = runProgram(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"1x1", 1, 1, false},
        {"3x2", 3, 2, false},
        {"odd width", 1021, 7, false},
        {"several bands", 2000, 600, false},
        {"thousands of rows", 701, 3001, false},
        {"widest rows", 16384, 50, false},
        {"narrow and tall", 1, 300000, false},
        {"noise, stored blocks", 600, 900, true},
    };
    return table;
}
}  // namespace

TEST(PngWriter, SameBytesForAnyThreadCountAndEveryDecoderReadsThePixels) {
    ScratchDir dir;
    std::vector<std::string> paths;
    std::vector<Bytes> pixels;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Bytes rgb = makePixels(c);
        Bytes one, again;
        std::string reason;
        ASSERT_TRUE(encodePng(rgb.data(), c.w, c.h, 1, one, reason)) << reason;
        for (int threads : {2, 8}) {
            ASSERT_TRUE(encodePng(rgb.data(), c.w, c.h, threads, again, reason)) << reason;
            EXPECT_TRUE(again == one) << threads << " threads gave other bytes";
        }
        int idats = 0;
        EXPECT_EQ(checkStructure(one, c.w, c.h, &idats), "");
        if (c.w * 3 * c.h > (2 << 20)) {
            EXPECT_GT(idats, 1) << "expected several bands";
        }
        Bytes whole;
        ASSERT_TRUE(encodePngOneCall(rgb.data(), c.w, c.h, whole, reason)) << reason;
        EXPECT_EQ(checkStructure(whole, c.w, c.h, &idats), "") << "one call";
        for (const Bytes* png : {&one, &whole}) {
            const char* form = png == &one ? "banded" : "one call";
            EXPECT_TRUE(decodeFreeImage(*png) == rgb) << "FreeImage, " << form;
            std::string error;
            EXPECT_TRUE(decodeLibpng(*png, error) == rgb) << "libpng, " << form << ": " << error;
            error.clear();
            EXPECT_TRUE(decodeSpng(*png, error) == rgb) << "libspng, " << form << ": " << error;
            paths.push_back(dir / (std::to_string(paths.size()) + ".png"));
            writeFile(paths.back(), std::string(png->begin(), png->end()));
            pixels.push_back(rgb);
        }
    }
    decodePillow(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string got = readFile(paths[i] + ".rgb");
        EXPECT_TRUE(Bytes(got.begin(), got.end()) == pixels[i]) << "Pillow: " << cases()[i / 2].name << (i % 2 ? ", one call" : "");
    }
}

// Filtering in the frame's own buffer and deflating into a spent one gives the
// one-call bytes, whatever room the two buffers have: the frame with or without its
// spare byte a row (then it moves), the scratch large enough, too small (the stream
// goes to a buffer of its own) or missing. "narrow and tall" moves every row by up
// to its whole length; noise is stored, larger than the frame.
TEST(PngWriter, InPlaceGivesTheOneCallBytes) {
    struct Room {
        const char* name;
        bool spare;
        size_t scratch;  // bytes; SIZE_MAX for the frame's size
    };
    const Room rooms[] = {{"spare room, scratch", true, SIZE_MAX},
                          {"no spare room, scratch", false, SIZE_MAX},
                          {"spare room, scratch too small", true, 64},
                          {"spare room, no scratch", true, 0}};
    for (const Case& c : cases()) {
        const Bytes rgb = makePixels(c);
        Bytes expected;
        std::string reason;
        ASSERT_TRUE(encodePngOneCall(rgb.data(), c.w, c.h, expected, reason)) << reason;
        for (const Room& room : rooms) {
            SCOPED_TRACE(std::string(c.name) + ", " + room.name);
            Bytes frame;
            frame.reserve(rgb.size() + (room.spare ? static_cast<size_t>(c.h) : 0));
            frame = rgb;
            Bytes scratch(room.scratch == SIZE_MAX ? rgb.size() : room.scratch, 0xAB);
            Bytes got;
            const PngSink sink = [&got](const unsigned char* data, size_t size, std::string&) {
                got.insert(got.end(), data, data + size);
                return true;
            };
            ASSERT_TRUE(writePngOneCallInPlace(sink, frame, c.w, c.h, scratch, reason)) << reason;
            EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
            EXPECT_TRUE(frame.empty());
        }
    }
}

TEST(PngWriter, FileDescriptorGetsTheSameBytes) {
    ScratchDir dir;
    const Case c{"several bands", 2000, 600, false};
    const Bytes rgb = makePixels(c);
    Bytes expected;
    std::string reason;
    ASSERT_TRUE(encodePng(rgb.data(), c.w, c.h, 1, expected, reason)) << reason;
    const std::string path = dir / "out.png";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writePng(fd, rgb.data(), c.w, c.h, 8, reason)) << reason;
    close(fd);
    EXPECT_TRUE(readFile(path) == std::string(expected.begin(), expected.end()));
}

TEST(PngWriter, WriteErrorsComeBackAsReasons) {
    signal(SIGPIPE, SIG_IGN);  // as the tool does: a closed pipe is an error, not a death
    const Case c{"big", 3000, 2000, true};
    const Bytes rgb = makePixels(c);
    std::string reason;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_FALSE(writePng(fds[1], rgb.data(), c.w, c.h, 8, reason));
    EXPECT_EQ(reason, "Broken pipe");
    close(fds[1]);

    // The reader goes away in the middle, while bands are still being compressed.
    ASSERT_EQ(pipe(fds), 0);
    std::thread reader([fd = fds[0]] {
        char buf[4096];
        for (size_t total = 0; total < 300000;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        close(fd);
    });
    reason.clear();
    EXPECT_FALSE(writePng(fds[1], rgb.data(), c.w, c.h, 8, reason));
    EXPECT_EQ(reason, "Broken pipe");
    reader.join();
    close(fds[1]);

    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    reason.clear();
    EXPECT_FALSE(writePng(full, rgb.data(), c.w, c.h, 4, reason));
    EXPECT_EQ(reason, "No space left on device");
    close(full);
}

TEST(PngWriter, RefusesImpossibleSizes) {
    const unsigned char pixel[3] = {1, 2, 3};
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {-4, 2}, {(1 << 20) + 1, 1}}) {
        Bytes bytes{9};
        std::string reason;
        EXPECT_FALSE(encodePng(pixel, w, h, 2, bytes, reason)) << w << "x" << h;
        EXPECT_NE(reason.find("cannot write a PNG of"), std::string::npos) << reason;
        EXPECT_TRUE(bytes.empty());
    }
}
