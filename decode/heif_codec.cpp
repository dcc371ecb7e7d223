// heif_codec: HEIF (an iPhone's HEIC, HEVC inside) and AVIF (AV1 inside) through
// libheif: the primary picture, grids of tiles assembled, its own rotation, mirror
// and crop (irot, imir, clap) applied unless the stored layout is asked for, 10- and
// 12-bit pictures brought to 8 bits, alpha kept, the ICC profile handed on. The
// picture's EXIF orientation is not applied on top: in HEIF the boxes decide.
#include "codec_parts.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {
constexpr int kLargestSide = 16384;  // the loader's limit; libheif refuses larger pictures itself

struct Picture {
    heif_context* ctx = nullptr;
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    ~Picture() {
        if (image) heif_image_release(image);
        if (handle) heif_image_handle_release(handle);
        if (ctx) heif_context_free(ctx);
    }
};

std::string lowerFirst(const char* s) {
    std::string t = s && *s ? s : "unknown error";
    if (t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
    return t;
}

int failure(const heif_error& e, std::string& why) {
    why = lowerFirst(e.message);
    return e.code == heif_error_Memory_allocation_error ? kCodecNoMemory : kCodecDamaged;
}

// The file's boxes read (nothing decoded) and its primary picture found.
int open(const unsigned char* data, size_t size, Picture& p, std::string& why) {
    p.ctx = heif_context_alloc();
    if (!p.ctx) return why = "no memory to read it", kCodecNoMemory;
    heif_context_set_maximum_image_size_limit(p.ctx, kLargestSide);
    heif_error e = heif_context_read_from_memory_without_copy(p.ctx, data, size, nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(p.ctx, &p.handle);
    return e.code == heif_error_Ok ? kCodecOk : failure(e, why);
}
}  // namespace

void heifStart() { heif_init(nullptr); }

int heifProbe(const unsigned char* data, size_t size, bool stored, CodecHeader& out, std::string& why) {
    Picture p;
    if (const int r = open(data, size, p, why)) return r;
    out.width = stored ? heif_image_handle_get_ispe_width(p.handle) : heif_image_handle_get_width(p.handle);
    out.height = stored ? heif_image_handle_get_ispe_height(p.handle) : heif_image_handle_get_height(p.handle);
    out.alpha = heif_image_handle_has_alpha_channel(p.handle);
    return kCodecOk;
}

int heifDecode(const unsigned char* data, size_t size, bool stored, int threads, const CodecTarget& target,
               std::string& why) {
    Picture p;
    if (const int r = open(data, size, p, why)) return r;
    // Grid tiles on `threads` threads (0: on this one).
    heif_context_set_max_decoding_threads(p.ctx, threads > 1 ? threads : 0);
    const bool alpha = heif_image_handle_has_alpha_channel(p.handle) != 0;
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                   heif_decoding_options_free);
    if (!options) return why = "no memory to decode it", kCodecNoMemory;
    options->ignore_transformations = stored ? 1 : 0;
    options->convert_hdr_to_8bit = 1;
    const heif_error e = heif_decode_image(p.handle, &p.image, heif_colorspace_RGB,
                                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                           options.get());
    if (e.code != heif_error_Ok) return failure(e, why);
    const int w = heif_image_get_width(p.image, heif_channel_interleaved);
    const int h = heif_image_get_height(p.image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(p.image, heif_channel_interleaved, &stride);
    if (!plane || w <= 0 || h <= 0 || heif_image_get_bits_per_pixel_range(p.image, heif_channel_interleaved) != 8)
        return why = "decoded to no usable pixels", kCodecDamaged;
    const int channels = alpha ? 4 : 3;
    if (!target.allocate(target.ctx, w, h, channels)) return why = "no memory for its pixels", kCodecNoMemory;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = plane + static_cast<size_t>(stride) * y;
        unsigned char* d = target.row(target.ctx, y);
        for (int x = 0; x < w; ++x, s += channels, d += channels) {
            d[target.red] = s[0];
            d[target.green] = s[1];
            d[target.blue] = s[2];
            if (alpha) d[target.alpha] = s[3];
        }
    }
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(p.handle);
    const size_t iccBytes = heif_image_handle_get_raw_color_profile_size(p.handle);
    if ((profile == heif_color_profile_type_rICC || profile == heif_color_profile_type_prof) && iccBytes > 0 &&
        target.profile) {
        std::unique_ptr<unsigned char[]> icc(new unsigned char[iccBytes]);
        if (heif_image_handle_get_raw_color_profile(p.handle, icc.get()).code == heif_error_Ok)
            target.profile(target.ctx, icc.get(), iccBytes);
    }
    return kCodecOk;
}
