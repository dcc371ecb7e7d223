// glitch_test: the glitch pass against bytes worked out by hand on 6-pixel
// pictures, the blue that a growing band freezes, and a seeded random comparison of
// every path (instruction set, cached or streaming stores) with a plain per-pixel
// form of the rule, across the edges where the fast path splits the picture.
#include "glitch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The rule pixel by pixel, sources clamped to the first or last pixel.
void oracleGlitch(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                  int paint) {
    if (w <= 0 || h <= 0) return;
    const int64_t n = int64_t(w) * h;
    auto clampPixel = [n](int64_t i) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
    for (int64_t p = 0; p < n; ++p) {
        unsigned char* d = dst + 3 * p;
        if (3 * p < paint) {
            d[0] = 0;
            d[1] = 0;
            continue;
        }
        const bool marker = interval == 0 ? p == 0 : p % interval == 0;
        if (marker) {
            d[0] = 0;
            d[1] = 255;
            d[2] = 0;
            continue;
        }
        d[0] = src[3 * clampPixel(p + 1)];
        d[1] = src[3 * clampPixel(p + int64_t(offset)) + 1];
        d[2] = src[3 * clampPixel(p + 2 * int64_t(offset)) + 2];
    }
}

struct Path {
    GlitchIsa isa;
    GlitchStore store;
    const char* name;
};

std::vector<Path> supportedPaths() {
    const Path all[] = {
        {GlitchIsa::kBest, GlitchStore::kBySize, "glitchPass"},
        {GlitchIsa::kPortable, GlitchStore::kCached, "portable"},
        {GlitchIsa::kSse2, GlitchStore::kCached, "sse2"},
        {GlitchIsa::kSse2, GlitchStore::kStreaming, "sse2 streaming"},
        {GlitchIsa::kAvx2, GlitchStore::kCached, "avx2"},
        {GlitchIsa::kAvx2, GlitchStore::kStreaming, "avx2 streaming"},
    };
    std::vector<Path> out;
    for (const Path& p : all)
        if (glitchIsaSupported(p.isa)) out.push_back(p);
    return out;
}

void runPath(const Path& path, const Bytes& src, Bytes& dst, int w, int h, int offset, int interval, int paint) {
    if (path.isa == GlitchIsa::kBest)
        glitchPass(src.data(), dst.data(), w, h, offset, interval, paint);
    else
        glitchPassUsing(path.isa, path.store, src.data(), dst.data(), w, h, offset, interval, paint);
}

// Six pixels whose bytes name them: pixel p is (10p+1, 10p+2, 10p+3).
Bytes namedPixels() {
    Bytes b(18);
    for (int p = 0; p < 6; ++p)
        for (int c = 0; c < 3; ++c) b[3 * p + c] = static_cast<unsigned char>(10 * p + c + 1);
    return b;
}

constexpr unsigned char kOld = 0xEE;  // what the output held before the pass
constexpr int E = kOld;
constexpr int kNone = 100;            // an interval with no multiple in 1..5

struct HandCase {
    const char* name;
    int w, h, offset, interval, paint;
    std::vector<int> expected;  // 18 bytes
};

const HandCase kHandCases[] = {
    {"band of 3 pixels: red, green 0, blue kept", 3, 2, 0, kNone, 7,
     {0, 0, E, 0, 0, E, 0, 0, E, 41, 32, 33, 51, 42, 43, 51, 52, 53}},
    {"offset 0: green, blue own, red next", 3, 2, 0, kNone, 1,
     {0, 0, E, 21, 12, 13, 31, 22, 23, 41, 32, 33, 51, 42, 43, 51, 52, 53}},
    {"offset 1: row end takes red from next row", 3, 2, 1, kNone, 1,
     {0, 0, E, 21, 22, 33, 31, 32, 43, 41, 42, 53, 51, 52, 53, 51, 52, 53}},
    {"offset -1: sources before the start clamp to pixel 0", 3, 2, -1, kNone, 1,
     {0, 0, E, 21, 2, 3, 31, 12, 3, 41, 22, 13, 51, 32, 23, 51, 42, 33}},
    {"1x6 is the same row-major run", 1, 6, 1, kNone, 1,
     {0, 0, E, 21, 22, 33, 31, 32, 43, 41, 42, 53, 51, 52, 53, 51, 52, 53}},
    {"interval 2: markers only outside the band", 3, 2, 0, 2, 4,
     {0, 0, E, 0, 0, E, 0, 255, 0, 41, 32, 33, 0, 255, 0, 51, 52, 53}},
    {"interval -2 counts as 2", 3, 2, 0, -2, 4,
     {0, 0, E, 0, 0, E, 0, 255, 0, 41, 32, 33, 0, 255, 0, 51, 52, 53}},
    {"interval 1: every glitched pixel green", 3, 2, 0, 1, 1,
     {0, 0, E, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0}},
    {"interval 6 > largest index: no marker", 3, 2, 0, 6, 1,
     {0, 0, E, 21, 12, 13, 31, 22, 23, 41, 32, 33, 51, 42, 43, 51, 52, 53}},
    {"offset w*h: every green and blue from the last pixel", 3, 2, 6, kNone, 1,
     {0, 0, E, 21, 52, 53, 31, 52, 53, 41, 52, 53, 51, 52, 53, 51, 52, 53}},
    {"offset INT_MAX", 3, 2, INT_MAX, kNone, 1,
     {0, 0, E, 21, 52, 53, 31, 52, 53, 41, 52, 53, 51, 52, 53, 51, 52, 53}},
    {"offset -w*h: every green and blue from pixel 0", 3, 2, -6, kNone, 1,
     {0, 0, E, 21, 2, 3, 31, 2, 3, 41, 2, 3, 51, 2, 3, 51, 2, 3}},
    {"offset INT_MIN", 3, 2, INT_MIN, kNone, 1,
     {0, 0, E, 21, 2, 3, 31, 2, 3, 41, 2, 3, 51, 2, 3, 51, 2, 3}},
    {"band covers the picture", 3, 2, 0, 1, 16,
     {0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E}},
    {"paint INT_MAX", 2, 3, INT_MIN, 1, INT_MAX,
     {0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E, 0, 0, E}},
    {"paint 0: no band, pixel 0 is a marker", 3, 2, 0, 4, 0,
     {0, 255, 0, 21, 12, 13, 31, 22, 23, 41, 32, 33, 0, 255, 0, 51, 52, 53}},
    {"paint INT_MIN, interval 0: only pixel 0 is a multiple of 0", 6, 1, 0, 0, INT_MIN,
     {0, 255, 0, 21, 12, 13, 31, 22, 23, 41, 32, 33, 51, 42, 43, 51, 52, 53}},
    {"interval INT_MIN", 3, 2, 0, INT_MIN, 0,
     {0, 255, 0, 21, 12, 13, 31, 22, 23, 41, 32, 33, 51, 42, 43, 51, 52, 53}},
};

TEST(GlitchPass, HandWorkedBytes) {
    const Bytes src = namedPixels();
    for (const Path& path : supportedPaths()) {
        for (const HandCase& c : kHandCases) {
            SCOPED_TRACE(std::string(path.name) + ": " + c.name);
            Bytes dst(18, kOld);
            runPath(path, src, dst, c.w, c.h, c.offset, c.interval, c.paint);
            EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()), c.expected);
        }
    }
}

TEST(GlitchPass, OnePixelPicture) {
    const Bytes src = {7, 8, 9};
    for (const Path& path : supportedPaths()) {
        SCOPED_TRACE(path.name);
        Bytes dst(3, kOld);
        runPath(path, src, dst, 1, 1, 5, 8, 1);
        EXPECT_EQ(dst, (Bytes{0, 0, kOld}));
        // Without a band pixel 0 is a multiple of any interval.
        runPath(path, src, dst, 1, 1, -5, 3, 0);
        EXPECT_EQ(dst, (Bytes{0, 255, 0}));
    }
}

TEST(GlitchPass, ZeroSizedPictureWritesNothing) {
    const Bytes src(30, 1);
    for (const Path& path : supportedPaths()) {
        SCOPED_TRACE(path.name);
        for (const auto& size : {std::pair<int, int>{0, 10}, {10, 0}, {0, 0}, {-3, 4}}) {
            Bytes dst(30, kOld);
            runPath(path, src, dst, size.first, size.second, 100, 1, 0);
            EXPECT_EQ(dst, Bytes(30, kOld));
        }
    }
}

// Pixels a growing band newly covers keep the blue of their last glitched frame
// (0 where that frame made them a marker); a shrinking band glitches them again.
TEST(GlitchPass, GrowingBandFreezesBlue) {
    const Bytes src = namedPixels();
    for (const Path& path : supportedPaths()) {
        SCOPED_TRACE(path.name);
        Bytes dst(18, kOld);
        runPath(path, src, dst, 3, 2, 0, 3, 1);  // markers at 3; p0 blanked
        runPath(path, src, dst, 3, 2, 0, 3, 13);  // band now p0..p4
        EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()),
                  (std::vector<int>{0, 0, E, 0, 0, 13, 0, 0, 23, 0, 0, 0, 0, 0, 43, 51, 52, 53}));
        runPath(path, src, dst, 3, 2, 0, 3, 4);  // band p0..p1 again
        EXPECT_EQ(std::vector<int>(dst.begin(), dst.end()),
                  (std::vector<int>{0, 0, E, 0, 0, 13, 31, 22, 23, 0, 255, 0, 51, 42, 43, 51, 52, 53}));
    }
}

struct Params {
    int w, h, offset, interval, paint;
};

std::string describe(const Params& p) {
    return std::to_string(p.w) + "x" + std::to_string(p.h) + " offset " + std::to_string(p.offset) + " interval " +
           std::to_string(p.interval) + " paint " + std::to_string(p.paint);
}

// Every path against the oracle, from the same prior output, so the kept blue of
// the band is compared too. Returns false at the first difference.
bool matchesOracle(const Params& p, std::mt19937& rng) {
    const size_t bytes = size_t(p.w) * size_t(p.h) * 3;
    Bytes src(bytes), before(bytes);
    for (auto& b : src) b = static_cast<unsigned char>(rng());
    for (auto& b : before) b = static_cast<unsigned char>(rng());
    Bytes expected = before;
    oracleGlitch(src.data(), expected.data(), p.w, p.h, p.offset, p.interval, p.paint);
    for (const Path& path : supportedPaths()) {
        Bytes dst = before;
        runPath(path, src, dst, p.w, p.h, p.offset, p.interval, p.paint);
        if (dst != expected) {
            ADD_FAILURE() << path.name << " differs from the rule at " << describe(p);
            return false;
        }
    }
    return true;
}

// The fast path splits the picture at the band's end and where the clamped edges
// begin and end; these sit each split on and next to a block or vector boundary.
TEST(GlitchPass, FastPathEdgesMatchRule) {
    std::mt19937 rng(7);
    const int n = 97 * 89;  // 8633 pixels: three interior blocks, odd tails
    const std::vector<Params> cases = {
        {97, 89, 100, 8, 200},        // band ends inside the first vector
        {97, 89, 100, 8, 3 * 4096},   // band ends on a block boundary
        {97, 89, 100, 8, 3 * 4099 + 1},
        {97, 89, -10, 1, 2000},       // interval 1 with a negative offset
        {97, 89, -10, 7, 1},
        {97, 89, 100, 64, 1},         // widest interval folded into the blend
        {97, 89, 100, 65, 1},         // narrowest painted one by one
        {97, 89, -7, 33, 300},        // marker period not dividing the chunk
        {97, 89, -2000, 5, 1},        // head edge longer than a block
        {97, 89, n / 2, 8, 1},        // interior empty: 2*offset >= n
        {97, 89, n / 2 - 20, 3, 1},   // interior of a few pixels
        {97, 89, -(n / 2), 3, 1},
        {97, 89, n - 1, 8, 100},
        {97, 89, INT_MAX, 8, 100},
        {97, 89, INT_MIN, 8, 100},
        {97, 89, 100, INT_MAX, 3 * n - 3},  // only the last pixel glitched
        {97, 89, 0, 2, 0},
        {1, 5000, 3, 4, 1},           // 1xN
        {5000, 1, -3, 4, 1},
        {1, 1, 1, 1, 0},
        {2, 1, 1, 1, 0},
    };
    for (const Params& p : cases)
        if (!matchesOracle(p, rng)) return;
}

TEST(GlitchPass, RandomPicturesMatchRule) {
    std::mt19937 rng(20261221);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX};
    for (int round = 0; round < 400; ++round) {
        Params p{};
        const bool tall = round % 4 == 0;
        p.w = tall ? pick(1, 4) : pick(1, 150);
        p.h = tall ? pick(1, 3000) : pick(1, 90);
        const int n = p.w * p.h;
        p.offset = round % 10 == 0 ? extremes[pick(0, 6)] : pick(-n - 5, n + 5) / (pick(0, 1) ? 1 : 20);
        p.interval = round % 13 == 0 ? extremes[pick(0, 6)] : pick(1, 100);
        p.paint = round % 11 == 0 ? extremes[pick(0, 6)] : pick(0, 3 * n + 3) / (pick(0, 2) + 1);
        if (!matchesOracle(p, rng)) return;
    }
}

}  // namespace
