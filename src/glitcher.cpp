// glitcher: the output buffer and parameters of one stream: cleared when the stream
// starts (or its frame size changes), then one glitch pass per frame over it.
#include "glitcher.h"

#include "glitch.h"

#include <cstddef>
#include <utility>

bool Glitcher::press(int key) { return applyKey(key, w_, h_, params_); }

void Glitcher::begin(int w, int h) {
    w_ = w;
    h_ = h;
    started_ = true;
    out_.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, 0);
}

void Glitcher::begin(int w, int h, std::vector<unsigned char>&& storage) {
    out_ = std::move(storage);
    begin(w, h);  // assign keeps the storage when it is large enough
}

bool Glitcher::resume(int w, int h, std::vector<unsigned char>&& state) {
    if (w < 0 || h < 0 || state.size() != static_cast<size_t>(w) * static_cast<size_t>(h) * 3) return false;
    w_ = w;
    h_ = h;
    started_ = true;
    out_ = std::move(state);
    return true;
}

const std::vector<unsigned char>& Glitcher::render(const unsigned char* rgb, int w, int h) {
    if (!started_ || w != w_ || h != h_) begin(w, h);
    glitchPass(rgb, out_.data(), w, h, params_.offset, params_.interval, params_.paint);
    return out_;
}

const std::vector<unsigned char>& Glitcher::renderStill(const unsigned char* rgb, int w, int h,
                                                        const std::vector<int>& keys) {
    render(rgb, w, h);
    for (int key : keys) {
        press(key);
        render(rgb, w, h);
    }
    return out_;
}

std::vector<unsigned char> Glitcher::takeOutput() {
    started_ = false;
    return std::exchange(out_, {});
}
