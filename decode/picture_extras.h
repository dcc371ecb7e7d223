// picture_extras: what the picture mode does for a request that asks for more than
// the window's pixels (ofDecodeProtocol.h's kExtraFlags): the picture's ICC
// profile and metadata read from its bytes, CMYK loaded as it is and turned into
// sRGB through its profile, profiled grey and (when asked) profiled RGB turned into
// sRGB, the alpha plane kept. Pixels go out row by row as RGB; the blocks after.
#pragma once
#include "colour_convert.h"
#include "ofImageDecode.h"
#include "picture_metadata.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PictureExtras {
public:
    PictureExtras(uint32_t requestFlags, const unsigned char* file, size_t size, ofProbe& probe);
    // After the decode: what the pixels of `dib` are and what becomes of them.
    void decoded(FIBITMAP* dib, ofProbe& probe);
    // Rows y0 .. y0 + n - 1 (0 at the top) as packed RGB into `dst`, converted as
    // decided, on up to `threads` threads when there is a conversion; their alpha
    // kept for the blocks.
    void copyRows(FIBITMAP* dib, int y0, int n, unsigned char* dst, int threads) const;
    // Whether the rows are converted (worth larger batches).
    bool converts() const { return converter_ != nullptr; }
    // The blocks, for the Extras header and after it.
    const PictureMetadata& blocks() const { return meta_; }
    const std::vector<unsigned char>& alpha() const { return alpha_; }
    bool opaque() const;  // no alpha plane, or every pixel of it 255
    const std::string& note() const { return note_; }

private:
    void copyRow(FIBITMAP* dib, int y, unsigned char* dst) const;
    enum class Convert { None, Rgb, Grey, Cmyk };
    uint32_t flags_;
    PictureMetadata meta_;
    Convert convert_ = Convert::None;
    std::unique_ptr<SrgbConverter> converter_;
    std::vector<unsigned char> alpha_;
    bool hasAlpha_ = false;
    int width_ = 0;
    std::string note_;
};
