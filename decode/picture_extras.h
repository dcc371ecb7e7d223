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
    // Row y (0 at the top) as packed RGB into `dst`, converted as decided; its alpha
    // kept for the blocks.
    void copyRow(FIBITMAP* dib, int y, unsigned char* dst);
    // The blocks, for the Extras header and after it.
    const PictureMetadata& blocks() const { return meta_; }
    const std::vector<unsigned char>& alpha() const { return alpha_; }
    bool opaque() const;  // no alpha plane, or every pixel of it 255
    const std::string& note() const { return note_; }

private:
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
