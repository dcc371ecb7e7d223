// rgba: 16 pixels a step: four RGBA vectors <-> three RGB vectors by pshufb, with
// byte shifts (or palignr) joining the 12-byte pieces; the tail pixel by pixel.
#include "rgba.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SKEWBIT_X86 1
#endif

namespace {

void rgbFromRgbaPlain(const unsigned char* s, unsigned char* d, size_t from, size_t n) {
    for (size_t p = from; p < n; ++p) {
        d[3 * p] = s[4 * p];
        d[3 * p + 1] = s[4 * p + 1];
        d[3 * p + 2] = s[4 * p + 2];
    }
}

void rgbaFromRgbPlain(const unsigned char* rgb, const unsigned char* a, unsigned char* out, size_t from, size_t n) {
    for (size_t p = from; p < n; ++p) {
        const unsigned char alpha = a[4 * p + 3];
        out[4 * p] = rgb[3 * p];
        out[4 * p + 1] = rgb[3 * p + 1];
        out[4 * p + 2] = rgb[3 * p + 2];
        out[4 * p + 3] = alpha;
    }
}

#if SKEWBIT_X86
bool hasSsse3() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
    return has;
}

__m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

__attribute__((target("ssse3"))) size_t rgbFromRgbaSsse3(const unsigned char* s, unsigned char* d, size_t n) {
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const __m128i a = _mm_shuffle_epi8(load(s + 4 * p), pack);
        const __m128i b = _mm_shuffle_epi8(load(s + 4 * p + 16), pack);
        const __m128i c = _mm_shuffle_epi8(load(s + 4 * p + 32), pack);
        const __m128i e = _mm_shuffle_epi8(load(s + 4 * p + 48), pack);
        store(d + 3 * p, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        store(d + 3 * p + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        store(d + 3 * p + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
    return p;
}

// Reads the alpha vector before writing the same 16 bytes, so out may be `a`.
__attribute__((target("ssse3"))) size_t rgbaFromRgbSsse3(const unsigned char* rgb, const unsigned char* a,
                                                         unsigned char* out, size_t n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    size_t p = 0;
    for (; p + 16 <= n; p += 16) {
        const __m128i r0 = load(rgb + 3 * p);
        const __m128i r1 = load(rgb + 3 * p + 16);
        const __m128i r2 = load(rgb + 3 * p + 32);
        const __m128i px[4] = {_mm_shuffle_epi8(r0, spread), _mm_shuffle_epi8(_mm_alignr_epi8(r1, r0, 12), spread),
                               _mm_shuffle_epi8(_mm_alignr_epi8(r2, r1, 8), spread),
                               _mm_shuffle_epi8(_mm_srli_si128(r2, 4), spread)};
        for (int k = 0; k < 4; ++k) {
            const __m128i keep = _mm_and_si128(load(a + 4 * p + 16 * k), alpha);
            store(out + 4 * p + 16 * k, _mm_or_si128(px[k], keep));
        }
    }
    return p;
}
#endif

}  // namespace

void rgbFromRgba(const unsigned char* rgba, unsigned char* rgb, size_t n) {
    size_t done = 0;
#if SKEWBIT_X86
    if (hasSsse3()) done = rgbFromRgbaSsse3(rgba, rgb, n);
#endif
    rgbFromRgbaPlain(rgba, rgb, done, n);
}

void rgbaFromRgb(const unsigned char* rgb, const unsigned char* alphaFrom, unsigned char* out, size_t n) {
    size_t done = 0;
#if SKEWBIT_X86
    if (hasSsse3()) done = rgbaFromRgbSsse3(rgb, alphaFrom, out, n);
#endif
    rgbaFromRgbPlain(rgb, alphaFrom, out, done, n);
}
