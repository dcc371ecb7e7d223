// swscale_module: the scale module's one object (scale_module.h): libswscale RGB24 to
// RGB24 with SWS_LANCZOS, full chroma in and out and accurate rounding (why those:
// frame_scaler.cpp).
#include "scale_module.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {
// Wraps libswscale contexts as resizer objects, one kind for packed RGB and one for a single 8-bit
// plane. The module object makes a context for a fixed pair of sizes, and the resizer then feeds
// it source rows slice by slice. Both kinds share one class, since each format keeps its pixels in
// one plane.
constexpr int kFlags = SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

class SwsResizer final : public RgbResizer {
public:
    // Takes ownership of the context, which the destructor frees.
    explicit SwsResizer(SwsContext* ctx) : ctx_(ctx) {}
    ~SwsResizer() override { sws_freeContext(ctx_); }
    // y0 and rows count source rows, while dst is the top of the whole output picture. The context
    // carries filter rows between calls, so slices must follow one another without gaps.
    void scaleSlice(const uint8_t* src, int srcStride, int y0, int rows, uint8_t* dst, int dstStride) override {
        const uint8_t* in[4] = {src, nullptr, nullptr, nullptr};
        uint8_t* out[4] = {dst, nullptr, nullptr, nullptr};
        const int inStride[4] = {srcStride, 0, 0, 0};
        const int outStride[4] = {dstStride, 0, 0, 0};
        sws_scale(ctx_, in, inStride, y0, rows, out, outStride);
    }

private:
    SwsContext* ctx_;
};

class SwsScaleModule final : public ScaleModule {
public:
    std::unique_ptr<RgbResizer> resizer(int w, int h, int dw, int dh) const override {
        SwsContext* ctx =
            sws_getContext(w, h, AV_PIX_FMT_RGB24, dw, dh, AV_PIX_FMT_RGB24, kFlags, nullptr, nullptr, nullptr);
        return ctx ? std::make_unique<SwsResizer>(ctx) : nullptr;
    }
    // Grey has no chroma, so the two chroma flags are left out here.
    std::unique_ptr<RgbResizer> planeResizer(int w, int h, int dw, int dh) const override {
        SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, SWS_LANCZOS | SWS_ACCURATE_RND,
                                         nullptr, nullptr, nullptr);
        return ctx ? std::make_unique<SwsResizer>(ctx) : nullptr;
    }
};
}  // namespace

const ScaleModule* skewbitScaleModule(int version) {
    static const SwsScaleModule module;
    return version == kScaleModuleVersion ? &module : nullptr;
}
