// scale_module: libswscale for the picture and frame scaler (frame_scaler.h), in the
// module skewbit-scale.so beside skewbit-decode, loaded the first time a run scales
// (--width, --height, --fit), so a still that is not scaled maps no libav library
// at all. Both sides are built from this header together; the module exports one symbol.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

// One swscale context, packed RGB24 (or one plane) to another size, kept between frames.
class RgbResizer {
public:
    virtual ~RgbResizer() = default;
    // Rows y0 .. y0 + rows - 1 of the source (`src`, `srcStride` bytes a row), in order.
    virtual void scaleSlice(const uint8_t* src, int srcStride, int y0, int rows, uint8_t* dst, int dstStride) = 0;
};

class ScaleModule {
public:
    virtual ~ScaleModule() = default;
    // The scaler's filter (Lanczos, full chroma, accurate rounding) for w x h to dw x dh;
    // null when swscale cannot set it up.
    virtual std::unique_ptr<RgbResizer> resizer(int w, int h, int dw, int dh) const = 0;
    // The same for a plane of one byte a pixel (an alpha plane): Lanczos, accurate rounding.
    virtual std::unique_ptr<RgbResizer> planeResizer(int w, int h, int dw, int dh) const = 0;
};

inline constexpr int kScaleModuleVersion = 1;
inline constexpr char kScaleModuleEntry[] = "skewbitScaleModule";
extern "C" {
__attribute__((visibility("default"))) const ScaleModule* skewbitScaleModule(int version);
}
using ScaleModuleEntry = const ScaleModule* (*)(int version);

// The tool's side: the module, loaded once; null with a whole reason when it cannot be.
const ScaleModule* scaleModule(std::string& reason);
