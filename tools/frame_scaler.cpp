// frame_scaler: libswscale RGB24 to RGB24 with SWS_LANCZOS, full chroma in and out
// and accurate rounding, so a flat colour stays exactly that colour (up to about 20
// times smaller; past that the 14-bit filter taps can lose 1). Measured on a
// 4032x3024 sum of sinusoids scaled to 480x360 (PSNR against the ideal band-limited
// picture): Lanczos 54.8 dB, spline 54.5, bicubic 48.5, bilinear 39.4, area 33.5
// (area and bilinear let fine detail alias), at about bicubic's speed.
#include "frame_scaler.h"

#include <algorithm>
#include <cstring>

namespace {
// Bytes past the last row that libswscale's vector loops may touch, with room to spare.
constexpr size_t kPadding = 256;

// `given` scaled by num / den, to the nearest integer (or even integer), at least 1 (2).
int follow(int64_t given, int64_t num, int64_t den, bool even) {
    const int64_t v = even ? 2 * ((given * num + den) / (2 * den)) : (2 * given * num + den) / (2 * den);
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, even ? 2 : 1), INT32_MAX));
}
}  // namespace

bool scaledSize(int w, int h, const SizeRule& rule, bool even, int maxSide, int& outW, int& outH,
                std::string& reason) {
    outW = w;
    outH = h;
    if (rule.fitWidth > 0 && rule.fitHeight > 0) {
        // The side that meets the box first is the box's; the other follows.
        // With `even`, an odd box side loses a pixel, so the padded frame stays inside.
        const bool wide = static_cast<int64_t>(w) * rule.fitHeight >= static_cast<int64_t>(h) * rule.fitWidth;
        if (wide) {
            outW = even && rule.fitWidth > 1 ? rule.fitWidth & ~1 : rule.fitWidth;
            outH = follow(outW, h, w, even);
            if (outH > rule.fitHeight) outH -= even ? 2 : 1;
            outH = std::max(outH, 1);
        } else {
            outH = even && rule.fitHeight > 1 ? rule.fitHeight & ~1 : rule.fitHeight;
            outW = follow(outH, w, h, even);
            if (outW > rule.fitWidth) outW -= even ? 2 : 1;
            outW = std::max(outW, 1);
        }
    } else if (rule.width > 0 && rule.height > 0) {
        outW = rule.width;
        outH = rule.height;
    } else if (rule.width > 0) {
        outW = rule.width;
        outH = follow(outW, h, w, even);
    } else if (rule.height > 0) {
        outH = rule.height;
        outW = follow(outH, w, h, even);
    }
    if (outW > maxSide || outH > maxSide) {
        reason = "scaled to " + std::to_string(outW) + " x " + std::to_string(outH) + ", more than " +
                 std::to_string(maxSide) + " pixels a side";
        return false;
    }
    return true;
}

bool parseFitBox(const std::string& text, int maxSide, int& w, int& h) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto side = [maxSide](const std::string& s, int& v) {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        v = std::stoi(s);
        return v >= 1 && v <= maxSide;
    };
    return side(text.substr(0, x), w) && side(text.substr(x + 1), h);
}

RgbScaler::RgbScaler(int w, int h, int dw, int dh) : w_(w), h_(h), dw_(dw), dh_(dh) {
    problem_ = "cannot scale " + std::to_string(w) + " x " + std::to_string(h) + " to " + std::to_string(dw) + " x " +
               std::to_string(dh);
    if (w < 1 || h < 1 || dw < 1 || dh < 1) return;
    const ScaleModule* module = scaleModule(problem_);
    if (module) resizer_ = module->resizer(w, h, dw, dh);
    // The last rows, up to a few KiB of them, are read from a padded copy.
    const size_t row = static_cast<size_t>(w) * 3;
    tailRows_ = static_cast<int>(std::min<size_t>(static_cast<size_t>(h), std::max<size_t>(1, 4096 / row)));
}

const unsigned char* RgbScaler::scale(const unsigned char* rgb) {
    if (!resizer_) return nullptr;
    const size_t row = static_cast<size_t>(w_) * 3, dRow = static_cast<size_t>(dw_) * 3;
    try {
        tail_.resize(row * static_cast<size_t>(tailRows_) + kPadding);
        out_.resize(dRow * static_cast<size_t>(dh_) + kPadding);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    const int body = h_ - tailRows_;
    std::memcpy(tail_.data(), rgb + row * static_cast<size_t>(body), row * static_cast<size_t>(tailRows_));
    // Rows go in as two slices, in order: the body from the frame, the tail from the copy.
    if (body > 0) resizer_->scaleSlice(rgb, static_cast<int>(row), 0, body, out_.data(), static_cast<int>(dRow));
    resizer_->scaleSlice(tail_.data(), static_cast<int>(row), body, tailRows_, out_.data(), static_cast<int>(dRow));
    return out_.data();
}

bool scaleRgb(const unsigned char* rgb, int w, int h, int dw, int dh, std::vector<unsigned char>& out,
              std::string& reason) {
    const size_t bytes = static_cast<size_t>(dw) * static_cast<size_t>(dh) * 3;
    try {
        if (w == dw && h == dh) {
            out.assign(rgb, rgb + bytes);
            return true;
        }
        RgbScaler scaler(w, h, dw, dh);
        if (!scaler.ok()) {
            reason = scaler.problem();
            return false;
        }
        const unsigned char* scaled = scaler.scale(rgb);
        if (!scaled) throw std::bad_alloc();
        out.assign(scaled, scaled + bytes);
        return true;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
}

ScalingSource::ScalingSource(std::unique_ptr<FrameSource> inner, int dw, int dh)
    : inner_(std::move(inner)), info_(inner_->info()) {
    info_.width = dw;
    info_.height = dh;
}

FrameSource::Item ScalingSource::next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) {
    const Item item = inner_->next(frame, packet, reason);
    if (item != Item::Frame || (frame.width == info_.width && frame.height == info_.height)) return item;
    // A new scaler only when the input's frame size changes.
    if (!scaler_ || scalerW_ != frame.width || scalerH_ != frame.height) {
        scaler_ = std::make_unique<RgbScaler>(frame.width, frame.height, info_.width, info_.height);
        scalerW_ = frame.width;
        scalerH_ = frame.height;
    }
    if (!scaler_->ok()) {
        reason = scaler_->problem();
        return Item::Error;
    }
    const unsigned char* scaled = scaler_->scale(frame.rgb);
    if (!scaled) {
        reason = "cannot scale a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height);
        return Item::Error;
    }
    frame.rgb = scaled;
    frame.width = info_.width;
    frame.height = info_.height;
    return Item::Frame;
}
