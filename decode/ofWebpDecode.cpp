// ofWebpDecode: libwebp's advanced API with threads off, writing flipped (bottom
// row first, as FreeImage stores rows) straight into the bitmap's own memory.
// Animated WebP is not read (FreeImage's reader does not read it either).
#include "ofWebpDecode.h"

#include <webp/decode.h>

FIBITMAP* ofDecodeWebp(const unsigned char* data, size_t size) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK ||
        config.input.has_animation)
        return nullptr;
    const bool alpha = config.input.has_alpha != 0;
    FIBITMAP* dib = FreeImage_Allocate(config.input.width, config.input.height, alpha ? 32 : 24);
    if (!dib) return nullptr;
    config.options.use_threads = 0;
    config.options.flip = 1;
    config.output.colorspace = FI_RGBA_RED == 2 ? (alpha ? MODE_BGRA : MODE_BGR) : (alpha ? MODE_RGBA : MODE_RGB);
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = FreeImage_GetBits(dib);
    config.output.u.RGBA.stride = static_cast<int>(FreeImage_GetPitch(dib));
    config.output.u.RGBA.size = static_cast<size_t>(FreeImage_GetPitch(dib)) * FreeImage_GetHeight(dib);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}
