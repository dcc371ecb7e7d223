// glitch_rgba: the glitch rule over RGBA frames, 4 bytes a pixel (red, green, blue,
// alpha), as video hosts hand them to the frei0r filter, so no conversion to packed
// RGB and back is needed. Pure, like glitch.h, whose rule it follows pixel for pixel:
// the red, green and blue it writes are exactly what glitchPass writes for the same
// picture as RGB, and each pixel keeps its own alpha.
//
// The host owns the output frame, so the frame history (the blue a blanked pixel
// keeps) lives beside it in `blue`, one byte a pixel: the blue each pixel was last
// given. A stream starts it at zeros, as the RGB pass starts its output buffer.
#pragma once
#include "glitch.h"

// Rewrites `dst` (w*h*4 bytes) from `src` (w*h*4 bytes, read only):
//  - blanked pixel (3p < paint, paint counted in bytes of the RGB picture): red and
//    green 0, blue from blue[p], which is left as it is;
//  - otherwise red from pixel p+1, green from p+offset, blue from p+2*offset (then
//    pure green at multiples of `interval`), and blue[p] = the blue written.
// Alpha is src's own at every pixel. Sources clamp to the first or last pixel, and
// every int value of the parameters is safe, as in glitchPass. `src` must not overlap
// `dst` or `blue`.
void glitchPassRgba(const unsigned char* src, unsigned char* dst, unsigned char* blue, int w, int h, int offset,
                    int interval, int paint);

// The RGBA pass's paths: AVX-512 (16 pixels a step), AVX2 (8) or a portable loop
// the compiler vectorises; kBest is the widest the CPU offers.
enum class RgbaPath { kPortable, kAvx2, kAvx512, kBest };

bool rgbaPathSupported(RgbaPath path);

// glitchPassRgba with the path pinned, for tests and benchmarks; an unsupported
// path falls back to kPortable. Byte-identical for every choice.
void glitchPassRgbaUsing(RgbaPath path, GlitchStore store, const unsigned char* src, unsigned char* dst,
                         unsigned char* blue, int w, int h, int offset, int interval, int paint);
