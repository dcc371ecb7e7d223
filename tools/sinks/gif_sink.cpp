// gif_sink: each frame made a one-frame GIF by FreeImage in skewbit-decode's encode
// mode (Wu's quantiser, FreeImage's LZW), split into
// its head (signature, screen descriptor, loop extension) and its frame (control
// extension, image descriptor with its own colour table, LZW data); the output is
// the first head, every frame in order, and the trailer byte. The delay sits in the
// control extension, so add() can set it once the next frame's time is known.
#include "gif_sink.h"

#include "ofFdIo.h"
#include "picture_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

struct GifSink::Frame : EncodedFrame {
    std::vector<unsigned char> head;   // up to the first frame
    std::vector<unsigned char> frame;  // from its control extension to before the trailer
    int width = 0, height = 0;
    FrameTiming timing;
};

namespace {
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

// A time in hundredths of a second, rounded to the nearest.
int64_t centiseconds(int64_t ticks, Rational tb) {
    if (tb.den <= 0) return 0;
    const __int128 scaled = static_cast<__int128>(ticks) * tb.num * 100;
    const __int128 half = tb.den / 2;
    return static_cast<int64_t>(scaled >= 0 ? (scaled + half) / tb.den : -((-scaled + half) / tb.den));
}
}  // namespace

GifSink::GifSink(std::string path, bool force, int delayMs) : path_(std::move(path)), force_(force), delayMs_(delayMs) {}
GifSink::~GifSink() = default;

int GifSink::roundedDelayMs(int64_t ms) {
    if (ms <= 0) return 0;
    const int64_t hundredths = (ms + 5) / 10;
    return static_cast<int>(hundredths > 65535 ? 655350 : hundredths * 10);
}

std::string GifSink::sizeProblem(int w, int h) const {
    if (w <= 65535 && h <= 65535) return "";
    return failure(path_, "GIF pictures are at most 65535 pixels a side; this one is " + std::to_string(w) + " x " +
                              std::to_string(h));
}

bool GifSink::open(const ClipInfo&, const AudioTrack& audio, std::string& note, std::string& reason) {
    const std::string dropped = audioDropped(audio, "a GIF has no sound");
    if (!dropped.empty()) note = failure(path_, "note: " + dropped);
    std::string why;
    if (file_.open(path_, force_, why)) return true;
    reason = failure(path_, why);
    return false;
}

std::unique_ptr<EncodedFrame> GifSink::encode(const RgbFrameView& frame, std::string& reason) {
    std::vector<unsigned char> gif;
    const EncodedBytes collect = [&gif](const unsigned char* data, size_t size, std::string&) {
        gif.insert(gif.end(), data, data + size);
        return true;
    };
    const int delay = roundedDelayMs(std::max(delayMs_, 0));
    std::unique_ptr<EncoderChild> encoder;
    {
        std::lock_guard<std::mutex> lock(encodersMutex_);
        if (!idleEncoders_.empty()) {
            encoder = std::move(idleEncoders_.back());
            idleEncoders_.pop_back();
        }
    }
    if (!encoder) encoder = std::make_unique<EncoderChild>();
    std::string why;
    const bool made = encoder->encode(kFormatGif, frame.rgb, frame.width, frame.height, 0, delay, collect, why);
    if (encoder->usable()) {
        std::lock_guard<std::mutex> lock(encodersMutex_);
        idleEncoders_.push_back(std::move(encoder));
    }
    if (!made) {
        reason = failure(path_, "cannot make a 256-colour GIF frame: " + why);
        return nullptr;
    }
    const size_t start = frameStart(gif.data(), gif.size());
    if (start == 0 || gif.size() - start < 8) {
        reason = failure(path_, "cannot make a 256-colour GIF frame");
        return nullptr;
    }
    auto encoded = std::make_unique<Frame>();
    encoded->head.assign(gif.begin(), gif.begin() + static_cast<std::ptrdiff_t>(start));
    encoded->frame.assign(gif.begin() + static_cast<std::ptrdiff_t>(start), gif.end() - 1);
    encoded->width = frame.width;
    encoded->height = frame.height;
    encoded->timing = frame.timing;
    return encoded;
}

// Writes the pending frame; `delayCs` >= 0 replaces the delay FreeImage wrote.
bool GifSink::flush(int64_t delayCs, std::string& why) {
    Frame& f = *pending_;
    if (delayCs >= 0) {
        const int64_t cs = std::min<int64_t>(delayCs, 65535);
        f.frame[4] = static_cast<unsigned char>(cs & 0xFF);  // 21 F9 04 flags delay-lo delay-hi
        f.frame[5] = static_cast<unsigned char>(cs >> 8);
    }
    const bool ok = (frames_ > 0 || writeAll(file_.fd(), f.head, why)) && writeAll(file_.fd(), f.frame, why);
    pending_.reset();
    if (ok) ++frames_;
    return ok;
}

bool GifSink::add(std::unique_ptr<EncodedFrame> frame, std::string& reason) {
    std::unique_ptr<Frame> encoded(dynamic_cast<Frame*>(frame.release()));
    std::string why;
    bool ok = encoded && file_.isOpen();
    if (!ok) why = "the GIF is not open";
    const bool first = ok && frames_ == 0 && !pending_;
    if (ok && !first && (encoded->width != width_ || encoded->height != height_)) {
        why = "GIF frames must all have the size of the first";
        ok = false;
    }
    if (ok && first) {
        width_ = encoded->width;
        height_ = encoded->height;
    }
    if (ok && delayMs_ >= 0) {
        pending_ = std::move(encoded);
        ok = flush(-1, why);
    } else if (ok) {
        const FrameTiming& t = encoded->timing;
        const int64_t start = centiseconds(t.pts - (first ? t.pts : firstPts_), t.timeBase);
        if (first) firstPts_ = t.pts;
        const int64_t end = centiseconds(t.pts - firstPts_ + t.duration, t.timeBase);
        if (pending_ && start < pendingStart_ + 2) {
            pendingEnd_ = end;  // too soon after the last one: left out, the last one shown longer
        } else {
            if (pending_) ok = flush(std::max<int64_t>(2, start - pendingStart_), why);
            pending_ = std::move(encoded);
            pendingStart_ = start;
            pendingEnd_ = end;
        }
    }
    if (!ok) reason = failure(path_, why);
    return ok;
}

bool GifSink::commit(std::string& reason) {
    static const std::vector<unsigned char> kTrailer{0x3B};
    {
        std::lock_guard<std::mutex> lock(encodersMutex_);
        idleEncoders_.clear();  // every frame is made: the children may go
    }
    std::string why = "no frames to write";
    bool ok = !pending_ || flush(std::max<int64_t>(2, pendingEnd_ - pendingStart_), why);
    ok = ok && frames_ > 0 && writeAll(file_.fd(), kTrailer, why) && file_.commit(why);
    if (!ok) {
        file_.discard();
        reason = failure(path_, why);
    }
    return ok;
}
