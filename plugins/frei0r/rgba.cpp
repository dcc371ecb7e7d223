// rgba: AVX2 where the CPU has it: a byte shuffle within each 128-bit half and a
// dword permute across them turn 8 RGBA pixels into 24 RGB bytes and back; the tail
// (and CPUs without AVX2) pixel by pixel.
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
// 8 pixels a step in each 256-bit register; the RGB side is read or written 32 bytes
// at a time of which 24 are the pixels' (each store's last 8 bytes are written again
// by the next), so the loops stop 11 pixels before the end.
__attribute__((target("avx2"))) size_t rgbFromRgbaAvx2(const unsigned char* s, unsigned char* d, size_t n) {
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                          8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t p = 0;
    for (; p + 11 <= n; p += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * p));
        const __m256i rgb = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), join);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 3 * p), rgb);
    }
    return p;
}

__attribute__((target("avx2"))) size_t rgbaFromRgbAvx2(const unsigned char* rgb, const unsigned char* a,
                                                       unsigned char* out, size_t n) {
    const __m256i split = _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 4, 5);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 4, 5, 6, -1, 7,
                                            8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    size_t p = 0;
    for (; p + 11 <= n; p += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgb + 3 * p));
        const __m256i px = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, split), spread);
        const __m256i keep = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * p)), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * p), _mm256_or_si256(px, keep));
    }
    return p;
}

bool hasAvx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}
#endif

}  // namespace

void rgbFromRgba(const unsigned char* rgba, unsigned char* rgb, size_t n) {
    size_t done = 0;
#if SKEWBIT_X86
    if (hasAvx2()) done = rgbFromRgbaAvx2(rgba, rgb, n);
#endif
    rgbFromRgbaPlain(rgba, rgb, done, n);
}

void rgbaFromRgb(const unsigned char* rgb, const unsigned char* alphaFrom, unsigned char* out, size_t n) {
    size_t done = 0;
#if SKEWBIT_X86
    if (hasAvx2()) done = rgbaFromRgbAvx2(rgb, alphaFrom, out, n);
#endif
    rgbaFromRgbPlain(rgb, alphaFrom, out, done, n);
}
