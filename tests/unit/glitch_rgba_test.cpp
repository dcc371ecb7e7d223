// glitch_rgba_test: the RGBA pass against the RGB pass (whose tests hold it to the
// rule pixel by pixel): on the same picture and the same kept blue, every RGBA path
// (portable, AVX2 and AVX-512 with cached or streaming stores, output aligned or
// not) writes the
// RGB pass's red, green and blue, each pixel's own alpha, and keeps as history the
// blue the RGB pass leaves in its buffer. Edges where the sweep splits the picture as
// a table, then seeded random pictures, then a stream whose band grows and shrinks.
#include "glitch.h"
#include "glitch_rgba.h"
#include "glitcher.h"
#include "rgba_glitcher.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Path {
    RgbaPath isa;
    GlitchStore store;
    size_t misalign;  // bytes the output frame starts past a 64-byte boundary
    const char* name;
};

std::vector<Path> supportedPaths() {
    const Path all[] = {
        {RgbaPath::kBest, GlitchStore::kBySize, 0, "glitchPassRgba"},
        {RgbaPath::kPortable, GlitchStore::kCached, 0, "portable"},
        {RgbaPath::kPortable, GlitchStore::kCached, 4, "portable, output off by 4"},
        {RgbaPath::kAvx2, GlitchStore::kCached, 0, "avx2"},
        {RgbaPath::kAvx2, GlitchStore::kCached, 12, "avx2, output off by 12"},
        {RgbaPath::kAvx2, GlitchStore::kStreaming, 0, "avx2 streaming"},
        {RgbaPath::kAvx2, GlitchStore::kStreaming, 20, "avx2 streaming, output off by 20"},
        {RgbaPath::kAvx512, GlitchStore::kCached, 0, "avx512"},
        {RgbaPath::kAvx512, GlitchStore::kCached, 36, "avx512, output off by 36"},
        {RgbaPath::kAvx512, GlitchStore::kStreaming, 0, "avx512 streaming"},
        {RgbaPath::kAvx512, GlitchStore::kStreaming, 44, "avx512 streaming, output off by 44"},
    };
    std::vector<Path> out;
    for (const Path& p : all)
        if (rgbaPathSupported(p.isa)) out.push_back(p);
    return out;
}

struct Params {
    int w, h, offset, interval, paint;
};

std::string describe(const Params& p) {
    return std::to_string(p.w) + "x" + std::to_string(p.h) + " offset " + std::to_string(p.offset) + " interval " +
           std::to_string(p.interval) + " paint " + std::to_string(p.paint);
}

// Every path from the same picture and kept blue against the RGB pass. Returns false
// at the first difference.
bool matchesRgbPass(const Params& p, std::mt19937& rng) {
    const size_t n = size_t(p.w) * size_t(p.h);
    Bytes rgba(4 * n), keptBlue(n), rgb(3 * n), expected(3 * n);
    for (auto& b : rgba) b = static_cast<unsigned char>(rng());
    for (auto& b : keptBlue) b = static_cast<unsigned char>(rng());
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgba[4 * i + c];
        expected[3 * i] = static_cast<unsigned char>(rng());  // what blanking must clear
        expected[3 * i + 1] = static_cast<unsigned char>(rng());
        expected[3 * i + 2] = keptBlue[i];
    }
    glitchPass(rgb.data(), expected.data(), p.w, p.h, p.offset, p.interval, p.paint);
    for (const Path& path : supportedPaths()) {
        Bytes storage(4 * n + 128, 0xAB), blue = keptBlue;
        unsigned char* dst = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 + path.misalign;
        glitchPassRgbaUsing(path.isa, path.store, rgba.data(), dst, blue.data(), p.w, p.h, p.offset, p.interval,
                            p.paint);
        for (size_t i = 0; i < n; ++i) {
            const bool same = dst[4 * i] == expected[3 * i] && dst[4 * i + 1] == expected[3 * i + 1] &&
                              dst[4 * i + 2] == expected[3 * i + 2] && dst[4 * i + 3] == rgba[4 * i + 3] &&
                              blue[i] == expected[3 * i + 2];
            if (!same) {
                ADD_FAILURE() << path.name << " differs from the RGB pass at pixel " << i << " of " << describe(p);
                return false;
            }
        }
    }
    return true;
}

// The sweep splits at the band's end, where the clamped edges begin and end, and at
// the first aligned output pixel when streaming; intervals below the vector's
// pixels (8 for AVX2, 16 for AVX-512) take a table by phase, wider ones the next
// multiple.
TEST(GlitchPassRgba, SplitsAndMarkerPathsMatchTheRgbPass) {
    std::mt19937 rng(29);
    const int n = 97 * 89;
    const std::vector<Params> cases = {
        {97, 89, 100, 8, 200},      {97, 89, 100, 8, 3 * 4096},   {97, 89, 100, 8, 3 * 4099 + 1},
        {97, 89, -10, 1, 2000},     {97, 89, -10, 7, 1},          {97, 89, 3, 2, 0},
        {97, 89, 3, 3, 5},          {97, 89, 3, 5, 6},            {97, 89, 3, 6, 7},
        {97, 89, 100, 9, 1},        {97, 89, 100, 64, 1},         {97, 89, -7, 33, 300},
        {97, 89, -2000, 5, 1},      {97, 89, n / 2, 8, 1},        {97, 89, n / 2 - 20, 3, 1},
        {97, 89, -(n / 2), 3, 1},   {97, 89, n - 1, 8, 100},      {97, 89, INT_MAX, 8, 100},
        {97, 89, INT_MIN, 8, 100},  {97, 89, 100, INT_MAX, 3 * n - 3}, {97, 89, 0, 0, INT_MIN},
        {97, 89, 0, INT_MIN, 0},    {97, 89, 5, 4, INT_MAX},      {1, 5000, 3, 4, 1},
        {5000, 1, -3, 4, 1},        {1, 1, 1, 1, 0},              {2, 1, 1, 1, 0},
        {9, 1, 1, 8, 0},            {17, 1, 0, 7, 3},             {97, 89, 3, 15, 1},
        {97, 89, 3, 16, 1},         {97, 89, -3, 17, 1},          {97, 89, 3, 11, 2},
    };
    for (const Params& p : cases)
        if (!matchesRgbPass(p, rng)) return;
}

TEST(GlitchPassRgba, RandomPicturesMatchTheRgbPass) {
    std::mt19937 rng(20260129);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (int round = 0; round < 300; ++round) {
        Params p{};
        const bool tall = round % 4 == 0;
        p.w = tall ? pick(1, 4) : pick(1, 150);
        p.h = tall ? pick(1, 3000) : pick(1, 90);
        const int n = p.w * p.h;
        p.offset = round % 10 == 0 ? extremes[pick(0, 6)] : pick(-n - 5, n + 5) / (pick(0, 1) ? 1 : 20);
        p.interval = round % 13 == 0 ? extremes[pick(0, 6)] : pick(1, 100);
        p.paint = round % 11 == 0 ? extremes[pick(0, 6)] : pick(0, 3 * n + 3) / (pick(0, 2) + 1);
        if (!matchesRgbPass(p, rng)) return;
    }
}

// A stream: one RgbaGlitcher against one Glitcher over frames whose band grows (the
// history shows), shrinks and grows again, with the values changing between frames.
TEST(RgbaGlitcher, AStreamEqualsTheRgbGlitcherFrameForFrame) {
    const int w = 61, h = 47;
    const size_t n = size_t(w) * h;
    const GlitchParams steps[] = {{7, 5, 300}, {7, 5, 3000}, {-20, 9, 1200}, {-20, 3, 6000}, {400, 1, 8000},
                                  {33, 8, 0},  {33, 8, 8400}};
    std::mt19937 rng(3);
    RgbaGlitcher rgbaStream;
    Glitcher rgbStream;
    Bytes out(4 * n);
    for (size_t f = 0; f < sizeof steps / sizeof steps[0]; ++f) {
        Bytes rgba(4 * n), rgb(3 * n);
        for (auto& b : rgba) b = static_cast<unsigned char>(rng());
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) rgb[3 * i + c] = rgba[4 * i + c];
        rgbaStream.params() = rgbStream.params() = steps[f];
        rgbaStream.render(rgba.data(), out.data(), w, h);
        const Bytes& want = rgbStream.render(rgb.data(), w, h);
        size_t wrong = 0;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) wrong += out[4 * i + c] != (c < 3 ? want[3 * i + c] : rgba[4 * i + 3]);
        EXPECT_EQ(wrong, 0u) << "frame " << f;
    }
}

}  // namespace
