// glitch_rgba: one linear sweep, as the RGB pass: the blanked prefix, the clamped
// edge pixels, and between them the interior, where every source is in range. A
// pixel is one 32-bit word, so the interior is four shifted word streams masked and
// or-ed together (the pixel one ahead for red, offset and 2*offset ahead for green
// and blue, the pixel itself for alpha): with AVX-512 16 pixels a step, three bitwise
// selects and the markers as a lane mask, each step's blues narrowed into the
// history; with AVX2 32 pixels a step in groups of 8, their 32 blues packed.
#include "glitch_rgba.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#define SKEWBIT_X86 1
#include <immintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a pixel's bytes are read as one little-endian word");

namespace {

using Index = int64_t;

// Byte 0 of a pixel is red, so in the word red is the low byte.
constexpr uint32_t kRed = 0x000000FFu;
constexpr uint32_t kGreen = 0x0000FF00u;
constexpr uint32_t kBlue = 0x00FF0000u;
constexpr uint32_t kAlpha = 0xFF000000u;

// From this output size on (1080p RGBA is 7.9 MiB) stores bypass the caches, as the
// RGB pass's do for bigger outputs: the host's frame is not in the caches by the next
// call anyway, and a streaming store skips reading it first (measured on 1080p: a
// frame 1.0-1.3x memcpy streaming against 1.5-1.7x cached; ffmpeg's whole run a few
// per cent slower, its next step reading the frame from memory).
constexpr Index kStreamBytes = Index(4) << 20;

// The portable interior goes a block at a time, markers painted while the block is
// still cached.
constexpr Index kBlockPixels = 4096;

uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

Index firstMultiple(Index from, Index step) { return (from + step - 1) / step * step; }

// Pixels from..to-1 of the band: red and green 0, blue from the history, own alpha.
void blankBand(const unsigned char* __restrict src, unsigned char* __restrict dst,
               const unsigned char* __restrict blue, Index to) {
    for (Index p = 0; p < to; ++p) store32(dst + 4 * p, (load32(src + 4 * p) & kAlpha) | (uint32_t(blue[p]) << 16));
}

// Pixels from..to-1 by the rule with every source clamped to 0..n-1, markers included.
void glitchClamped(const unsigned char* src, unsigned char* dst, unsigned char* blue, Index from, Index to, Index off,
                   Index n, Index step) {
    const Index last = n - 1;
    auto at = [src, last](Index i) { return src + 4 * (i < 0 ? 0 : (i > last ? last : i)); };
    Index marker = firstMultiple(from, step);
    for (Index p = from; p < to; ++p) {
        uint32_t v = kGreen;
        if (p == marker)
            marker += step;
        else
            v = (load32(at(p + 1)) & kRed) | (load32(at(p + off)) & kGreen) | (load32(at(p + 2 * off)) & kBlue);
        v |= load32(src + 4 * p) & kAlpha;
        store32(dst + 4 * p, v);
        blue[p] = static_cast<unsigned char>(v >> 16);
    }
}

// Interior pixels from..to-1, written so the compiler vectorises the word loop.
void interiorPortable(const unsigned char* __restrict src, unsigned char* __restrict dst,
                      unsigned char* __restrict blue, Index from, Index to, Index off, Index step) {
    for (Index b = from; b < to; b += kBlockPixels) {
        const Index end = std::min(to, b + kBlockPixels);
        for (Index p = b; p < end; ++p) {
            const uint32_t v = (load32(src + 4 * (p + 1)) & kRed) | (load32(src + 4 * (p + off)) & kGreen) |
                               (load32(src + 4 * (p + 2 * off)) & kBlue) | (load32(src + 4 * p) & kAlpha);
            store32(dst + 4 * p, v);
            blue[p] = static_cast<unsigned char>(v >> 16);
        }
        for (Index m = firstMultiple(b, step); m < end; m += step) {
            store32(dst + 4 * m, kGreen | (load32(src + 4 * m) & kAlpha));
            blue[m] = 0;
        }
    }
}

#if SKEWBIT_X86
__attribute__((target("avx2"))) inline __m256i eightPixels(const unsigned char* src, Index i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
}

// The markers of the interior's 8-pixel groups, one lane mask a group. Intervals below
// 8 mark lanes from a table by the group's phase; from 8 on a group holds at most one
// marker, found from the next multiple.
class MarkerLanes {
public:
    __attribute__((target("avx2"))) MarkerLanes(Index p, Index step)
        : step_(step), dense_(step < 8), marker_(firstMultiple(p, step)) {
        if (!dense_) return;
        for (Index ph = 0; ph < step; ++ph)
            for (Index i = 0; i < 8; ++i) phases_[ph][i] = (ph + i) % step == 0 ? -1 : 0;
        phase_ = p % step;
        advance_ = 8 % step;
    }

    // The mask of the group at p, the groups taken in order.
    __attribute__((target("avx2"))) __m256i next(Index p) {
        if (dense_) {
            const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(phases_[phase_]));
            phase_ += advance_;
            if (phase_ >= step_) phase_ -= step_;
            return m;
        }
        if (marker_ >= p + 8) return _mm256_setzero_si256();
        const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kOneLane + 7 - (marker_ - p)));
        marker_ += step_;
        return m;
    }

private:
    // kOneLane + 7 - i read as 8 words is a mask of lane i alone.
    alignas(32) static constexpr int32_t kOneLane[15] = {0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0};
    alignas(32) int32_t phases_[7][8] = {};
    Index step_;
    bool dense_;
    Index marker_;
    Index phase_ = 0;
    Index advance_ = 0;
};

// Interior pixels from `p` in whole steps of 32 before `to`; returns where it stopped.
// Each group of 8 is one word per pixel; the 32 blue bytes of a step (0 at markers)
// are packed into one store to the history. With kStream, dst + 4p must be 32-byte
// aligned.
template <bool kStream>
__attribute__((target("avx2"))) Index interiorAvx2(const unsigned char* src, unsigned char* dst,
                                                   unsigned char* blue, Index p, Index to, Index off, Index step) {
    const __m256i red = _mm256_set1_epi32(static_cast<int>(kRed));
    const __m256i green = _mm256_set1_epi32(static_cast<int>(kGreen));
    const __m256i blueMask = _mm256_set1_epi32(static_cast<int>(kBlue));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(kAlpha));
    // After two in-lane packs the four groups' blues sit as 4-byte runs a0 b0 c0 d0 |
    // a1 b1 c1 d1; this puts them in pixel order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    MarkerLanes markers(p, step);
    for (; p + 32 <= to; p += 32) {
        __m256i blues[4];
        for (int g = 0; g < 4; ++g) {
            const Index q = p + 8 * g;
            const __m256i b = _mm256_and_si256(eightPixels(src, q + 2 * off), blueMask);
            const __m256i rgb = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(eightPixels(src, q + 1), red),
                                                                _mm256_and_si256(eightPixels(src, q + off), green)),
                                                b);
            const __m256i mark = markers.next(q);
            const __m256i out = _mm256_or_si256(_mm256_blendv_epi8(rgb, green, mark),
                                                _mm256_and_si256(eightPixels(src, q), alpha));
            blues[g] = _mm256_srli_epi32(_mm256_andnot_si256(mark, b), 16);
            __m256i* to32 = reinterpret_cast<__m256i*>(dst + 4 * q);
            if (kStream)
                _mm256_stream_si256(to32, out);
            else
                _mm256_storeu_si256(to32, out);
        }
        const __m256i packed = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(blues[0], blues[1]), _mm256_packus_epi32(blues[2], blues[3])),
            order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue + p), packed);
    }
    return p;
}

// Interior pixels from `p` in whole steps of 16 before `to`; returns where it stopped.
// Intervals below 16 take the step's markers from a table by phase, from 16 on a
// step holds at most one. With kStream, dst + 4p must be 64-byte aligned.
template <bool kStream>
__attribute__((target("avx512f"))) Index interiorAvx512(const unsigned char* src, unsigned char* dst,
                                                       unsigned char* blue, Index p, Index to, Index off,
                                                       Index step) {
    // ternarylogic with 0xCA is the bitwise select "first ? second : third".
    const __m512i red = _mm512_set1_epi32(static_cast<int>(kRed));
    const __m512i redGreen = _mm512_set1_epi32(static_cast<int>(kRed | kGreen));
    const __m512i rgb = _mm512_set1_epi32(static_cast<int>(kRed | kGreen | kBlue));
    const __m512i green = _mm512_set1_epi32(static_cast<int>(kGreen));
    const bool dense = step < 16;
    uint16_t phases[15] = {};
    Index phase = 0, advance = 0, marker = firstMultiple(p, step);
    if (dense) {
        for (Index ph = 0; ph < step; ++ph)
            for (Index i = 0; i < 16; ++i)
                if ((ph + i) % step == 0) phases[ph] = static_cast<uint16_t>(phases[ph] | (1u << i));
        phase = p % step;
        advance = 16 % step;
    }
    auto at = [src](Index i) { return src + 4 * i; };
    for (; p + 16 <= to; p += 16) {
        const __m512i own = _mm512_loadu_si512(at(p));
        const __m512i rg = _mm512_ternarylogic_epi32(red, _mm512_loadu_si512(at(p + 1)),
                                                     _mm512_loadu_si512(at(p + off)), 0xCA);
        const __m512i glitched = _mm512_ternarylogic_epi32(redGreen, rg, _mm512_loadu_si512(at(p + 2 * off)), 0xCA);
        __mmask16 mark = 0;
        if (dense) {
            mark = phases[phase];
            phase += advance;
            if (phase >= step) phase -= step;
        } else if (marker < p + 16) {
            mark = static_cast<__mmask16>(1u << (marker - p));
            marker += step;
        }
        const __m512i painted = _mm512_mask_mov_epi32(glitched, mark, green);
        const __m512i out = _mm512_ternarylogic_epi32(rgb, painted, own, 0xCA);
        // (The zero-masked forms: gcc 12 warns of the plain ones' undefined filler.)
        const __m128i blues = _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_maskz_srli_epi32(0xFFFF, painted, 16));
        if (kStream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + 4 * p), out);
        else
            _mm512_storeu_si512(dst + 4 * p, out);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + p), blues);
    }
    return p;
}
#endif

RgbaPath resolve(RgbaPath path) {
    if (path == RgbaPath::kBest)
        return rgbaPathSupported(RgbaPath::kAvx512) ? RgbaPath::kAvx512
               : rgbaPathSupported(RgbaPath::kAvx2) ? RgbaPath::kAvx2
                                                    : RgbaPath::kPortable;
    return rgbaPathSupported(path) ? path : RgbaPath::kPortable;
}

}  // namespace

bool rgbaPathSupported(RgbaPath path) {
    switch (path) {
    case RgbaPath::kPortable:
    case RgbaPath::kBest:
        return true;
#if SKEWBIT_X86
    case RgbaPath::kAvx2:
        return glitchIsaSupported(GlitchIsa::kAvx2);
    case RgbaPath::kAvx512: {
        static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));
        return has;
    }
#endif
    default:
        return false;
    }
}

void glitchPassRgbaUsing(RgbaPath path, GlitchStore store, const unsigned char* src, unsigned char* dst,
                         unsigned char* blue, int w, int h, int offset, int interval, int paint) {
    if (w <= 0 || h <= 0) return;
    const Index n = Index(w) * h;
    const Index off = offset;
    const Index step = interval == 0 ? n : (interval < 0 ? -Index(interval) : Index(interval));
    const Index bandEnd = paint <= 0 ? 0 : std::min(n, (Index(paint) + 2) / 3);
    path = resolve(path);
    const bool stream = path != RgbaPath::kPortable &&
                        (store == GlitchStore::kStreaming || (store == GlitchStore::kBySize && 4 * n >= kStreamBytes));
    const uintptr_t align = path == RgbaPath::kAvx512 ? 64 : 32;

    blankBand(src, dst, blue, bandEnd);

    // Interior lo..hi-1: p+1, p+off and p+2*off all lie in 0..n-1. Streaming stores
    // start where dst is aligned for them.
    const Index lo = std::min(n, std::max({bandEnd, -off, -2 * off}));
    const Index hi = std::max(lo, std::min({n - 1, n - off, n - 2 * off}));
    Index start = lo;
    while (stream && start < hi && reinterpret_cast<uintptr_t>(dst + 4 * start) % align != 0) ++start;
    glitchClamped(src, dst, blue, bandEnd, start, off, n, step);

    Index done = hi;
    switch (path) {
#if SKEWBIT_X86
    case RgbaPath::kAvx512:
        done = stream ? interiorAvx512<true>(src, dst, blue, start, hi, off, step)
                      : interiorAvx512<false>(src, dst, blue, start, hi, off, step);
        break;
    case RgbaPath::kAvx2:
        done = stream ? interiorAvx2<true>(src, dst, blue, start, hi, off, step)
                      : interiorAvx2<false>(src, dst, blue, start, hi, off, step);
        break;
#endif
    default:
        interiorPortable(src, dst, blue, start, hi, off, step);
    }
#if SKEWBIT_X86
    if (stream) _mm_sfence();
#endif
    glitchClamped(src, dst, blue, done, n, off, n, step);
}

void glitchPassRgba(const unsigned char* src, unsigned char* dst, unsigned char* blue, int w, int h, int offset,
                    int interval, int paint) {
    glitchPassRgbaUsing(RgbaPath::kBest, GlitchStore::kBySize, src, dst, blue, w, h, offset, interval, paint);
}
