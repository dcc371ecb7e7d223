// glitch: the glitch pass as one linear, row-major sweep: the blanked prefix, the
// clamped edge pixels, and between them the interior, where every source index is
// in range and the output is a blend of three shifted byte streams (SSE2 or AVX2,
// picked at run time; a portable loop elsewhere). Markers from the first multiple
// of interval past the band: dense ones as a mask in the blend, sparse ones as a
// strided pass over each block while it is still in L1.
#include "glitch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define SKEWBIT_X86 1
#include <immintrin.h>
#endif

namespace {

using Index = int64_t;

// Interior block: 12 KiB of output, small enough to stay in L1 while its sparse
// markers are painted, and a multiple of 32 pixels so only the last block has a
// blend tail.
constexpr Index kBlockPixels = 4096;

// Largest interval whose markers are folded into the blend (see Markers); wider
// spaced ones are painted one by one.
constexpr Index kDenseInterval = 64;

// mask[c][j] is 0xFF where byte j of a pixel-aligned run belongs to channel c.
struct ChannelMasks {
    alignas(32) unsigned char mask[3][96];
};
constexpr ChannelMasks makeChannelMasks() {
    ChannelMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 96; ++j) m.mask[c][j] = (j % 3 == c) ? 0xFF : 0x00;
    return m;
}
constexpr ChannelMasks kMasks = makeChannelMasks();

// Pure green, 16 pixels.
struct GreenRun {
    unsigned char bytes[48];
};
constexpr GreenRun makeGreenRun() {
    GreenRun g{};
    for (int j = 0; j < 48; ++j) g.bytes[j] = (j % 3 == 1) ? 255 : 0;
    return g;
}
constexpr GreenRun kGreen = makeGreenRun();

// The interior: out[j] = a[j], b[j] or c[j] for channel j % 3 (red, green, blue).
// a, b, c are the source shifted by 1, offset and 2*offset pixels, so every byte
// they are read at lies inside the source. Each kernel does whole 96-byte chunks,
// folds in the dense markers (`Markers`), and returns how many bytes it did.
struct Markers {
    const unsigned char* mask;  // 0xFF over marker pixels; period + 96 bytes long
    Index at;                   // where in `mask` byte 0 of `out` falls, < period
    Index period;               // 3 * interval bytes (or 96 with no dense markers)
    Index advance;              // 96 mod period
};

constexpr Index kChunk = 96;

using Blend = Index (*)(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, Index,
                        Markers);

void blendTail(unsigned char* __restrict out, const unsigned char* a, const unsigned char* b,
               const unsigned char* c, Index from, Index len) {
    for (Index j = from; j < len; j += 3) {
        out[j] = a[j];
        out[j + 1] = b[j + 1];
        out[j + 2] = c[j + 2];
    }
}

// Written as fixed and-or chunks so the compiler vectorises it.
Index blendPortable(unsigned char* __restrict out, const unsigned char* __restrict a,
                    const unsigned char* __restrict b, const unsigned char* __restrict c, Index len, Markers mk) {
    const unsigned char* m0 = kMasks.mask[0];
    const unsigned char* m1 = kMasks.mask[1];
    const unsigned char* m2 = kMasks.mask[2];
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk) {
        const unsigned char* mm = mk.mask + mk.at;
        for (int k = 0; k < kChunk; ++k) {
            const unsigned v = (a[j + k] & m0[k]) | (b[j + k] & m1[k]) | (c[j + k] & m2[k]);
            out[j + k] = static_cast<unsigned char>((v & ~mm[k]) | (mm[k] & m1[k]));
        }
        mk.at += mk.advance;
        if (mk.at >= mk.period) mk.at -= mk.period;
    }
    return j;
}

#if SKEWBIT_X86
__m128i load128(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

Index blendSse2(unsigned char* out, const unsigned char* a, const unsigned char* b, const unsigned char* c,
                Index len, Markers mk) {
    __m128i m0[6], m1[6], m2[6];
    for (int k = 0; k < 6; ++k) {
        m0[k] = load128(kMasks.mask[0] + 16 * k);
        m1[k] = load128(kMasks.mask[1] + 16 * k);
        m2[k] = load128(kMasks.mask[2] + 16 * k);
    }
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk) {
        const unsigned char* mm = mk.mask + mk.at;
        for (int k = 0; k < 6; ++k) {
            const Index at = j + 16 * k;
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(load128(a + at), m0[k]), _mm_and_si128(load128(b + at), m1[k])),
                _mm_and_si128(load128(c + at), m2[k]));
            const __m128i marker = load128(mm + 16 * k);
            const __m128i r = _mm_or_si128(_mm_andnot_si128(marker, v), _mm_and_si128(marker, m1[k]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), r);
        }
        mk.at += mk.advance;
        if (mk.at >= mk.period) mk.at -= mk.period;
    }
    return j;
}

__attribute__((target("avx2"))) Index blendAvx2(unsigned char* out, const unsigned char* a,
                                                const unsigned char* b, const unsigned char* c, Index len,
                                                Markers mk) {
    __m256i m1[3], m2[3];
    for (int k = 0; k < 3; ++k) {
        m1[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.mask[1] + 32 * k));
        m2[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.mask[2] + 32 * k));
    }
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk) {
        const unsigned char* mm = mk.mask + mk.at;
        for (int k = 0; k < 3; ++k) {
            const Index at = j + 32 * k;
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
            const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at));
            const __m256i marker = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mm + 32 * k));
            const __m256i v = _mm256_blendv_epi8(_mm256_blendv_epi8(va, vb, m1[k]), vc, m2[k]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_blendv_epi8(v, m1[k], marker));
        }
        mk.at += mk.advance;
        if (mk.at >= mk.period) mk.at -= mk.period;
    }
    return j;
}
#endif

// Red and green of pixels 0..count-1 to 0; blue kept (it carries over between frames).
void blankBand(unsigned char* __restrict d, Index count) {
    const unsigned char* keepBlue = kMasks.mask[2];
    const Index len = 3 * count;
    Index j = 0;
    for (; j + 48 <= len; j += 48)
        for (int k = 0; k < 48; ++k) d[j + k] &= keepBlue[k];
    for (; j < len; j += 3) {
        d[j] = 0;
        d[j + 1] = 0;
    }
}

void fillGreen(unsigned char* __restrict d, Index count) {
    const Index len = 3 * count;
    Index j = 0;
    for (; j + 48 <= len; j += 48) std::memcpy(d + j, kGreen.bytes, 48);
    std::memcpy(d + j, kGreen.bytes, static_cast<size_t>(len - j));
}

// Pixels from..to-1 by the rule with every source index clamped to 0..n-1.
void glitchClamped(const unsigned char* src, unsigned char* dst, Index from, Index to, Index off, Index n) {
    const Index last = n - 1;
    auto clampPixel = [last](Index i) { return i < 0 ? 0 : (i > last ? last : i); };
    for (Index p = from; p < to; ++p) {
        unsigned char* d = dst + 3 * p;
        d[0] = src[3 * clampPixel(p + 1)];
        d[1] = src[3 * clampPixel(p + off) + 1];
        d[2] = src[3 * clampPixel(p + 2 * off) + 2];
    }
}

// Markers at the multiples of `step` in from..to-1 (from >= 0); `out` holds pixel
// `outStart` onwards. Returns the first multiple at or past `to`.
Index paintMarkers(unsigned char* out, Index outStart, Index from, Index to, Index step) {
    Index m = (from + step - 1) / step * step;
    for (; m < to; m += step) {
        unsigned char* o = out + 3 * (m - outStart);
        o[0] = 0;
        o[1] = 255;
        o[2] = 0;
    }
    return m;
}

Blend blendFor(GlitchIsa isa) {
    if (isa == GlitchIsa::kBest)
        isa = glitchIsaSupported(GlitchIsa::kAvx2) ? GlitchIsa::kAvx2
              : glitchIsaSupported(GlitchIsa::kSse2) ? GlitchIsa::kSse2
                                                     : GlitchIsa::kPortable;
    if (!glitchIsaSupported(isa)) isa = GlitchIsa::kPortable;
#if SKEWBIT_X86
    if (isa == GlitchIsa::kAvx2) return blendAvx2;
    if (isa == GlitchIsa::kSse2) return blendSse2;
#endif
    return blendPortable;
}

}  // namespace

bool glitchIsaSupported(GlitchIsa isa) {
    switch (isa) {
    case GlitchIsa::kPortable:
    case GlitchIsa::kBest:
        return true;
#if SKEWBIT_X86
    case GlitchIsa::kSse2: {
        static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("sse2"));
        return has;
    }
    case GlitchIsa::kAvx2: {
        static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
        return has;
    }
#endif
    default:
        return false;
    }
}

void glitchPassUsing(GlitchIsa isa, const unsigned char* src, unsigned char* dst, int w, int h, int offset,
                     int interval, int paint) {
    if (w <= 0 || h <= 0) return;
    const Index n = Index(w) * h;
    const Index off = offset;
    // p is a multiple of 0 only when p is 0; pixel n is past the end, so step n does that.
    const Index step = interval == 0 ? n : (interval < 0 ? -Index(interval) : Index(interval));
    const Index bandEnd = paint <= 0 ? 0 : std::min(n, (Index(paint) + 2) / 3);

    blankBand(dst, bandEnd);
    if (bandEnd == n) return;

    if (step == 1) {  // every glitched pixel is a marker
        fillGreen(dst + 3 * bandEnd, n - bandEnd);
        return;
    }

    // Interior lo..hi-1: p+1, p+off and p+2*off all lie in 0..n-1. Before it and
    // after it are the few pixels whose sources need clamping.
    const Index lo = std::min(n, std::max({bandEnd, -off, -2 * off}));
    const Index hi = std::max(lo, std::min({n - 1, n - off, n - 2 * off}));

    glitchClamped(src, dst, bandEnd, lo, off, n);
    paintMarkers(dst, 0, bandEnd, lo, step);

    const bool dense = step <= kDenseInterval;
    const Index period = dense ? 3 * step : kChunk;
    alignas(32) unsigned char markerMask[3 * kDenseInterval + kChunk] = {};
    if (dense)
        for (Index j = 0; j < period + kChunk; j += 3 * step) std::memset(markerMask + j, 0xFF, 3);
    const Blend blend = blendFor(isa);
    for (Index p = lo; p < hi; p += kBlockPixels) {
        const Index count = std::min(kBlockPixels, hi - p);
        const Index q = 3 * p;
        unsigned char* out = dst + q;
        const unsigned char* a = src + (q + 3);
        const unsigned char* b = src + (q + 3 * off);
        const unsigned char* c = src + (q + 6 * off);
        const Markers mk{markerMask, dense ? 3 * (p % step) : 0, period, kChunk % period};
        const Index done = blend(out, a, b, c, 3 * count, mk);
        blendTail(out, a, b, c, done, 3 * count);
        paintMarkers(out, p, dense ? p + done / 3 : p, p + count, step);
    }

    glitchClamped(src, dst, hi, n, off, n);
    paintMarkers(dst, 0, hi, n, step);
}

void glitchPass(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                int paint) {
    glitchPassUsing(GlitchIsa::kBest, src, dst, w, h, offset, interval, paint);
}
