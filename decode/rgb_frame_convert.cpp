// rgb_frame_convert: swscale into a padded frame, then one pass out to the packed
// buffer: a row copy, or the orientation's turn.
#include "rgb_frame_convert.h"

#include "orientation.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>

RgbFrameConverter::~RgbFrameConverter() {
    av_frame_free(&rgb_);
    sws_freeContext(sws_);
}

bool RgbFrameConverter::convert(const AVFrame* frame, int width, int height, int orientation, unsigned char* dst,
                                std::string& reason) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, fmt, width, height, AV_PIX_FMT_RGB24,
                                SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws_) {
        reason = std::string("cannot convert ") + (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") +
                 " frames to RGB";
        return false;
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && !(desc->flags & AV_PIX_FMT_FLAG_PAL)) {
        // The matrix and range the frame was made with (BT.601 limited when untagged);
        // set again only when they change, as setting them rebuilds the tables.
        const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : frame->colorspace;
        const int full = frame->color_range == AVCOL_RANGE_JPEG;
        const int key = (space << 1 | full) + 1;
        if (sws_ != lastSws_ || key != colorKey_)
            sws_setColorspaceDetails(sws_, sws_getCoefficients(space), full, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
        lastSws_ = sws_;
        colorKey_ = key;
    }
    if (!rgb_ || rgb_->width != width || rgb_->height != height) {
        av_frame_free(&rgb_);
        rgb_ = av_frame_alloc();
        if (!rgb_) return reason = "out of memory", false;
        rgb_->format = AV_PIX_FMT_RGB24;
        rgb_->width = width;
        rgb_->height = height;
        if (av_frame_get_buffer(rgb_, 0) < 0) {
            av_frame_free(&rgb_);
            return reason = "out of memory", false;
        }
    }
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, rgb_->data, rgb_->linesize);
    const size_t row = static_cast<size_t>(width) * 3;
    if (orientation == 1) {
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + row * y, rgb_->data[0] + static_cast<ptrdiff_t>(rgb_->linesize[0]) * y, row);
    } else {
        const ptrdiff_t outRow = (ofOrientationSwapsSides(orientation) ? height : width) * ptrdiff_t(3);
        ofOrientPixels(rgb_->data[0], rgb_->linesize[0], width, height, 3, orientation, dst, outRow);
    }
    return true;
}
