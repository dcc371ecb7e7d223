// glitch: the per-pixel glitch rule over packed RGB byte buffers. Pure: no GL, no
// globals. Pixel p = x + y*w; its bytes are 3p (red), 3p+1 (green), 3p+2 (blue).
#pragma once

// Rewrites `dst` (w*h*3 bytes) from `src` (w*h*3 bytes, read only):
//  - blanked pixel (3p < paint): red and green 0, blue left as it was;
//  - otherwise red from pixel p+1, green from p+offset, blue from p+2*offset,
//    then, when p is a multiple of `interval`, pure green (0, 255, 0).
// A source pixel index outside 0..w*h-1 is clamped to the first or last pixel, so
// nothing outside `src` is ever read. `interval` must be at least 1.
void glitchPass(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                int paint);
