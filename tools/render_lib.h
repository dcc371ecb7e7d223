// render_lib: the render tool's pieces for its tests and benchmarks, in one include:
// the picture loader's RGB pictures, the key and sweep languages, the one decimal
// reader, and the window's frame history for one still (renderReplay).
#pragma once
#include "keys.h"
#include "numbers.h"
#include "picture_load.h"
#include "sweep.h"

#include <vector>

// The window's frame history: the output buffer starts all zero, the first frame is
// one pass with `start`, then each key is applied and followed by one pass. Leaves
// the last frame in `out` (resized to w*h*3).
void renderReplay(const RgbPicture& src, const GlitchParams& start, const std::vector<int>& keys,
                  std::vector<unsigned char>& out);
