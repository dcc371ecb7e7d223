// rgba: the filter's conversions between the hosts' RGBA frames and the core's packed
// RGB, near memory speed (AVX2 byte shuffles, 8 pixels a step, where the CPU has it).
#pragma once
#include <cstddef>

// rgb (3n bytes) = the red, green and blue of rgba (4n bytes).
void rgbFromRgba(const unsigned char* rgba, unsigned char* rgb, size_t n);

// out (4n bytes) = rgb's pixels with the alpha of `alphaFrom` (4n bytes); out may be
// alphaFrom itself.
void rgbaFromRgb(const unsigned char* rgb, const unsigned char* alphaFrom, unsigned char* out, size_t n);
