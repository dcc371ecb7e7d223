// rgba_glitcher: the history cleared when the stream starts (or its frame size
// changes), then one RGBA pass per frame with it.
#include "rgba_glitcher.h"

#include "glitch_rgba.h"

#include <cstddef>

void RgbaGlitcher::begin(int w, int h) {
    w_ = w;
    h_ = h;
    started_ = true;
    blue_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
}

void RgbaGlitcher::render(const unsigned char* rgba, unsigned char* out, int w, int h) {
    if (!started_ || w != w_ || h != h_) begin(w, h);
    glitchPassRgba(rgba, out, blue_.data(), w, h, params_.offset, params_.interval, params_.paint);
}
