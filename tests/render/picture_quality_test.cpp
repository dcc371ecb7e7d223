// picture_quality_test: --quality reaches FreeImage's JPEG and WebP writers: the
// file grows with the quality, the default is kDefaultQuality, a picture read back
// at a high quality is closer to what was written, and PNG ignores the setting.
#include "ofImageLoader.h"
#include "picture_encoder.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;
constexpr int kW = 160, kH = 120;

// Gradients with grain and a few hard stripes, as a glitched photograph has.
Bytes picture() {
    Bytes rgb(static_cast<size_t>(kW) * kH * 3);
    uint32_t seed = 99;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int stripe = (y / 10) % 3 == c ? 90 : 0;
                rgb[(static_cast<size_t>(y) * kW + x) * 3 + c] =
                    static_cast<unsigned char>((x + 2 * y * c) / 3 + stripe + static_cast<int>(seed >> 28));
            }
    return rgb;
}

Bytes encode(int format, const Bytes& rgb, int quality) {
    const int fd = memfd_create("quality-test", MFD_CLOEXEC);
    std::string reason;
    EXPECT_TRUE(encodeToFd(format, rgb.data(), kW, kH, fd, reason, 1, quality)) << reason;
    Bytes out(static_cast<size_t>(lseek(fd, 0, SEEK_CUR)));
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    close(fd);
    return out;
}

// Root mean square error of the decoded file against `rgb`.
double rmsError(int format, const Bytes& file, const Bytes& rgb) {
    FIMEMORY* mem = FreeImage_OpenMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()));
    FIBITMAP* dib = FreeImage_LoadFromMemory(static_cast<FREE_IMAGE_FORMAT>(format), mem, 0);
    FreeImage_CloseMemory(mem);
    if (!dib) return 1e9;
    FIBITMAP* rgb24 = FreeImage_ConvertTo24Bits(dib);
    FreeImage_Unload(dib);
    double sum = 0;
    for (int y = 0; y < kH; ++y) {
        const BYTE* line = FreeImage_GetScanLine(rgb24, kH - 1 - y);
        for (int x = 0; x < kW; ++x) {
            const unsigned char* want = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
            const double d[3] = {double(line[x * 3 + FI_RGBA_RED]) - want[0],
                                 double(line[x * 3 + FI_RGBA_GREEN]) - want[1],
                                 double(line[x * 3 + FI_RGBA_BLUE]) - want[2]};
            sum += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    }
    FreeImage_Unload(rgb24);
    return std::sqrt(sum / (3.0 * kW * kH));
}

TEST(PictureQuality, SizeAndFidelityFollowTheQuality) {
    FreeImage_Initialise();
    ofSetDecoderHelper(SKEWBIT_DECODE_EXE);  // the encode mode: a test program has no helper beside it
    const Bytes rgb = picture();
    for (int format : {FIF_JPEG, FIF_WEBP}) {
        SCOPED_TRACE(FreeImage_GetFormatFromFIF(static_cast<FREE_IMAGE_FORMAT>(format)));
        ASSERT_TRUE(formatHasQuality(format));
        size_t last = 0;
        for (int q : {1, 30, 60, 90, 100}) {
            const size_t size = encode(format, rgb, q).size();
            EXPECT_GT(size, last) << "quality " << q;
            last = size;
        }
        EXPECT_EQ(encode(format, rgb, 0), encode(format, rgb, kDefaultQuality));
        EXPECT_LT(rmsError(format, encode(format, rgb, 95), rgb), rmsError(format, encode(format, rgb, 20), rgb));
    }
    EXPECT_FALSE(formatHasQuality(FIF_PNG));
    EXPECT_EQ(encode(FIF_PNG, rgb, 10), encode(FIF_PNG, rgb, 0));
}
}  // namespace
