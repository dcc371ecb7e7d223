// glitch: the per-pixel glitch rule over packed RGB byte buffers. Pure: no GL, no
// globals beyond a cached CPU feature check. Pixel p = x + y*w; its bytes are 3p
// (red), 3p+1 (green), 3p+2 (blue). Runs at memory speed: one linear sweep, with
// the in-range interior done as a blend of three shifted byte streams.
#pragma once

// Rewrites `dst` (w*h*3 bytes) from `src` (w*h*3 bytes, read only):
//  - blanked pixel (3p < paint): red and green 0, blue left as it was;
//  - otherwise red from pixel p+1, green from p+offset, blue from p+2*offset,
//    then, when p is a multiple of `interval`, pure green (0, 255, 0).
// A source pixel index outside 0..w*h-1 is clamped to the first or last pixel, so
// nothing outside `src` is ever read. Every int value of the parameters is safe:
// indices are 64-bit, and "multiple of interval" is meant literally (a negative
// interval counts as its magnitude, 0 marks pixel 0 only). `src` and `dst` must
// not overlap.
void glitchPass(const unsigned char* src, unsigned char* dst, int w, int h, int offset, int interval,
                int paint);

// Instruction sets for the interior blend; glitchPass uses kBest, the widest the
// CPU offers. The others exist so tests and benchmarks can pin each path.
enum class GlitchIsa { kPortable, kSse2, kAvx2, kBest };

bool glitchIsaSupported(GlitchIsa isa);

// How the interior reaches `dst`: ordinary stores, or non-temporal ones that
// bypass the caches (SSE2 and AVX2 only); kBySize streams big pictures.
enum class GlitchStore { kBySize, kCached, kStreaming };

// glitchPass with the path pinned; an unsupported `isa` falls back to kPortable.
// The output is byte-identical for every choice.
void glitchPassUsing(GlitchIsa isa, GlitchStore store, const unsigned char* src, unsigned char* dst, int w,
                     int h, int offset, int interval, int paint);
