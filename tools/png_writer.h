// png_writer: packed RGB to a standard 8-bit truecolour PNG on several cores. Rows
// are cut into bands of about 1 MiB (the cut depends only on the picture's size),
// each band is filtered (Up) and deflated on its own at zlib level 1, ending on a
// byte boundary, so the bands join into one zlib stream, as parallel gzip does.
// Bands are written in order, one IDAT chunk each, while later ones still compress:
// about 2 x threads bands are in memory at once, never a copy of the picture. The
// bytes are the same for any thread count. Sizes 1..16777216 on each side.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Receives the PNG in order, piece by piece; returns false (with `reason`) to stop.
using PngSink = std::function<bool(const unsigned char* data, size_t size, std::string& reason)>;

// Encodes w x h packed RGB (rows from the top) with `threads` threads in all (the
// caller's included; below 1 counts as 1). On failure returns false with `reason`;
// what was already given to the sink stays given.
bool writePng(const PngSink& sink, const unsigned char* rgb, int w, int h, int threads, std::string& reason);
// The same, written to `fd` (a write error, e.g. a closed pipe or a full disk, stops
// the encoding and is the reason).
bool writePng(int fd, const unsigned char* rgb, int w, int h, int threads, std::string& reason);
// The same, into `bytes` (replaced).
bool encodePng(const unsigned char* rgb, int w, int h, int threads, std::vector<unsigned char>& bytes,
               std::string& reason);

// The thread count the render tool uses for one picture: every core.
int defaultPngThreads();
