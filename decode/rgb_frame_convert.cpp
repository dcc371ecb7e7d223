// rgb_frame_convert: swscale into a padded frame, then one pass out to the packed
// buffer: a row copy, or the orientation's turn.
#include "rgb_frame_convert.h"

#include "hdr_tonemap.h"
#include "orientation.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

RgbFrameConverter::RgbFrameConverter() = default;

// Both free functions accept null, so a converter that never converted a frame, or whose
// allocation failed, can be destroyed as well.
RgbFrameConverter::~RgbFrameConverter() {
    av_frame_free(&rgb_);
    av_frame_free(&deep_);
    sws_freeContext(sws_);
}

namespace {
// A frame of `format` sized w x h, padded as libav pads frames, in `f` (kept while it fits).
bool sizedFrame(AVFrame*& f, AVPixelFormat format, int w, int h) {
    // The format counts as well as the size, because deep_ serves as RGBA for alpha and as RGB48
    // for HDR; a change between the two needs a new buffer.
    if (f && f->width == w && f->height == h && f->format == format) return true;
    av_frame_free(&f);
    f = av_frame_alloc();
    if (!f) return false;
    f->format = format;
    f->width = w;
    f->height = h;
    // av_frame_free also sets f to null, so a failed allocation returns false and the next call
    // starts afresh.
    if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
    return f != nullptr;
}
}  // namespace

// width and height are the scaled size before turning; dst gets packed RGB, with the sides swapped
// for orientations 5-8. One of three paths follows: HDR through toSdr, alpha through toRgba, or
// plain RGB24. On false, reason is set.
bool RgbFrameConverter::convert(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst,
                                std::string& reason, unsigned char* alpha) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    // With an alpha plane asked for, frames are converted to RGBA and split.
    const bool withAlpha = alpha != nullptr;
    // Matrix and range concern only formats that store luma and chroma; grey has fewer than three
    // components, and palette and RGB formats are excluded by their flags.
    const bool yuv = desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && !(desc->flags & AV_PIX_FMT_FLAG_PAL) &&
                     desc->nb_components >= 3;
    const int transfer = frame->color_trc != AVCOL_TRC_UNSPECIFIED ? frame->color_trc : clip_.transfer;
    const int primaries = frame->color_primaries != AVCOL_PRI_UNSPECIFIED ? frame->color_primaries : clip_.primaries;
    const bool hdr = HdrToSdr::isHdr(transfer);
    // HDR comes before alpha: 16 bits a channel are kept for the tone mapping, and the alpha plane
    // is then simply filled with 255.
    const AVPixelFormat target = hdr ? AV_PIX_FMT_RGB48 : withAlpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    // Returns the old context when the parameters are the same, else frees it and makes another,
    // so the result has to replace sws_ each time.
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, fmt, width, height, target, SWS_BICUBIC, nullptr,
                                nullptr, nullptr);
    if (!sws_) {
        reason = std::string("cannot convert ") + (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") +
                 " frames to RGB";
        return false;
    }
    if (yuv) {
        // The matrix and range the frame was made with, or the clip's (as players
        // guess them for an untagged clip); set again only when they change, as
        // setting them rebuilds the tables.
        const int space = frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RGB
                              ? frame->colorspace
                              : clip_.matrix;
        const int range = frame->color_range != AVCOL_RANGE_UNSPECIFIED ? frame->color_range : clip_.range;
        const int full = range == AVCOL_RANGE_JPEG;
        // Packs both settings into one number to compare: matrix 1 in full range gives (2 | 1) + 1
        // = 4, in limited range 3.
        const int key = (space << 1 | full) + 1;
        if (sws_ != lastSws_ || key != colorKey_)
            sws_setColorspaceDetails(sws_, sws_getCoefficients(space), full, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
        lastSws_ = sws_;
        colorKey_ = key;
    }
    if (hdr) {
        if (alpha) std::memset(alpha, 255, static_cast<size_t>(width) * height);
        return toSdr(frame, width, height, transfer, primaries, reason) && copyOut(width, height, orientation, dst);
    }
    if (withAlpha) return toRgba(frame, width, height, orientation, dst, alpha, reason);
    if (!sizedFrame(rgb_, AV_PIX_FMT_RGB24, width, height)) return reason = "out of memory", false;
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, rgb_->data, rgb_->linesize);
    return copyOut(width, height, orientation, dst);
}

// Relies on convert having set sws_ up for RGBA output. Turning before splitting keeps colour and
// alpha in step with a single ofOrientPixels call.
bool RgbFrameConverter::toRgba(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst,
                               unsigned char* alpha, std::string& reason) {
    if (!sizedFrame(deep_, AV_PIX_FMT_RGBA, width, height)) return reason = "out of memory", false;
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, deep_->data, deep_->linesize);
    // Turned as RGBA (into a packed copy), then split into the two planes.
    const bool swap = ofOrientationSwapsSides(orientation);
    const int outW = swap ? height : width, outH = swap ? width : height;
    const unsigned char* rows = deep_->data[0];
    ptrdiff_t stride = deep_->linesize[0];
    // Upright frames are split straight from deep_ with its padded rows. Otherwise a separate
    // buffer is needed, as source and target must not overlap: 1920 x 1080 at orientation 6
    // becomes 1080 wide, with rows of 4320 bytes.
    if (orientation != 1) {
        turned_.resize(static_cast<size_t>(width) * height * 4);
        ofOrientPixels(deep_->data[0], deep_->linesize[0], width, height, 4, orientation, turned_.data(),
                       static_cast<ptrdiff_t>(outW) * 4);
        rows = turned_.data();
        stride = static_cast<ptrdiff_t>(outW) * 4;
    }
    for (int y = 0; y < outH; ++y) {
        const unsigned char* s = rows + stride * y;
        unsigned char* d = dst + static_cast<size_t>(y) * outW * 3;
        unsigned char* a = alpha + static_cast<size_t>(y) * outW;
        for (int x = 0; x < outW; ++x, s += 4, d += 3) {
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            a[x] = s[3];
        }
    }
    return true;
}

// Scales into 16-bit deep_ and tone-maps that into rgb_, leaving the result where copyOut reads
// it. Both frames are secured before any work is done.
bool RgbFrameConverter::toSdr(const AVFrame* frame, int width, int height, int transfer, int primaries,
                              std::string& reason) {
    if (!sizedFrame(deep_, AV_PIX_FMT_RGB48, width, height) || !sizedFrame(rgb_, AV_PIX_FMT_RGB24, width, height))
        return reason = "out of memory", false;
    // Transfer 16 with primaries 9 gives 4096 + 9 = 4105. The converter is kept between frames and
    // rebuilt only when this pair changes.
    const int key = transfer << 8 | primaries;
    if (!hdr_ || key != hdrKey_) hdr_ = std::make_unique<HdrToSdr>(transfer, primaries);
    hdrKey_ = key;
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, deep_->data, deep_->linesize);
    for (int y = 0; y < height; ++y)
        hdr_->convert(reinterpret_cast<const uint16_t*>(deep_->data[0] + static_cast<ptrdiff_t>(deep_->linesize[0]) * y),
                      width, rgb_->data[0] + static_cast<ptrdiff_t>(rgb_->linesize[0]) * y);
    return true;
}

// Expects rgb_ to hold the finished picture at width x height, from either the plain scaling or
// toSdr.
bool RgbFrameConverter::copyOut(int width, int height, int orientation, unsigned char* dst) {
    const size_t row = static_cast<size_t>(width) * 3;
    // Rows are copied one at a time because those of rgb_ may end in padding, while dst has none.
    if (orientation == 1) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + row * y, rgb_->data[0] + static_cast<ptrdiff_t>(rgb_->linesize[0]) * y, row);
    } else {
        // The row length follows the turned picture: 1920 x 1080 on its side has rows of 1080 * 3
        // = 3240 bytes.
        const ptrdiff_t outRow = (ofOrientationSwapsSides(orientation) ? height : width) * ptrdiff_t(3);
        ofOrientPixels(rgb_->data[0], rgb_->linesize[0], width, height, 3, orientation, dst, outRow);
    }
    return true;
}
