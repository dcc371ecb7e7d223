// jxl_codec: JPEG XL through libjxl: the first frame (an animation's frames are
// blended as shown), turned by its own orientation unless the stored layout is
// asked for, 8 bits a channel (grey spread to RGB), alpha kept, and the ICC profile
// of the pixels handed out (for a lossy picture, the space libjxl decodes it into)
// unless they are plain sRGB.
// Worker threads come from libjxl's own runner.
#include "codec_parts.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Owns the libjxl decoder and, when there are several threads, the runner it works on, so the
// early returns below need no clean-up of their own. The decoder goes first because it still holds
// the runner's address. A failed creation leaves dec null, which start() checks before any other
// use.
struct Decoder {
    JxlDecoder* dec = JxlDecoderCreate(nullptr);
    void* runner = nullptr;
    ~Decoder() {
        if (dec) JxlDecoderDestroy(dec);
        if (runner) JxlThreadParallelRunnerDestroy(runner);
    }
};

// The basic information, with the input set and closed (the whole file is there).
int start(Decoder& d, const unsigned char* data, size_t size, bool stored, int events, std::string& why) {
    if (!d.dec) return why = "no memory to read it", kCodecNoMemory;
    // Events and orientation have to be set before the first JxlDecoderProcessInput call, as
    // libjxl refuses them once decoding has begun.
    if (JxlDecoderSubscribeEvents(d.dec, events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d.dec, stored ? JXL_TRUE : JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(d.dec, data, size) != JXL_DEC_SUCCESS)
        return why = "its header cannot be read", kCodecDamaged;
    JxlDecoderCloseInput(d.dec);
    return kCodecOk;
}

// What putPixels receives through its opaque pointer. It lives on jxlDecode's stack for the whole
// decode, and channels is final before the callback is registered.
struct Output {
    const CodecTarget* target;
    int channels;
};

// Called by libjxl with a run of n pixels starting at column x of row y, possibly from several
// runner threads at once and with rows in no fixed order. It therefore only reads Output and
// writes its own run: with 4 channels and x = 10, it starts 40 bytes into the row.
void putPixels(void* opaque, size_t x, size_t y, size_t n, const void* pixels) {
    const Output& o = *static_cast<const Output*>(opaque);
    const CodecTarget& t = *o.target;
    const unsigned char* s = static_cast<const unsigned char*>(pixels);
    unsigned char* d = t.row(t.ctx, static_cast<int>(y)) + x * o.channels;
    for (size_t i = 0; i < n; ++i, s += o.channels, d += o.channels) {
        d[t.red] = s[0];
        d[t.green] = s[1];
        d[t.blue] = s[2];
        if (o.channels == 4) d[t.alpha] = s[3];
    }
}
}  // namespace

int jxlProbe(const unsigned char* data, size_t size, bool stored, CodecHeader& out, std::string& why) {
    Decoder d;
    if (const int r = start(d, data, size, stored, JXL_DEC_BASIC_INFO, why)) return r;
    JxlBasicInfo info;
    if (JxlDecoderProcessInput(d.dec) != JXL_DEC_BASIC_INFO || JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS)
        return why = "its header cannot be read", kCodecDamaged;
    // Limited before the cast, since a 32-bit size above 2147483647 would turn negative as an int:
    // 3000000000 is reported as 1073741824.
    out.width = static_cast<int>(std::min<uint32_t>(info.xsize, 1u << 30));
    out.height = static_cast<int>(std::min<uint32_t>(info.ysize, 1u << 30));
    out.alpha = info.alpha_bits > 0;
    return kCodecOk;
}

int jxlDecode(const unsigned char* data, size_t size, bool stored, int threads, const CodecTarget& target,
              std::string& why) {
    Decoder d;
    if (const int r = start(d, data, size, stored, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE,
                            why))
        return r;
    // Without a runner libjxl decodes on the calling thread, so 0 and 1 both mean no extra
    // threads.
    if (threads > 1) {
        d.runner = JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(threads));
        if (!d.runner || JxlDecoderSetParallelRunner(d.dec, JxlThreadParallelRunner, d.runner) != JXL_DEC_SUCCESS)
            return why = "cannot start its decoding threads", kCodecNoMemory;
    }
    Output out{&target, 3};
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    // Each call runs up to the next event; a break leaves only the switch and resumes decoding, so
    // the loop ends by returning.
    for (;;) {
        switch (JxlDecoderProcessInput(d.dec)) {
            case JXL_DEC_BASIC_INFO: {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(d.dec, &info) != JXL_DEC_SUCCESS || info.xsize == 0 || info.ysize == 0 ||
                    info.xsize > (1u << 30) || info.ysize > (1u << 30))
                    return why = "its header cannot be read", kCodecDamaged;
                // The format given to libjxl and the step putPixels takes must agree, or its
                // pointers would drift across the row. Both are set here, before any pixels
                // arrive.
                out.channels = info.alpha_bits > 0 ? 4 : 3;
                format.num_channels = static_cast<uint32_t>(out.channels);
                if (!target.allocate(target.ctx, static_cast<int>(info.xsize), static_cast<int>(info.ysize), out.channels))
                    return why = "no memory for its pixels", kCodecNoMemory;
                break;
            }
            case JXL_DEC_COLOR_ENCODING: {
                // Plain sRGB needs no profile (libjxl would make one up for it).
                JxlColorEncoding enc;
                // When the colours cannot be expressed as an encoding, the first test fails, enc
                // is never read, and the ICC profile is tried instead.
                const bool srgb =
                    JxlDecoderGetColorAsEncodedProfile(d.dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &enc) ==
                        JXL_DEC_SUCCESS &&
                    enc.color_space == JXL_COLOR_SPACE_RGB && enc.white_point == JXL_WHITE_POINT_D65 &&
                    enc.primaries == JXL_PRIMARIES_SRGB && enc.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
                size_t bytes = 0;
                // A profile that cannot be fetched does not fail the decode; the pixels are
                // delivered without one. The bytes handed over live only until the callback
                // returns.
                if (target.profile && !srgb &&
                    JxlDecoderGetICCProfileSize(d.dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, &bytes) == JXL_DEC_SUCCESS &&
                    bytes > 0) {
                    std::vector<uint8_t> icc(bytes);
                    if (JxlDecoderGetColorAsICCProfile(d.dec, &format, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), bytes) ==
                        JXL_DEC_SUCCESS)
                        target.profile(target.ctx, icc.data(), icc.size());
                }
                break;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                if (JxlDecoderSetImageOutCallback(d.dec, &format, putPixels, &out) != JXL_DEC_SUCCESS)
                    return why = "its pixels cannot be decoded", kCodecDamaged;
                break;
            case JXL_DEC_FULL_IMAGE:
            case JXL_DEC_SUCCESS:
                return kCodecOk;  // the first frame is the picture
            // The input was closed with the whole file in it, so a request for more means it was
            // cut short.
            case JXL_DEC_NEED_MORE_INPUT:
                return why = "file ends early", kCodecDamaged;
            default:
                return why = "its data cannot be decoded", kCodecDamaged;
        }
    }
}
