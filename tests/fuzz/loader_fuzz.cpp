// Fuzz target for the picture loader: the input's first byte picks a file-name
// hint (for formats FreeImage only knows by name), the rest is the file. It is
// loaded from memory through the program's loader (turned upright by its EXIF
// orientation, as the render tool loads it), converted to RGB and glitched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "glitch.h"
#include "ofImageDecode.h"
#include "ofImageLoader.h"

namespace {
// Index 0 is "no name"; keep in step with tests/fuzz/make-corpus.
const char* const kHints[] = {"", "x.tga", "x.wbmp", "x.cut", "x.koa", "x.pcd", "x.dng", "x.jpg"};
constexpr size_t kHintCount = sizeof kHints / sizeof kHints[0];

// Far below the program's limit so that no single input costs much memory or time.
constexpr long long kFuzzMaxPixels = 1 << 20;

struct GlitchParams {
    int offset, interval, paint;
};
const GlitchParams kParams[] = {{100, 8, 200000}, {-30, 1, 0}, {0, 3, 2147483647}, {1 << 20, 1000, 3001}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* hint = kHints[data[0] % kHintCount];
    ofLoadedPixels pixels;
    const bool ok = ofLoadPictureFromMemory(data + 1, size - 1, pixels, hint, kFuzzMaxPixels, false).ok();
    if (ok && (pixels.empty() || pixels.data.size() != static_cast<size_t>(pixels.width) * pixels.height *
                                                           pixels.bytesPerPixel))
        __builtin_trap();  // a successful load must deliver exactly its pixels
    if (!ok && !pixels.empty()) __builtin_trap();
    ofConvertToRGB(pixels);
    std::vector<unsigned char> out(pixels.data.size());
    for (const GlitchParams& p : kParams)
        glitchPass(pixels.data.data(), out.data(), pixels.width, pixels.height, p.offset, p.interval, p.paint);
    return 0;
}
