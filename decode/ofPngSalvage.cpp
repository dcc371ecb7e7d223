// ofPngSalvage: libpng with checksums ignored and a read error treated as the end
// of the data. 16-bit samples keep their high byte, palettes and low bit depths
// expand to 8 bits, grey with alpha becomes RGBA (as FreeImage does).
#include "ofPngSalvage.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Input {
    const unsigned char* data;
    size_t size, pos;
};

void readInput(png_structp png, png_bytep out, png_size_t n) {
    Input* in = static_cast<Input*>(png_get_io_ptr(png));
    if (n > in->size - in->pos) png_error(png, "file ends early");
    memcpy(out, in->data + in->pos, n);
    in->pos += n;
}

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// The rows, filled pass by pass; kept apart from the setjmp frame's locals.
struct Target {
    FIBITMAP* dib = nullptr;
    int rowsRead = 0;
};

bool readRows(png_structp png, png_infop info, Target& t) {
    if (setjmp(png_jmpbuf(png))) return t.dib != nullptr && t.rowsRead > 0;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    const png_byte colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || (colour == PNG_COLOR_TYPE_GRAY && png_get_valid(png, info, PNG_INFO_tRNS)))
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int w = static_cast<int>(png_get_image_width(png, info));
    const int h = static_cast<int>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    if (channels != 1 && channels != 3 && channels != 4) return false;
    t.dib = FreeImage_Allocate(w, h, channels * 8);
    if (!t.dib) return false;
    if (channels == 1) {
        RGBQUAD* pal = FreeImage_GetPalette(t.dib);
        for (int i = 0; i < 256; ++i) pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
    }
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(t.dib, y);
        memset(line, 128, static_cast<size_t>(w) * channels);
        if (channels == 4)
            for (int x = 0; x < w; ++x) line[x * 4 + FI_RGBA_ALPHA] = 255;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < h; ++y, ++t.rowsRead) png_read_row(png, FreeImage_GetScanLine(t.dib, h - 1 - y), nullptr);
    return true;
}

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }

// libpng reads a chunk's data in large pieces and gives up on a piece that is not
// all there, so a file cut inside a chunk is mended first: that chunk shortened to
// what is there, then an end chunk. Checksums are not looked at anyway.
std::vector<unsigned char> mended(const unsigned char* data, size_t size) {
    size_t pos = 8, keep = size;
    while (pos + 8 <= size) {
        const size_t length = be32(data + pos);
        if (length > size || pos + 12 + length > size) break;
        pos += 12 + length;
    }
    if (pos < size) keep = pos + 8 <= size ? size : pos;
    std::vector<unsigned char> out(data, data + keep);
    if (keep > pos) {
        const uint32_t left = static_cast<uint32_t>(keep - pos - 8);
        out[pos] = static_cast<unsigned char>(left >> 24);
        out[pos + 1] = static_cast<unsigned char>(left >> 16);
        out[pos + 2] = static_cast<unsigned char>(left >> 8);
        out[pos + 3] = static_cast<unsigned char>(left);
        out.insert(out.end(), 4, 0);  // its checksum
    }
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    out.insert(out.end(), kEnd, kEnd + 12);
    return out;
}

}  // namespace

FIBITMAP* ofSalvagePng(const unsigned char* data, size_t size) {
    if (size < 8) return nullptr;
    const std::vector<unsigned char> whole = mended(data, size);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png) return nullptr;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return nullptr;
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_benign_errors(png, 1);
#ifdef PNG_IGNORE_ADLER32
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    Input in{whole.data(), whole.size(), 0};
    png_set_read_fn(png, &in, readInput);
    Target t;
    const bool ok = readRows(png, info, t);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok && t.dib) {
        FreeImage_Unload(t.dib);
        t.dib = nullptr;
    }
    return t.dib;
}
