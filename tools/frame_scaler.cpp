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

bool scalePlan(int w, int h, const SizeRule& rule, bool even, int maxSide, ScalePlan& plan, std::string& reason) {
    plan = ScalePlan{w, h, 0, 0, w, h};
    if (rule.coverWidth > 0 && rule.coverHeight > 0) {
        const int bw = even && rule.coverWidth > 1 ? rule.coverWidth & ~1 : rule.coverWidth;
        const int bh = even && rule.coverHeight > 1 ? rule.coverHeight & ~1 : rule.coverHeight;
        // The side whose ratio is larger meets the box exactly; the other overhangs.
        const bool wide = static_cast<int64_t>(w) * bh >= static_cast<int64_t>(h) * bw;
        if (wide) {
            plan.scaledH = bh;
            plan.scaledW = std::max(bw, follow(bh, w, h, false));
        } else {
            plan.scaledW = bw;
            plan.scaledH = std::max(bh, follow(bw, h, w, false));
        }
        plan.outW = bw;
        plan.outH = bh;
        plan.cropX = (plan.scaledW - bw) / 2;
        plan.cropY = (plan.scaledH - bh) / 2;
        if (plan.scaledW > maxSide || plan.scaledH > maxSide) {
            reason = "covering " + std::to_string(bw) + " x " + std::to_string(bh) + " needs " +
                     std::to_string(plan.scaledW) + " x " + std::to_string(plan.scaledH) + ", more than " +
                     std::to_string(maxSide) + " pixels a side";
            return false;
        }
        return true;
    }
    if (!scaledSize(w, h, rule, even, maxSide, plan.outW, plan.outH, reason)) return false;
    plan.scaledW = plan.outW;
    plan.scaledH = plan.outH;
    return true;
}

void cropPixels(const unsigned char* src, int w, int x, int y, int cw, int ch, int channels,
                std::vector<unsigned char>& out) {
    const size_t row = static_cast<size_t>(cw) * channels, srcRow = static_cast<size_t>(w) * channels;
    out.resize(row * static_cast<size_t>(ch));
    for (int r = 0; r < ch; ++r)
        std::memcpy(out.data() + row * r, src + srcRow * static_cast<size_t>(y + r) + static_cast<size_t>(x) * channels,
                    row);
}

bool scalePlane(const unsigned char* plane, int w, int h, int dw, int dh, std::vector<unsigned char>& out,
                std::string& reason) {
    try {
        if (w == dw && h == dh) {
            out.assign(plane, plane + static_cast<size_t>(w) * h);
            return true;
        }
        // A padded copy in and a padded buffer out, for libswscale's vector loops.
        std::vector<unsigned char> in(static_cast<size_t>(w) * h + kPadding), scaled(static_cast<size_t>(dw) * dh + kPadding);
        std::memcpy(in.data(), plane, static_cast<size_t>(w) * h);
        const ScaleModule* module = scaleModule(reason);
        std::unique_ptr<RgbResizer> resizer = module ? module->planeResizer(w, h, dw, dh) : nullptr;
        if (!resizer) {
            if (module) reason = "cannot scale the alpha plane";
            return false;
        }
        resizer->scaleSlice(in.data(), w, 0, h, scaled.data(), dw);
        scaled.resize(static_cast<size_t>(dw) * dh);
        out.swap(scaled);
        return true;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
        return false;
    }
}

bool scaledSize(int w, int h, const SizeRule& rule, bool even, int maxSide, int& outW, int& outH,
                std::string& reason) {
    outW = w;
    outH = h;
    if (rule.coverWidth > 0 && rule.coverHeight > 0) {
        ScalePlan plan;
        if (!scalePlan(w, h, rule, even, maxSide, plan, reason)) return false;
        outW = plan.outW;
        outH = plan.outH;
        return true;
    }
    // --fit shrinks only: a picture inside the box keeps its size, unless asked (with
    // `even`, while H.264's padding of an odd side stays inside the box too).
    const bool fits = w + (even ? w & 1 : 0) <= rule.fitWidth && h + (even ? h & 1 : 0) <= rule.fitHeight;
    if (rule.fitWidth > 0 && rule.fitHeight > 0 && fits && !rule.enlarge) return true;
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
    crop_ = ScalePlan{dw, dh, 0, 0, dw, dh};
}

ScalingSource::ScalingSource(std::unique_ptr<FrameSource> inner, const ScalePlan& plan)
    : inner_(std::move(inner)), info_(inner_->info()), crop_(plan) {
    info_.width = plan.outW;
    info_.height = plan.outH;
}

FrameSource::Item ScalingSource::next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) {
    const Item item = inner_->next(frame, packet, reason);
    if (item != Item::Frame || (frame.width == info_.width && frame.height == info_.height)) return item;
    if (frame.alpha && !scaleAlpha(frame, reason)) return Item::Error;
    if (frame.width == crop_.scaledW && frame.height == crop_.scaledH) {  // the cut alone
        cropPixels(frame.rgb, frame.width, crop_.cropX, crop_.cropY, crop_.outW, crop_.outH, 3, cropped_);
        frame.rgb = cropped_.data();
        frame.width = info_.width;
        frame.height = info_.height;
        return Item::Frame;
    }
    // A new scaler only when the input's frame size changes.
    if (!scaler_ || scalerW_ != frame.width || scalerH_ != frame.height) {
        scaler_ = std::make_unique<RgbScaler>(frame.width, frame.height, crop_.scaledW, crop_.scaledH);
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
    if (crop_.crops()) {
        cropPixels(scaled, crop_.scaledW, crop_.cropX, crop_.cropY, crop_.outW, crop_.outH, 3, cropped_);
        scaled = cropped_.data();
    }
    frame.rgb = scaled;
    frame.width = info_.width;
    frame.height = info_.height;
    return Item::Frame;
}

bool ScalingSource::scaleAlpha(RgbFrameView& frame, std::string& reason) {
    std::vector<unsigned char> scaled;
    if (!scalePlane(frame.alpha, frame.width, frame.height, crop_.scaledW, crop_.scaledH, scaled, reason)) return false;
    if (crop_.crops()) cropPixels(scaled.data(), crop_.scaledW, crop_.cropX, crop_.cropY, crop_.outW, crop_.outH, 1, alpha_);
    else alpha_.swap(scaled);
    frame.alpha = alpha_.data();
    return true;
}
