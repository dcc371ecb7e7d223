// glitch: straightforward row-major form of the rule.
#include "glitch.h"

#include <cstdint>

void glitchPass(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                int paint) {
    if (w <= 0 || h <= 0) return;
    const int64_t n = static_cast<int64_t>(w) * h;
    const int64_t last = n - 1;
    auto clampIndex = [last](int64_t i) { return i < 0 ? 0 : (i > last ? last : i); };
    const int64_t off = offset;
    for (int64_t p = 0; p < n; ++p) {
        const int64_t q = 3 * p;
        unsigned char* d = dst + q;
        if (q < paint) {
            d[0] = 0;
            d[1] = 0;
            continue;
        }
        if (p % interval == 0) {
            d[0] = 0;
            d[1] = 255;
            d[2] = 0;
            continue;
        }
        d[0] = src[3 * clampIndex(p + 1)];
        d[1] = src[3 * clampIndex(p + off) + 1];
        d[2] = src[3 * clampIndex(p + 2 * off) + 2];
    }
}
