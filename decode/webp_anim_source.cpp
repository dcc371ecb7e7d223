// webp_anim_source: the frames' times come from their end times in the animation
// (libwebp gives each frame's end): a frame starts where the last one ended, in a
// time base of 1/1000 s. A frame of no duration lasts 1 ms, so times keep rising.
#include "webp_anim_source.h"

#include "ofLoadResult.h"
#include "ofPictureCheck.h"

#include <webp/demux.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace {
// Plays an animated WebP held wholly in memory, one blended canvas at a time. open() must succeed
// first: it reads and checks the file, starts the decoder, fills in info_ and sizes the output
// planes. Each next() then advances the decoder by one frame, copies its canvas into those planes
// and times the frame from lastEnd_. The planes are reused, so a frame's pointers show that frame
// only until the following next().
class WebpAnimSource final : public FrameSource {
public:
    ~WebpAnimSource() override {
        if (dec_) WebPAnimDecoderDelete(dec_);
    }
    bool open(int fd, long long size, bool alpha, std::string& reason);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    // Stays unchanged while dec_ lives: the decoder reads from these bytes and keeps no copy. The
    // destructor body deletes dec_ before the members go.
    std::vector<uint8_t> file_;
    WebPAnimDecoder* dec_ = nullptr;
    ClipInfo info_;
    AudioTrack audio_;
    std::vector<unsigned char> rgb_, alpha_;
    // Time in ms where the next frame starts.
    int64_t index_ = 0, lastEnd_ = 0;
};

// pread takes an explicit offset, so the descriptor's own position neither matters nor moves.
// Short reads are continued, and a file ending before `size` bytes counts as failure.
bool readWhole(int fd, long long size, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(size));
    for (size_t at = 0; at < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

bool WebpAnimSource::open(int fd, long long size, bool alpha, std::string& reason) {
    if (size <= 0 || size > kMaxPictureFileBytes || !readWhole(fd, size, file_)) {
        reason = "damaged or truncated clip: the WebP file cannot be read";
        return false;
    }
    // An empty reason means the bytes passed; otherwise it is already the message to hand back.
    reason = ofCheckPictureBytes(file_.data(), file_.size());
    if (!reason.empty()) return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return reason = "cannot start the WebP decoder", false;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{file_.data(), file_.size()};
    dec_ = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo anim;
    if (!dec_ || !WebPAnimDecoderGetInfo(dec_, &anim) || anim.frame_count == 0) {
        reason = "damaged animated WebP: its frames cannot be read";
        return false;
    }
    // Widened before multiplying so the product cannot wrap in 32 bits. The byte count of a packed
    // RGB frame must fit an int as well.
    const long long pixels = static_cast<long long>(anim.canvas_width) * anim.canvas_height;
    if (pixels <= 0 || pixels > kMaxPicturePixels || pixels * 3 > INT_MAX) {
        reason = "clip of " + std::to_string(anim.canvas_width) + " x " + std::to_string(anim.canvas_height) +
                 " pixels is larger than the limit of 16384 x 16384";
        return false;
    }
    info_.width = static_cast<int>(anim.canvas_width);
    info_.height = static_cast<int>(anim.canvas_height);
    info_.timeBase = Rational{1, 1000};
    info_.expectedFrames = anim.frame_count;
    // A steady rate when every frame lasts as long as the first.
    const WebPDemuxer* demux = WebPAnimDecoderGetDemuxer(dec_);
    // The demuxer belongs to dec_, so only the iterator is released here. Frames count from 1.
    WebPIterator it;
    int first = -1;
    bool steady = true;
    if (WebPDemuxGetFrame(demux, 1, &it)) {
        do {
            if (first < 0) first = it.duration;
            steady = steady && it.duration == first;
        } while (WebPDemuxNextFrame(&it));
        WebPDemuxReleaseIterator(&it);
    }
    // A first duration of 0 would put zero in the rate's denominator, so it is treated as
    // variable. With every frame at 40 ms the rate is 1000/40, or 25 frames a second.
    info_.variableRate = !steady || first <= 0;
    info_.frameRate = info_.variableRate ? Rational{0, 1} : Rational{1000, first};
    rgb_.assign(static_cast<size_t>(pixels) * 3, 0);
    // RGB content, as a GIF's: sRGB, and the matrix players assume for its size.
    info_.colour = assumedVideoColour(info_.width, info_.height);
    // Replaces only the primaries and transfer; the matrix chosen from the size stays.
    info_.colour.primaries = AVCOL_PRI_BT709;
    info_.colour.transfer = AVCOL_TRC_IEC61966_2_1;
    info_.alpha = alpha && (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG);
    if (info_.alpha) alpha_.assign(static_cast<size_t>(pixels), 255);
    return true;
}

FrameSource::Item WebpAnimSource::next(RgbFrameView& frame, AudioPacket&, std::string& reason) {
    if (!WebPAnimDecoderHasMoreFrames(dec_)) return Item::End;
    uint8_t* canvas = nullptr;
    int end = 0;
    if (!WebPAnimDecoderGetNext(dec_, &canvas, &end) || !canvas) {
        reason = index_ == 0 ? "damaged or truncated clip: no frame could be decoded"
                             : "damaged or truncated clip: frame " + std::to_string(index_ + 1) + " cannot be decoded";
        return Item::Error;
    }
    // The canvas is RGBA in memory the decoder owns and reuses, hence the copy. Colours are taken
    // as they are, not multiplied by alpha, even when alpha is dropped.
    const size_t pixels = rgb_.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        rgb_[3 * i] = canvas[4 * i];
        rgb_[3 * i + 1] = canvas[4 * i + 1];
        rgb_[3 * i + 2] = canvas[4 * i + 2];
    }
    if (info_.alpha)
        for (size_t i = 0; i < pixels; ++i) alpha_[i] = canvas[4 * i + 3];
    frame.alpha = info_.alpha ? alpha_.data() : nullptr;
    const int64_t start = lastEnd_;
    // Ends of 100, 100 and 150 ms give starts 0, 100 and 101 with durations 100, 1 and 49: the
    // millisecond lent to the empty frame is taken back from the one after it.
    lastEnd_ = std::max<int64_t>(end, start + 1);
    frame.rgb = rgb_.data();
    frame.width = info_.width;
    frame.height = info_.height;
    frame.timing.index = index_++;
    frame.timing.pts = start;
    frame.timing.duration = lastEnd_ - start;
    frame.timing.timeBase = info_.timeBase;
    return Item::Frame;
}
}  // namespace

std::unique_ptr<FrameSource> openWebpAnimation(int fd, long long size, bool alpha, std::string& reason) {
    auto source = std::make_unique<WebpAnimSource>();
    // On failure the source is destroyed here, and with it any decoder already made.
    if (!source->open(fd, size, alpha, reason)) return nullptr;
    return source;
}
