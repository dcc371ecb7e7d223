// glitch: the glitch pass as one linear, row-major sweep: the blanked prefix, the
// clamped edge pixels, and between them the interior, where every source index is
// in range and the output is a blend of three shifted byte streams (SSE2 or AVX2,
// picked at run time; a portable loop elsewhere). Markers ride in the blend as a
// byte mask; big outputs are written with non-temporal stores.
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

// The blend works in chunks of 96 bytes: 32 pixels, three AVX2 or six SSE2 vectors,
// each vector always holding the same channel pattern.
constexpr Index kChunk = 96;

// Interior block: 12 KiB, a whole number of chunks; the marker mask of a sparse
// interval is laid out one block at a time.
constexpr Index kBlockPixels = 4096;
constexpr Index kBlockBytes = 3 * kBlockPixels;

// Intervals up to this many pixels use one small periodic marker mask.
constexpr Index kDenseInterval = 64;

// From this output size on, stores bypass the caches: such a buffer does not stay
// cached from one frame to the next anyway, and a streaming store spares the read
// of `dst` an ordinary one makes first (measured: a few % of a 4000x3000 frame).
constexpr Index kStreamBytes = Index(16) << 20;

// mask[c][j] is 0xFF where byte j of a pixel-aligned run belongs to channel c;
// mask[1] is also a run of pure green pixels.
struct ChannelMasks {
    alignas(32) unsigned char mask[3][kChunk];
};
constexpr ChannelMasks makeChannelMasks() {
    ChannelMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < kChunk; ++j) m.mask[c][j] = (j % 3 == c) ? 0xFF : 0x00;
    return m;
}
constexpr ChannelMasks kMasks = makeChannelMasks();

// Marker bytes for the chunks of one kernel call: chunk i reads 96 bytes of `mask`
// from `at`, which moves by `advance` per chunk and wraps at `period`.
struct Markers {
    const unsigned char* mask;
    Index at, period, advance;
};

// Interior kernel: out[j] = a[j], b[j] or c[j] for channel j % 3 (red, green, blue),
// then 0xFF-masked bytes replaced by pure green. a, b, c are the source shifted by
// 1, offset and 2*offset pixels, so every byte read lies inside the source. Does
// whole chunks only and returns how many bytes that was.
using Blend = Index (*)(unsigned char*, const unsigned char*, const unsigned char*, const unsigned char*, Index,
                        Markers);

void nextChunk(Markers& mk) {
    mk.at += mk.advance;
    if (mk.at >= mk.period) mk.at -= mk.period;
}

// Written as fixed and-or chunks so the compiler vectorises it.
Index blendPortable(unsigned char* __restrict out, const unsigned char* __restrict a,
                    const unsigned char* __restrict b, const unsigned char* __restrict c, Index len, Markers mk) {
    const unsigned char* m0 = kMasks.mask[0];
    const unsigned char* m1 = kMasks.mask[1];
    const unsigned char* m2 = kMasks.mask[2];
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk, nextChunk(mk)) {
        const unsigned char* mm = mk.mask + mk.at;
        for (int k = 0; k < kChunk; ++k) {
            const unsigned v = (a[j + k] & m0[k]) | (b[j + k] & m1[k]) | (c[j + k] & m2[k]);
            out[j + k] = static_cast<unsigned char>((v & ~mm[k]) | (mm[k] & m1[k]));
        }
    }
    return j;
}

// Interval 1: every glitched pixel is a marker, so the sources are not read.
Index fillPortable(unsigned char* out, const unsigned char*, const unsigned char*, const unsigned char*, Index len,
                   Markers) {
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk) std::memcpy(out + j, kMasks.mask[1], kChunk);
    return j;
}

#if SKEWBIT_X86
__m128i load128(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <bool kStream>
Index fillSse2(unsigned char* out, const unsigned char*, const unsigned char*, const unsigned char*, Index len,
               Markers) {
    __m128i green[6];
    for (int k = 0; k < 6; ++k) green[k] = load128(kMasks.mask[1] + 16 * k);
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk)
        for (int k = 0; k < 6; ++k) {
            __m128i* to = reinterpret_cast<__m128i*>(out + j + 16 * k);
            if (kStream)
                _mm_stream_si128(to, green[k]);
            else
                _mm_store_si128(to, green[k]);
        }
    return j;
}

// Streaming stores need `out` 16-byte aligned. kFixed: the marker pattern repeats
// every chunk (advance 0), so it stays in registers.
template <bool kStream, bool kFixed>
Index blendSse2(unsigned char* out, const unsigned char* a, const unsigned char* b, const unsigned char* c,
                Index len, Markers mk) {
    __m128i m0[6], m1[6], m2[6], fixed[6];
    for (int k = 0; k < 6; ++k) {
        m0[k] = load128(kMasks.mask[0] + 16 * k);
        m1[k] = load128(kMasks.mask[1] + 16 * k);
        m2[k] = load128(kMasks.mask[2] + 16 * k);
        fixed[k] = load128(mk.mask + mk.at + 16 * k);
    }
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk, nextChunk(mk)) {
        for (int k = 0; k < 6; ++k) {
            const Index at = j + 16 * k;
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(load128(a + at), m0[k]), _mm_and_si128(load128(b + at), m1[k])),
                _mm_and_si128(load128(c + at), m2[k]));
            const __m128i marker = kFixed ? fixed[k] : load128(mk.mask + mk.at + 16 * k);
            const __m128i r = _mm_or_si128(_mm_andnot_si128(marker, v), _mm_and_si128(marker, m1[k]));
            __m128i* to = reinterpret_cast<__m128i*>(out + at);
            if (kStream)
                _mm_stream_si128(to, r);
            else
                _mm_storeu_si128(to, r);
        }
    }
    return j;
}

// Streaming stores need `out` 32-byte aligned; kFixed as for SSE2.
template <bool kStream, bool kFixed>
__attribute__((target("avx2"))) Index blendAvx2(unsigned char* out, const unsigned char* a,
                                                const unsigned char* b, const unsigned char* c, Index len,
                                                Markers mk) {
    __m256i m1[3], m2[3], fixed[3];
    for (int k = 0; k < 3; ++k) {
        m1[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.mask[1] + 32 * k));
        m2[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks.mask[2] + 32 * k));
        fixed[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mk.mask + mk.at + 32 * k));
    }
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk, nextChunk(mk)) {
        for (int k = 0; k < 3; ++k) {
            const Index at = j + 32 * k;
            const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
            const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
            const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at));
            const __m256i marker =
                kFixed ? fixed[k] : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mk.mask + mk.at + 32 * k));
            const __m256i v = _mm256_blendv_epi8(_mm256_blendv_epi8(va, vb, m1[k]), vc, m2[k]);
            const __m256i r = _mm256_blendv_epi8(v, m1[k], marker);
            __m256i* to = reinterpret_cast<__m256i*>(out + at);
            if (kStream)
                _mm256_stream_si256(to, r);
            else
                _mm256_storeu_si256(to, r);
        }
    }
    return j;
}
#endif

// Red and green of pixels 0..count-1 to 0; blue kept (it carries over between frames).
void blankBand(unsigned char* __restrict d, Index count) {
    const unsigned char* keepBlue = kMasks.mask[2];
    const Index len = 3 * count;
    Index j = 0;
    for (; j + kChunk <= len; j += kChunk)
        for (int k = 0; k < kChunk; ++k) d[j + k] &= keepBlue[k];
    for (; j < len; j += 3) {
        d[j] = 0;
        d[j + 1] = 0;
    }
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

Index firstMultiple(Index from, Index step) { return (from + step - 1) / step * step; }

// Markers at the multiples of `step` in from..to-1 (from >= 0).
void paintMarkers(unsigned char* dst, Index from, Index to, Index step) {
    for (Index m = firstMultiple(from, step); m < to; m += step) {
        dst[3 * m] = 0;
        dst[3 * m + 1] = 255;
        dst[3 * m + 2] = 0;
    }
}

// Sets (value 0xFF) or clears (0) the marker bytes of pixels from..to-1 in a mask
// whose byte 0 is pixel `from`.
void markBlock(unsigned char* mask, Index from, Index to, Index step, unsigned char value) {
    for (Index m = firstMultiple(from, step); m < to; m += step) std::memset(mask + 3 * (m - from), value, 3);
}

GlitchIsa resolve(GlitchIsa isa) {
    if (isa == GlitchIsa::kBest)
        return glitchIsaSupported(GlitchIsa::kAvx2) ? GlitchIsa::kAvx2
               : glitchIsaSupported(GlitchIsa::kSse2) ? GlitchIsa::kSse2
                                                      : GlitchIsa::kPortable;
    return glitchIsaSupported(isa) ? isa : GlitchIsa::kPortable;
}

Blend blendFor(GlitchIsa isa, bool stream, bool fixedMarkers, bool allMarkers) {
#if SKEWBIT_X86
    if (allMarkers && isa != GlitchIsa::kPortable) return stream ? fillSse2<true> : fillSse2<false>;
    if (isa == GlitchIsa::kAvx2) {
        if (fixedMarkers) return stream ? blendAvx2<true, true> : blendAvx2<false, true>;
        return stream ? blendAvx2<true, false> : blendAvx2<false, false>;
    }
    if (isa == GlitchIsa::kSse2) {
        if (fixedMarkers) return stream ? blendSse2<true, true> : blendSse2<false, true>;
        return stream ? blendSse2<true, false> : blendSse2<false, false>;
    }
#endif
    (void)isa;
    (void)stream;
    (void)fixedMarkers;
    return allMarkers ? fillPortable : blendPortable;
}

}  // namespace

bool glitchIsaSupported(GlitchIsa isa) {
    switch (isa) {
    case GlitchIsa::kPortable:
    case GlitchIsa::kBest:
        return true;
#if SKEWBIT_X86
    case GlitchIsa::kSse2:
        return true;  // part of x86-64 itself
    case GlitchIsa::kAvx2: {
        static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
        return has;
    }
#endif
    default:
        return false;
    }
}

void glitchPassUsing(GlitchIsa isa, GlitchStore store, const unsigned char* src, unsigned char* dst, int w,
                     int h, int offset, int interval, int paint) {
    if (w <= 0 || h <= 0) return;
    const Index n = Index(w) * h;
    const Index off = offset;
    // p is a multiple of 0 only when p is 0; pixel n is past the end, so step n does that.
    const Index step = interval == 0 ? n : (interval < 0 ? -Index(interval) : Index(interval));
    const Index bandEnd = paint <= 0 ? 0 : std::min(n, (Index(paint) + 2) / 3);
    isa = resolve(isa);
    const bool stream = isa != GlitchIsa::kPortable &&
                        (store == GlitchStore::kStreaming || (store == GlitchStore::kBySize && 3 * n >= kStreamBytes));

    blankBand(dst, bandEnd);

    // Interior lo..hi-1: p+1, p+off and p+2*off all lie in 0..n-1. Before it and
    // after it are the few pixels whose sources need clamping. The blend starts
    // where `dst` is 32-byte aligned, so no store of a chunk (96 bytes) splits a
    // cache line (worth ~15% on a cached 1920x1080), and streaming stores may be used.
    const Index lo = std::min(n, std::max({bandEnd, -off, -2 * off}));
    const Index hi = std::max(lo, std::min({n - 1, n - off, n - 2 * off}));
    Index start = lo;
    while (start < hi && reinterpret_cast<uintptr_t>(dst + 3 * start) % 32 != 0) ++start;
    glitchClamped(src, dst, bandEnd, start, off, n);

    const bool dense = step <= kDenseInterval;
    alignas(32) unsigned char denseMask[3 * kDenseInterval + kChunk] = {};
    alignas(32) unsigned char blockMask[kBlockBytes];
    if (dense)
        for (Index j = 0; j < 3 * step + kChunk; j += 3 * step) std::memset(denseMask + j, 0xFF, 3);
    else
        std::memset(blockMask, 0, sizeof blockMask);

    const Blend blend = blendFor(isa, stream, dense && kChunk % (3 * step) == 0, step == 1);
    Index done = start;  // pixels start..done-1 are finished, markers included
    for (Index p = start; p + kChunk / 3 <= hi; p += kBlockPixels) {
        const Index count = std::min(kBlockPixels, hi - p);
        const Index q = 3 * p;
        Markers mk{denseMask, 3 * (p % step), 3 * step, kChunk % (3 * step)};
        if (!dense) {
            markBlock(blockMask, p, p + count, step, 0xFF);
            mk = Markers{blockMask, 0, kBlockBytes + 1, kChunk};
        }
        const Index bytes = blend(dst + q, src + (q + 3), src + (q + 3 * off), src + (q + 6 * off), 3 * count, mk);
        if (!dense) markBlock(blockMask, p, p + count, step, 0);
        done = p + bytes / 3;
    }
#if SKEWBIT_X86
    if (stream) _mm_sfence();
#endif

    glitchClamped(src, dst, done, n, off, n);
    paintMarkers(dst, bandEnd, start, step);
    paintMarkers(dst, done, n, step);
}

void glitchPass(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                int paint) {
    glitchPassUsing(GlitchIsa::kBest, GlitchStore::kBySize, src, dst, w, h, offset, interval, paint);
}
