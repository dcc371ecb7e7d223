// ofDamageParts: the damage checks of the animated formats and of JPEG, which
// ofPictureDamage's holdsPixels dispatches to (one file each, all pure byte parsers
// that the page compiles too). Each returns false with `why` set for a file that
// cannot hold what its header promises.
#pragma once
#include <cstddef>
#include <string>

// A canvas (GIF's screen, an animated WebP's) is only drawn on by its frames: one
// far larger than all they cover is refused above this many pixels (a screen of
// 1024 x 1024 passes whatever its frames).
constexpr long long kFreeCanvasPixels = 1LL << 20;
// How many times the frames' bounding box a larger canvas may be.
constexpr long long kCanvasPerFramePixels = 64;

// GIF: the screen against its frames, and each frame's LZW data against its pixels.
bool gifHolds(const unsigned char* d, size_t size, std::string& why);
// Animated WebP: each frame inside the canvas, the canvas against its frames.
bool webpHolds(const unsigned char* d, size_t size, std::string& why);
// APNG: each frame (fcTL) inside the canvas, and its fdAT data against its rows at
// deflate's best. Called by the PNG check once its own chunks are walked.
bool apngHolds(const unsigned char* d, size_t size, long long w, long long h, int channels, unsigned depth,
               std::string& why);
// JPEG: entropy-coded bytes against the blocks the frame header declares (a
// Huffman-coded block needs at least one bit for its DC coefficient); a file cut
// short only earns `warning`.
bool jpegHolds(const unsigned char* d, size_t size, std::string& why, std::string& warning);
// The size a JPEG's frame header gives; false when there is none before the scan.
bool jpegFrameSize(const unsigned char* d, size_t size, long long& w, long long& h);
// The canvas rule: false when `canvas` pixels are too many for a bounding box of `covered`.
bool canvasFits(long long canvas, long long covered);
