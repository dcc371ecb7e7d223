// video_source: libav demux + decode to RGB24. One decoded frame and one RGB
// buffer at a time. Frames of another size than the first are scaled to it, so a
// stream keeps one history. The display matrix's right-angle turns and mirrorings
// are applied to the frames (as ffmpeg's autorotate does) unless asked not to.
// Video decoder errors end the run with a reason, as a damaged picture does; an
// audio packet that will not decode is left out and counted for note(); a clip
// much shorter than its header says counts as truncated. With a rate to keep, each
// decoded frame waits for the next one's time, and is converted only when a slot
// of that rate shows it.
#include "video_source.h"

#include "clip_file.h"
#include "frame_slots.h"
#include "hdr_tonemap.h"
#include "ofLoadResult.h"
#include "ofPictureCheck.h"
#include "orientation.h"
#include "rgb_frame_convert.h"
#include "webp_anim_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {
// Demuxers for video containers and animated pictures. Playlists and other formats
// that open further files or URLs (hls, concat, ...) are left out on purpose.
const char* const kFormats =
    "mov,matroska,avi,gif,apng,flv,mpegts,mpeg,ogg,yuv4mpegpipe,ivf,nut,asf,m4v,h264,hevc,mjpeg";

std::string avError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

bool sizeAllowed(int w, int h) {
    return w > 0 && h > 0 && static_cast<long long>(w) * h <= kMaxPicturePixels &&
           static_cast<long long>(w) * h * 3 <= INT_MAX;
}

std::string tooLarge(int w, int h) {
    return "clip of " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels is larger than the limit of 16384 x 16384";
}

Rational toRational(AVRational r) { return Rational{r.num, r.den}; }

// The clip's colours as coded, what its tags leave out guessed as players guess;
// an RGB-coded clip (GIF, APNG, FFV1 RGB) is sRGB, re-encoded with the guessed matrix.
VideoColour codedColour(const AVCodecParameters* p) {
    VideoColour c = assumedVideoColour(p->width, p->height);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(p->format));
    const bool rgb = desc && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    if (rgb) {
        c.primaries = AVCOL_PRI_BT709;
        c.transfer = AVCOL_TRC_IEC61966_2_1;
        return c;
    }
    if (p->color_primaries != AVCOL_PRI_UNSPECIFIED && p->color_primaries != AVCOL_PRI_RESERVED0) c.primaries = p->color_primaries;
    if (p->color_trc != AVCOL_TRC_UNSPECIFIED && p->color_trc != AVCOL_TRC_RESERVED0) c.transfer = p->color_trc;
    if (p->color_space != AVCOL_SPC_UNSPECIFIED && p->color_space != AVCOL_SPC_RGB) c.matrix = p->color_space;
    if (p->color_range != AVCOL_RANGE_UNSPECIFIED) c.range = p->color_range;
    else if (desc && std::strncmp(desc->name, "yuvj", 4) == 0) c.range = AVCOL_RANGE_JPEG;
    return c;
}

// What the RGB frames of a clip of `coded` colours are: the same, or for an HDR
// clip SDR BT.709, said in a note.
VideoColour frameColour(const VideoColour& coded) {
    if (!HdrToSdr::isHdr(coded.transfer)) return coded;
    VideoColour sdr{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, ""};
    sdr.note = std::string("HDR (") + (coded.transfer == AVCOL_TRC_ARIB_STD_B67 ? "HLG" : "PQ") +
               ") tone-mapped to SDR BT.709: the glitch works on 8-bit SDR pixels";
    return sdr;
}

// How the stream's display matrix says its frames are to be shown (1 when it has none).
int displayOrientation(const AVStream* vs) {
    const uint8_t* data = nullptr;
    size_t size = 0;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* sd = av_packet_side_data_get(vs->codecpar->coded_side_data,
                                                         vs->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (sd) data = sd->data, size = sd->size;
#else
    data = av_stream_get_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
    if (!data || size < 9 * sizeof(int32_t)) return 1;
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    return ofDisplayMatrixOrientation(matrix);
}

// The clip's descriptor, and its size learned before parsing (so that asking for
// it later needs no system call).
struct ClipInput {
    int fd = -1;
    long long size = 0;
};

class LibavSource final : public FrameSource {
public:
    ~LibavSource() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        av_frame_free(&pending_);
        av_frame_free(&audioFrame_);
        avcodec_free_context(&codec_);
        avcodec_free_context(&audioCodec_);
        avformat_close_input(&format_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (in_.fd >= 0) ::close(in_.fd);
    }

    // Takes `fd`, the clip's bytes (`size` of them, checked and sealed already);
    // `nameHint` is its file name, for probing.
    bool open(int fd, long long size, const std::string& nameHint, std::string& reason,
              const VideoSourceOptions& options);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;
    std::string note() const override;

private:
    // The times of the frame in frame_ (rising, as encoders need them), or false
    // with a reason when its size is refused.
    bool stamp(FrameTiming& t, std::string& reason);
    bool convert(AVFrame* frame, const FrameTiming& t, RgbFrameView& out, std::string& reason);
    // With a rate to keep: the frame just decoded (in frame_) against the one before
    // it; Frame when that one is shown, None when it is left out (or is the first).
    enum class Kept { Frame, None, Error };
    Kept keepOrDrop(RgbFrameView& out, std::string& reason);
    bool openAudioDecoder(std::string& reason);
    // Decoded samples of `packet` (null: the decoder's last ones) appended to `out` as
    // interleaved float; false on a decoding error.
    bool decodeAudio(const AVPacket* packet, AudioPacket& out, std::string& reason);
    void dropAudio(const AVPacket* packet);
    bool checkComplete(std::string& reason) const;

    ClipInput in_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    bool keepAll_ = true;
    FrameSlots slots_;
    AVFrame* pending_ = nullptr;       // decoded, waiting for the next frame's time
    FrameTiming pendingTiming_;
    bool havePending_ = false;
    RgbFrameConverter converter_;
    int orientation_ = 1;              // the display matrix's, applied to every frame
    int codedWidth_ = 0, codedHeight_ = 0;  // frames before the turn
    int video_ = -1;
    int audioIndex_ = -1;
    AVCodecContext* audioCodec_ = nullptr;  // with pcmAudio
    AVFrame* audioFrame_ = nullptr;
    int64_t nextSample_ = 0;                 // where decoded audio without a time goes
    int64_t audioPackets_ = 0;               // decoded, or tried
    int64_t droppedPackets_ = 0;             // too damaged to decode, left out
    double firstDropSeconds_ = -1;           // the first of those, when it had a time
    bool draining_ = false;
    ClipInfo info_;
    AudioTrack audio_;
    std::vector<unsigned char> rgb_;
    std::vector<unsigned char> alpha_;  // when info_.alpha
    int64_t index_ = 0;
    int64_t firstPts_ = AV_NOPTS_VALUE;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    int64_t lastDuration_ = 0;
    int64_t defaultDuration_ = 1;
};

int readFd(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<ClipInput*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
    const ClipInput* in = static_cast<ClipInput*>(opaque);
    if (whence == AVSEEK_SIZE) return in->size;
    const int fd = in->fd;
    const off_t r = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

bool LibavSource::open(int fd, long long size, const std::string& nameHint, std::string& reason,
                       const VideoSourceOptions& options) {
    in_.fd = fd;
    in_.size = size;
    av_log_set_level(AV_LOG_QUIET);
    // Bytes come only through this descriptor; the name only helps probing.
    format_ = avformat_alloc_context();
    const int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, &in_, readFd, nullptr, seekFd) : nullptr;
    if (!format_ || !io_) {
        if (!io_) av_free(buffer);
        reason = "out of memory";
        return false;
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "format_whitelist", kFormats, 0);
    av_dict_set(&opts, "protocol_whitelist", "none", 0);
    int err = avformat_open_input(&format_, nameHint.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        // libav also says EINVAL when a header claims a picture too large to allocate.
        const bool fileError = err == AVERROR(EACCES) || err == AVERROR(EIO) || err == AVERROR(ENOENT);
        reason = fileError ? avError(err)
                           : "not a clip or animated picture Skewbit reads (MP4, MOV, MKV, WebM, AVI, GIF, APNG, "
                             "animated WebP and more), or its header is damaged";
        return false;
    }
    // The size gate: header sizes before any frame is decoded to learn more.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVCodecParameters* p = format_->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width || p->height) && !sizeAllowed(p->width, p->height)) {
            reason = tooLarge(p->width, p->height);
            return false;
        }
    }
    std::vector<AVDictionary*> streamOpts(format_->nb_streams, nullptr);
    for (auto& d : streamOpts) av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
    err = avformat_find_stream_info(format_, streamOpts.empty() ? nullptr : streamOpts.data());
    for (auto& d : streamOpts) av_dict_free(&d);
    if (err < 0) {
        reason = "damaged or truncated clip: " + avError(err);
        return false;
    }
    const AVCodec* decoder = nullptr;
    video_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video_ < 0 || !decoder) {
        reason = video_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for its video" : "has no video stream";
        return false;
    }
    AVStream* vs = format_->streams[video_];
    if (!sizeAllowed(vs->codecpar->width, vs->codecpar->height)) {
        reason = vs->codecpar->width <= 0 || vs->codecpar->height <= 0 ? "damaged clip: no picture size"
                                                                        : tooLarge(vs->codecpar->width,
                                                                                   vs->codecpar->height);
        return false;
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (!codec_ || avcodec_parameters_to_context(codec_, vs->codecpar) < 0) {
        reason = "out of memory";
        return false;
    }
    codec_->pkt_timebase = vs->time_base;
    codec_->thread_count = options.threads;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    AVDictionary* decOpts = nullptr;
    av_dict_set_int(&decOpts, "max_pixels", kMaxPicturePixels, 0);
    err = avcodec_open2(codec_, decoder, &decOpts);
    av_dict_free(&decOpts);
    if (err < 0) {
        reason = "cannot decode its video: " + avError(err);
        return false;
    }
    frame_ = av_frame_alloc();
    pending_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    keepAll_ = options.keepRate.num <= 0 || options.keepRate.den <= 0;
    if (!keepAll_) slots_ = FrameSlots(options.keepRate);
    if (!frame_ || !pending_ || !packet_) {
        reason = "out of memory";
        return false;
    }

    codedWidth_ = vs->codecpar->width;
    codedHeight_ = vs->codecpar->height;
    orientation_ = options.storedOrientation ? 1 : displayOrientation(vs);
    const bool swap = ofOrientationSwapsSides(orientation_);
    info_.width = swap ? codedHeight_ : codedWidth_;
    info_.height = swap ? codedWidth_ : codedHeight_;
    info_.timeBase = toRational(vs->time_base);
    AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    info_.frameRate = rate.num > 0 && rate.den > 0 ? toRational(rate) : Rational{0, 1};
    info_.variableRate = !(vs->avg_frame_rate.num > 0 && av_cmp_q(vs->avg_frame_rate, vs->r_frame_rate) == 0);
    if (rate.num > 0 && rate.den > 0)
        defaultDuration_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), vs->time_base));
    if (vs->nb_frames > 0) info_.expectedFrames = vs->nb_frames;
    else if (rate.num > 0 && format_->duration > 0)
        info_.expectedFrames = av_rescale_q(format_->duration, AV_TIME_BASE_Q, av_inv_q(rate));
    rgb_.assign(static_cast<size_t>(info_.width) * info_.height * 3, 0);
    // Animated GIFs and PNGs, and clips coded with alpha, keep it beside the colours.
    const AVPixFmtDescriptor* codedFormat = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(vs->codecpar->format));
    info_.alpha = options.alpha && codedFormat && (codedFormat->flags & AV_PIX_FMT_FLAG_ALPHA);
    if (info_.alpha) alpha_.assign(static_cast<size_t>(info_.width) * info_.height, 255);
    const VideoColour coded = codedColour(vs->codecpar);
    converter_.setClipColour(coded);
    info_.colour = frameColour(coded);

    audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0);
    if (audioIndex_ >= 0) {
        AVStream* as = format_->streams[audioIndex_];
        audio_.params.reset(avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
        if (!audio_.params || avcodec_parameters_copy(audio_.params.get(), as->codecpar) < 0) {
            reason = "out of memory";
            return false;
        }
        audio_.timeBase = toRational(as->time_base);
        audio_.codecName = avcodec_get_name(as->codecpar->codec_id);
        if (options.pcmAudio && !openAudioDecoder(reason)) return false;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (static_cast<int>(i) != video_ && static_cast<int>(i) != audioIndex_)
            format_->streams[i]->discard = AVDISCARD_ALL;
    return true;
}

bool LibavSource::openAudioDecoder(std::string& reason) {
    AVStream* as = format_->streams[audioIndex_];
    const AVCodec* decoder = avcodec_find_decoder(as->codecpar->codec_id);
    if (!decoder) return true;  // the packets go as they are; the output says it drops them
    audioCodec_ = avcodec_alloc_context3(decoder);
    audioFrame_ = av_frame_alloc();
    if (!audioCodec_ || !audioFrame_ || avcodec_parameters_to_context(audioCodec_, as->codecpar) < 0) {
        reason = "out of memory";
        return false;
    }
    audioCodec_->thread_count = 1;
    audioCodec_->pkt_timebase = as->time_base;
    const int err = avcodec_open2(audioCodec_, decoder, nullptr);
    if (err < 0 || audioCodec_->sample_rate <= 0 || audioCodec_->ch_layout.nb_channels <= 0) {
        reason = "cannot decode its audio (" + audio_.codecName + ")" + (err < 0 ? ": " + avError(err) : "");
        return false;
    }
    audio_.params.reset(avcodec_parameters_alloc(), [](AVCodecParameters* q) { avcodec_parameters_free(&q); });
    AVCodecParameters* p = audio_.params.get();
    if (!p || av_channel_layout_copy(&p->ch_layout, &audioCodec_->ch_layout) < 0) {
        reason = "out of memory";
        return false;
    }
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_F32LE;
    p->format = AV_SAMPLE_FMT_FLT;
    p->sample_rate = audioCodec_->sample_rate;
    p->bits_per_coded_sample = 32;
    p->block_align = 4 * p->ch_layout.nb_channels;
    audio_.timeBase = Rational{1, p->sample_rate};
    return true;
}

// A packet the decoder refused: left out, so the sound after it keeps its times
// (the Opus encoder fills the gap with silence).
void LibavSource::dropAudio(const AVPacket* packet) {
    if (droppedPackets_++ == 0 && packet && packet->pts != AV_NOPTS_VALUE)
        firstDropSeconds_ = packet->pts * av_q2d(audioCodec_->pkt_timebase);
}

std::string LibavSource::note() const {
    if (droppedPackets_ == 0) return "";
    std::string text = "damaged audio: " + std::to_string(droppedPackets_) + " of " + std::to_string(audioPackets_) +
                       (audioPackets_ == 1 ? " packet" : " packets") + " dropped";
    if (firstDropSeconds_ >= 0) {
        char at[48];
        std::snprintf(at, sizeof at, " (the first at %.2f s)", firstDropSeconds_);
        text += at;
    }
    return text;
}

bool LibavSource::decodeAudio(const AVPacket* packet, AudioPacket& out, std::string& reason) {
    if (packet) ++audioPackets_;
    int err = avcodec_send_packet(audioCodec_, packet);
    if (err == AVERROR(ENOMEM)) {
        reason = "out of memory";
        return false;
    }
    if (err < 0 && err != AVERROR_EOF) {
        dropAudio(packet);
        return true;
    }
    const int channels = audioCodec_->ch_layout.nb_channels;
    for (;;) {
        err = avcodec_receive_frame(audioCodec_, audioFrame_);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err == AVERROR(ENOMEM)) {
            reason = "out of memory";
            return false;
        }
        if (err < 0) {
            dropAudio(packet);
            return true;
        }
        const AVFrame* f = audioFrame_;
        if (f->ch_layout.nb_channels != channels || f->sample_rate != audioCodec_->sample_rate) {
            reason = "its audio changes format midway";
            av_frame_unref(audioFrame_);
            return false;
        }
        const int64_t at = f->pts != AV_NOPTS_VALUE
                               ? av_rescale_q(f->pts, audioCodec_->pkt_timebase, AVRational{1, f->sample_rate})
                               : nextSample_;
        if (out.data.empty()) out.pts = out.dts = at;
        nextSample_ = at + f->nb_samples;
        out.duration += f->nb_samples;
        const AVSampleFormat fmt = static_cast<AVSampleFormat>(f->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
        const size_t start = out.data.size();
        out.data.resize(start + static_cast<size_t>(f->nb_samples) * channels * 4);
        float* dst = reinterpret_cast<float*>(out.data.data() + start);
        for (int i = 0; i < f->nb_samples; ++i)
            for (int c = 0; c < channels; ++c) {
                const uint8_t* plane = f->extended_data[planar ? c : 0];
                const int k = planar ? i : i * channels + c;
                float v = 0;
                switch (packed) {
                    case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[k]; break;
                    case AV_SAMPLE_FMT_DBL: v = static_cast<float>(reinterpret_cast<const double*>(plane)[k]); break;
                    case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[k] / 32768.0f; break;
                    case AV_SAMPLE_FMT_S32: v = static_cast<float>(reinterpret_cast<const int32_t*>(plane)[k] / 2147483648.0); break;
                    case AV_SAMPLE_FMT_U8: v = (plane[k] - 128) / 128.0f; break;
                    default: break;
                }
                std::memcpy(dst + static_cast<size_t>(i) * channels + c, &v, 4);
            }
        av_frame_unref(audioFrame_);
    }
}

bool LibavSource::stamp(FrameTiming& t, std::string& reason) {
    if (!sizeAllowed(frame_->width, frame_->height)) {
        reason = tooLarge(frame_->width, frame_->height);
        return false;
    }
    int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<int64_t>(lastDuration_, 1);
    // Encoders need rising times; a repeated or backwards time moves just past the last.
    if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_) pts = lastPts_ + 1;
    if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
    const int64_t duration = frame_->pkt_duration > 0 ? frame_->pkt_duration : defaultDuration_;
    lastPts_ = pts;
    lastDuration_ = duration;
    t.index = index_++;
    t.pts = pts;
    t.duration = duration;
    t.timeBase = info_.timeBase;
    return true;
}

bool LibavSource::convert(AVFrame* frame, const FrameTiming& t, RgbFrameView& out, std::string& reason) {
    const bool converted = converter_.convert(frame, codedWidth_, codedHeight_, orientation_, rgb_.data(), reason,
                                              info_.alpha ? alpha_.data() : nullptr);
    av_frame_unref(frame);
    if (!converted) return false;
    out.rgb = rgb_.data();
    out.alpha = info_.alpha ? alpha_.data() : nullptr;
    out.width = info_.width;
    out.height = info_.height;
    out.timing = t;
    return true;
}

LibavSource::Kept LibavSource::keepOrDrop(RgbFrameView& out, std::string& reason) {
    FrameTiming t;
    if (!stamp(t, reason)) return Kept::Error;
    if (!havePending_) slots_.start(t.pts, t.timeBase);
    const bool shown = havePending_ && slots_.take(t.pts, false) > 0;
    const bool hadPending = havePending_;
    std::swap(pending_, frame_);  // the new frame waits; the one before is in frame_
    std::swap(pendingTiming_, t);
    havePending_ = true;
    if (!hadPending) return Kept::None;
    if (!shown) {
        av_frame_unref(frame_);
        return Kept::None;
    }
    return convert(frame_, t, out, reason) ? Kept::Frame : Kept::Error;
}

bool LibavSource::checkComplete(std::string& reason) const {
    if (index_ == 0) {
        reason = "damaged or truncated clip: no frame could be decoded";
        return false;
    }
    const AVStream* vs = format_->streams[video_];
    double declared = 0;
    if (vs->duration > 0) declared = vs->duration * av_q2d(vs->time_base);
    else if (audioIndex_ < 0 && format_->duration > 0) declared = format_->duration / double(AV_TIME_BASE);
    const double got = (lastPts_ + lastDuration_ - firstPts_) * av_q2d(vs->time_base);
    if (declared > 0 && got < declared - std::max(0.5, declared * 0.1)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "truncated clip: frames end at %.2f s of %.2f s", got, declared);
        reason = buf;
        return false;
    }
    return true;
}

FrameSource::Item LibavSource::next(RgbFrameView& frame, AudioPacket& audio, std::string& reason) {
    for (;;) {
        int err = avcodec_receive_frame(codec_, frame_);
        if (err == 0 && keepAll_) {
            FrameTiming t;
            return stamp(t, reason) && convert(frame_, t, frame, reason) ? Item::Frame : Item::Error;
        }
        if (err == 0) {
            const Kept kept = keepOrDrop(frame, reason);
            if (kept == Kept::None) continue;
            return kept == Kept::Frame ? Item::Frame : Item::Error;
        }
        if (err == AVERROR_EOF && havePending_) {
            // The last frame: shown in the slots that start before its end.
            havePending_ = false;
            const int64_t end = pendingTiming_.pts + std::max<int64_t>(pendingTiming_.duration, 1);
            if (slots_.take(end, true) > 0)
                return convert(pending_, pendingTiming_, frame, reason) ? Item::Frame : Item::Error;
            av_frame_unref(pending_);
        }
        if (err == AVERROR_EOF) return checkComplete(reason) ? Item::End : Item::Error;
        if (err != AVERROR(EAGAIN)) {
            reason = "damaged or truncated clip: " + avError(err);
            return Item::Error;
        }
        if (draining_) {
            reason = "decoder stalled";
            return Item::Error;
        }
        err = av_read_frame(format_, packet_);
        if (err == AVERROR_EOF) {
            draining_ = true;
            avcodec_send_packet(codec_, nullptr);
            if (audioCodec_) {
                // The audio decoder's last samples, before the video's last frames.
                audio = AudioPacket{};
                if (!decodeAudio(nullptr, audio, reason)) return Item::Error;
                if (!audio.data.empty()) return Item::Audio;
            }
            continue;
        }
        if (err < 0) {
            reason = "damaged or truncated clip: " + avError(err);
            return Item::Error;
        }
        if (packet_->stream_index == audioIndex_ && audioCodec_) {
            audio = AudioPacket{};
            const bool decoded = decodeAudio(packet_, audio, reason);
            av_packet_unref(packet_);
            if (!decoded) return Item::Error;
            if (!audio.data.empty()) return Item::Audio;
            continue;
        }
        if (packet_->stream_index == audioIndex_) {
            audio.data.assign(packet_->data, packet_->data + packet_->size);
            audio.pts = packet_->pts;
            audio.dts = packet_->dts;
            audio.duration = packet_->duration;
            audio.flags = packet_->flags;
            av_packet_unref(packet_);
            return Item::Audio;
        }
        if (packet_->stream_index == video_) err = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (err < 0 && err != AVERROR(EAGAIN)) {
            reason = "damaged or truncated clip: " + avError(err);
            return Item::Error;
        }
    }
}
}  // namespace

namespace {
enum class Animation { None, Gif, Png, Webp };

// What the first bytes say, for the picture loader's checks of an animation.
Animation animationKind(int fd) {
    unsigned char h[21] = {0};
    const ssize_t n = ::pread(fd, h, sizeof h, 0);
    if (n >= 6 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) return Animation::Gif;
    if (n >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return Animation::Png;
    if (n >= 21 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBPVP8X", 8) == 0 && (h[20] & 0x02))
        return Animation::Webp;
    return Animation::None;
}

// An animated GIF or APNG is checked as the picture loader checks one (a screen far
// larger than its frames, a frame its data cannot fill) before libav allocates
// frames for it. Reads the file whole; a larger one is left to libav's own limits.
bool animationHolds(int fd, long long size, std::string& reason) {
    if (size > (256LL << 20)) return true;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;  // libav says what is wrong with reading it
        at += static_cast<size_t>(n);
    }
    reason = ofCheckPictureBytes(bytes.data(), bytes.size());
    return reason.empty();
}
}  // namespace

std::unique_ptr<FrameSource> openVideoSourceFd(int fd, const std::string& nameHint, std::string& reason,
                                               const VideoSourceOptions& options) {
    long long size = 0;
    if (!checkClipFile(fd, reason, &size)) {
        ::close(fd);
        return nullptr;
    }
    if (options.beforeParsing && !options.beforeParsing(reason)) {
        ::close(fd);
        return nullptr;
    }
    const Animation animation = animationKind(fd);
    if (animation == Animation::Webp) {
        std::unique_ptr<FrameSource> webp = openWebpAnimation(fd, size, options.alpha, reason);
        ::close(fd);
        return webp;
    }
    if ((animation == Animation::Gif || animation == Animation::Png) && !animationHolds(fd, size, reason)) {
        ::close(fd);
        return nullptr;
    }
    auto source = std::make_unique<LibavSource>();
    if (!source->open(fd, size, nameHint, reason, options)) return nullptr;
    return source;
}
