// gif_sink: each frame saved by FreeImage as a one-frame GIF in memory, split into
// its head (signature, screen descriptor, loop extension) and its frame (control
// extension, image descriptor with its own colour table, LZW data); the output is
// the first head, every frame in order, and the trailer byte.
#include "gif_sink.h"

#include "ofFdIo.h"
#include "ofFreeImageStart.h"
#include "picture_encoder.h"

#include <FreeImage.h>

#include <cerrno>
#include <cstring>

namespace {
struct EncodedGifFrame : EncodedFrame {
    std::vector<unsigned char> head;   // up to the first frame
    std::vector<unsigned char> frame;  // from its control extension to before the trailer
    int width = 0, height = 0;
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

// Where the first graphic control extension starts in a one-frame GIF, or 0 when
// the bytes are not laid out as expected (no global colour table, one frame with
// its own table, a trailer at the end).
size_t frameStart(const unsigned char* p, size_t n) {
    if (n < 14 || std::memcmp(p, "GIF89a", 6) != 0 || (p[10] & 0x80) || p[n - 1] != 0x3B) return 0;
    size_t i = 13;
    while (i + 1 < n && p[i] == 0x21) {
        if (p[i + 1] == 0xF9) return i;
        i += 2;  // another extension: skip its sub-blocks
        while (i < n && p[i] != 0) i += 1 + p[i];
        ++i;
    }
    return 0;
}

bool writeAll(int fd, const std::vector<unsigned char>& bytes, std::string& why) {
    int error = 0;
    if (ofWriteFully(fd, bytes.data(), bytes.size(), error)) return true;
    why = std::strerror(error);
    return false;
}
}  // namespace

GifSink::GifSink(std::string path, bool force, int delayMs)
    : path_(std::move(path)), force_(force), delayMs_(delayMs) {}

int GifSink::roundedDelayMs(int64_t ms) {
    if (ms <= 0) return 0;
    const int64_t hundredths = (ms + 5) / 10;
    return static_cast<int>(hundredths > 65535 ? 655350 : hundredths * 10);
}

bool GifSink::open(std::string& reason) {
    ofInitFreeImage();
    std::string why;
    if (file_.open(path_, force_, why)) return true;
    reason = failure(path_, why);
    return false;
}

std::string GifSink::sizeProblem(int w, int h) const {
    if (w <= 65535 && h <= 65535) return "";
    return failure(path_, "GIF pictures are at most 65535 pixels a side; this one is " + std::to_string(w) + " x " +
                              std::to_string(h));
}

std::unique_ptr<EncodedFrame> GifSink::encode(const RgbFrameView& frame, std::string& reason) {
    int64_t ms = delayMs_;
    const FrameTiming& t = frame.timing;
    if (t.duration > 0 && t.timeBase.den > 0)
        ms = (t.duration * 1000 * t.timeBase.num + t.timeBase.den / 2) / t.timeBase.den;
    FIBITMAP* dib = bitmapFromRgb(frame.rgb, frame.width, frame.height);
    FIBITMAP* quantised = dib ? FreeImage_ColorQuantize(dib, FIQ_WUQUANT) : nullptr;
    if (dib) FreeImage_Unload(dib);
    FIMEMORY* mem = nullptr;
    bool ok = quantised && setLongTag(quantised, "FrameTime", static_cast<DWORD>(roundedDelayMs(ms))) &&
              (mem = FreeImage_OpenMemory()) != nullptr && FreeImage_SaveToMemory(FIF_GIF, quantised, mem, 0);
    auto encoded = std::make_unique<EncodedGifFrame>();
    if (ok) {
        BYTE* data = nullptr;
        DWORD size = 0;
        ok = FreeImage_AcquireMemory(mem, &data, &size);
        const size_t start = ok ? frameStart(data, size) : 0;
        ok = start > 0;
        if (ok) {
            encoded->head.assign(data, data + start);
            encoded->frame.assign(data + start, data + size - 1);
            encoded->width = frame.width;
            encoded->height = frame.height;
        }
    }
    if (mem) FreeImage_CloseMemory(mem);
    if (quantised) FreeImage_Unload(quantised);
    if (!ok) {
        reason = failure(path_, "cannot make a 256-colour GIF frame");
        return nullptr;
    }
    return encoded;
}

bool GifSink::add(std::unique_ptr<EncodedFrame> frame, std::string& reason) {
    auto* encoded = dynamic_cast<EncodedGifFrame*>(frame.get());
    std::string why;
    bool ok = encoded && file_.isOpen();
    if (!ok) why = "the GIF is not open";
    if (ok && frames_ > 0 && (encoded->width != width_ || encoded->height != height_)) {
        why = "GIF frames must all have the size of the first";
        ok = false;
    }
    if (ok && frames_ == 0) {
        width_ = encoded->width;
        height_ = encoded->height;
        ok = writeAll(file_.fd(), encoded->head, why);
    }
    ok = ok && writeAll(file_.fd(), encoded->frame, why);
    if (!ok) {
        reason = failure(path_, why);
        return false;
    }
    ++frames_;
    return true;
}

bool GifSink::commit(std::string& reason) {
    static const std::vector<unsigned char> kTrailer{0x3B};
    std::string why = "no frames to write";
    const bool ok = frames_ > 0 && writeAll(file_.fd(), kTrailer, why) && file_.commit(why);
    if (!ok) {
        file_.discard();
        reason = failure(path_, why);
    }
    return ok;
}
