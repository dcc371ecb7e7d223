// gif_sink: quantise in encode(), AppendPage in add(), SaveMultiBitmapToHandle
// onto the OutputFile's descriptor in commit().
#include "gif_sink.h"

#include "ofImageLoader.h"
#include "picture_encoder.h"

#include <FreeImage.h>

#include <cstring>

namespace {
// The multipage writer wants a file name, and on closing writes a spool file
// named after it. A name under /dev/null can never be created, so closing writes
// nothing: the GIF only ever goes out through SaveMultiBitmapToHandle.
const char* const kNowhere = "/dev/null/skewbit.gif";

struct EncodedGifFrame : EncodedFrame {
    FIBITMAP* dib = nullptr;
    ~EncodedGifFrame() override {
        if (dib) FreeImage_Unload(dib);
    }
};

bool setLongTag(FIBITMAP* dib, const char* key, DWORD value) {
    FITAG* tag = FreeImage_CreateTag();
    if (!tag) return false;
    const bool ok = FreeImage_SetTagKey(tag, key) && FreeImage_SetTagType(tag, FIDT_LONG) &&
                    FreeImage_SetTagCount(tag, 1) && FreeImage_SetTagLength(tag, 4) &&
                    FreeImage_SetTagValue(tag, &value) && FreeImage_SetMetadata(FIMD_ANIMATION, dib, key, tag);
    FreeImage_DeleteTag(tag);
    return ok;
}
}  // namespace

GifSink::GifSink(std::string path, bool force, int delayMs, int64_t frameCount)
    : path_(std::move(path)), force_(force), delayMs_(delayMs), frameCount_(frameCount) {}

GifSink::~GifSink() {
    if (multi_) FreeImage_CloseMultiBitmap(static_cast<FIMULTIBITMAP*>(multi_), 0);
}

int GifSink::roundedDelayMs(int64_t ms) {
    if (ms <= 0) return 0;
    const int64_t hundredths = (ms + 5) / 10;
    return static_cast<int>(hundredths > 65535 ? 655350 : hundredths * 10);
}

bool GifSink::open(std::string& reason) {
    ofInitFreeImage();
    std::string why;
    if (!file_.open(path_, force_, why)) {
        reason = failure(path_, why);
        return false;
    }
    multi_ = FreeImage_OpenMultiBitmap(FIF_GIF, kNowhere, TRUE, FALSE, TRUE);
    if (!multi_) {
        reason = failure(path_, "FreeImage could not start a GIF");
        return false;
    }
    return true;
}

std::string GifSink::sizeProblem(int w, int h) const {
    // A 256-colour frame is w*h bytes before compression, LZW can grow it a little.
    const double estimate = static_cast<double>(w) * h * static_cast<double>(frameCount_) * 1.05;
    if (estimate < 4294967295.0) return "";
    return failure(path_, std::to_string(frameCount_) + " frames of " + std::to_string(w) + " x " +
                              std::to_string(h) + " would pass the GIF writer's limit of 4 GiB");
}

std::unique_ptr<EncodedFrame> GifSink::encode(const RgbFrameView& frame, std::string& reason) {
    auto encoded = std::make_unique<EncodedGifFrame>();
    FIBITMAP* dib = bitmapFromRgb(frame.rgb, frame.width, frame.height);
    encoded->dib = dib ? FreeImage_ColorQuantize(dib, FIQ_WUQUANT) : nullptr;
    if (dib) FreeImage_Unload(dib);
    int64_t ms = delayMs_;
    const FrameTiming& t = frame.timing;
    if (t.duration > 0 && t.timeBase.den > 0) ms = (t.duration * 1000 * t.timeBase.num + t.timeBase.den / 2) / t.timeBase.den;
    bool ok = encoded->dib && setLongTag(encoded->dib, "FrameTime", static_cast<DWORD>(roundedDelayMs(ms)));
    if (ok && t.index == 0) ok = setLongTag(encoded->dib, "Loop", 0);  // 0: for ever
    if (!ok) {
        reason = failure(path_, "cannot make a 256-colour GIF frame");
        return nullptr;
    }
    return encoded;
}

bool GifSink::add(std::unique_ptr<EncodedFrame> frame, std::string& reason) {
    auto* encoded = dynamic_cast<EncodedGifFrame*>(frame.get());
    FIMULTIBITMAP* multi = static_cast<FIMULTIBITMAP*>(multi_);
    if (!encoded || !multi) {
        reason = failure(path_, "the GIF is not open");
        return false;
    }
    const int before = FreeImage_GetPageCount(multi);
    FreeImage_AppendPage(multi, encoded->dib);
    if (FreeImage_GetPageCount(multi) != before + 1) {
        reason = failure(path_, "FreeImage could not add a GIF frame");
        return false;
    }
    return true;
}

bool GifSink::commit(std::string& reason) {
    FIMULTIBITMAP* multi = static_cast<FIMULTIBITMAP*>(multi_);
    std::string why;
    bool ok = multi && file_.isOpen() && FreeImage_GetPageCount(multi) > 0;
    if (!ok) why = "no frames to write";
    if (ok) {
        FdOutput out(file_.fd());
        ok = FreeImage_SaveMultiBitmapToHandle(FIF_GIF, multi, &out.io, &out, 0);
        const bool flushed = out.flush();
        if (!flushed) why = std::strerror(out.error);
        else if (!ok) why = "FreeImage could not write the GIF";
        ok = ok && flushed;
    }
    if (multi) FreeImage_CloseMultiBitmap(multi, 0);
    multi_ = nullptr;
    if (ok) ok = file_.commit(why);
    else file_.discard();
    if (!ok) reason = failure(path_, why);
    return ok;
}
