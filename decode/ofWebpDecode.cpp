// ofWebpDecode: libwebp's advanced API with threads off, writing flipped (bottom
// row first, as FreeImage stores rows) straight into the bitmap's own memory; an
// animation's first frame through WebPAnimDecoder (threads off too), which blends it
// onto the canvas as the format says (transparent where the frame does not reach).
#include "ofWebpDecode.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace {
// Each failing step leaves dib null, and the decoder is deleted on the way out in either case. The
// caller owns the returned bitmap.
FIBITMAP* firstFrame(const unsigned char* data, size_t size) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
    // FI_RGBA_RED is 2 where FreeImage stores blue first; matching that order here lets whole rows
    // be copied unchanged.
    options.color_mode = FI_RGBA_RED == 2 ? MODE_BGRA : MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp{data, size};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&webp, &options);
    if (!dec) return nullptr;
    WebPAnimInfo info;
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    FIBITMAP* dib = nullptr;
    // The allocation comes last in the chain, so a failed read leaves no bitmap to free.
    if (WebPAnimDecoderGetInfo(dec, &info) && WebPAnimDecoderGetNext(dec, &canvas, &timestamp) && canvas &&
        (dib = FreeImage_Allocate(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height), 32))) {
        const size_t rowBytes = static_cast<size_t>(info.canvas_width) * 4;
        for (uint32_t y = 0; y < info.canvas_height; ++y)
            std::memcpy(FreeImage_GetScanLine(dib, static_cast<int>(info.canvas_height - 1 - y)), canvas + rowBytes * y,
                        rowBytes);
    }
    // The canvas belongs to the decoder, so this has to wait until the rows are copied.
    WebPAnimDecoderDelete(dec);
    return dib;
}
}  // namespace

// On failure w, h and animated keep their old values; animated may be null.
bool ofWebpSize(const unsigned char* data, size_t size, long long& w, long long& h, bool* animated) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return false;
    w = features.width;
    h = features.height;
    if (animated) *animated = features.has_animation != 0;
    return true;
}

FIBITMAP* ofDecodeWebp(const unsigned char* data, size_t size) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) return nullptr;
    // WebPDecode does not handle animations, so they leave here.
    if (config.input.has_animation) return firstFrame(data, size);
    const bool alpha = config.input.has_alpha != 0;
    FIBITMAP* dib = FreeImage_Allocate(config.input.width, config.input.height, alpha ? 32 : 24);
    if (!dib) return nullptr;
    config.options.use_threads = 0;
    config.options.flip = 1;
    config.output.colorspace = FI_RGBA_RED == 2 ? (alpha ? MODE_BGRA : MODE_BGR) : (alpha ? MODE_RGBA : MODE_RGB);
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = FreeImage_GetBits(dib);
    // FreeImage pads rows to 4 bytes: 5 pixels at 24 bits take 15 bytes, but the stride is 16.
    config.output.u.RGBA.stride = static_cast<int>(FreeImage_GetPitch(dib));
    config.output.u.RGBA.size = static_cast<size_t>(FreeImage_GetPitch(dib)) * FreeImage_GetHeight(dib);
    const VP8StatusCode status = WebPDecode(data, size, &config);
    // External memory is left alone by this call, so dib stays valid.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        FreeImage_Unload(dib);
        return nullptr;
    }
    return dib;
}
