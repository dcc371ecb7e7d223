// video_sink: libavcodec encoders and libavformat muxers over a caller-owned file
// descriptor (a custom AVIOContext, so the temporary file is ours to name). Frame
// durations are remembered by pts and put back on the packets the encoder returns,
// so variable frame rates survive. H.264 needs even sizes: an odd last row or
// column is repeated into the padding. MP4 and MOV get their index moved to the
// front once written (mp4_faststart). Frames are converted to the encoder's pixel
// format on the workers, each with a converter of its own from a pool, into
// pictures from a pool; the ordered step only encodes.
#include "video_sink.h"

#include "av_encode.h"
#include "mp4_faststart.h"
#include "opus_audio.h"
#include "ofFdIo.h"
#include "paths.h"
#include "video_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>
#include <sys/stat.h>

namespace {
int writeFd(void* opaque, uint8_t* buf, int size) {
    int error = 0;
    if (size < 0) return AVERROR(EINVAL);
    return ofWriteFully(*static_cast<int*>(opaque), buf, static_cast<size_t>(size), error) ? size : AVERROR(error);
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t r = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

AVRational av(Rational r) { return AVRational{r.num, r.den}; }

// The matrices libswscale converts with; any other the clip names gives way to the
// one players guess for its size.
bool swscaleMatrix(int m) { return m == 1 || m == 4 || m == 5 || m == 6 || m == 7 || m == 9 || m == 10; }

VideoColour outputColour(const ClipInfo& clip) {
    VideoColour c = clip.colour;
    const VideoColour guess = assumedVideoColour(clip.width, clip.height);
    if (!swscaleMatrix(c.matrix)) c.matrix = guess.matrix;
    if (c.primaries == AVCOL_PRI_UNSPECIFIED) c.primaries = guess.primaries;
    if (c.transfer == AVCOL_TRC_UNSPECIFIED) c.transfer = guess.transfer;
    if (c.range != AVCOL_RANGE_JPEG) c.range = AVCOL_RANGE_MPEG;
    return c;
}
}  // namespace

// One worker's conversion: a swscale context of its own (a context is not shared
// between threads) and its copy of a frame's last rows.
struct VideoSink::Converter {
    SwsContext* sws = nullptr;
    std::vector<unsigned char> tailRows;  // the frame's last rows, with room to read past them
    ~Converter() { sws_freeContext(sws); }
};

struct VideoSink::State {
    VideoFile* file = nullptr;
    int fd = -1;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    Rational audioTimeBase;
    AVPacket* packet = nullptr;
    AVPixelFormat pix = AV_PIX_FMT_NONE;
    int matrix = SWS_CS_DEFAULT;  // the YUV matrix frames are converted with
    // Idle converters and pictures, shared by the workers (under `pool`).
    std::mutex pool;
    std::vector<std::unique_ptr<Converter>> converters;
    std::vector<AVFrame*> pictures;
    VideoFormat kind = VideoFormat::None;
    int width = 0, height = 0;      // the frames'
    Rational inTimeBase;
    int64_t lastPts = AV_NOPTS_VALUE;  // in the encoder's time base
    std::map<int64_t, int64_t> durations;  // encoder pts -> duration, while queued
    bool headerWritten = false;
    std::unique_ptr<OpusAudio> opus;  // WebM with sound it cannot take as it is

    ~State() {
        opus.reset();  // before the format context its stream lives in
        for (AVFrame*& f : pictures) av_frame_free(&f);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            if (format->pb) {
                av_freep(&format->pb->buffer);
                avio_context_free(&format->pb);
            }
            avformat_free_context(format);
        }
    }
    bool drain(std::string& reason);
    bool fill(Converter& c, AVFrame* picture, const unsigned char* rgb, const unsigned char* alpha,
              std::string& reason) const;
    // A picture of the encoder's size and format: an idle one, or a new one; null
    // when memory runs out.
    AVFrame* takePicture();
    // An idle converter, or a new one; null when swscale cannot convert.
    std::unique_ptr<Converter> takeConverter();
};

// A converted frame on its way to add(); its picture goes back to the pool after.
struct VideoSink::Converted : EncodedFrame {
    State* owner = nullptr;
    AVFrame* picture = nullptr;
    FrameTiming timing;
    ~Converted() override {
        if (!picture) return;
        std::lock_guard<std::mutex> lock(owner->pool);
        owner->pictures.push_back(picture);
    }
};

VideoSink::VideoSink(std::string path, bool force, SinkSettings settings, std::unique_ptr<VideoFile> file)
    : path_(std::move(path)), force_(force), settings_(std::move(settings)), file_(std::move(file)) {}
VideoSink::~VideoSink() = default;

std::string VideoSink::sizeProblem(int w, int h) const {
    // VP9 and x264 take at most 16384 a side; FFV1 in Matroska more than any picture the tool reads.
    const int limit = settings_.format == VideoFormat::Mkv ? 65535 : 16384;
    if (w <= limit && h <= limit) return "";
    return failure(path_, extensionOf(path_) + " clips are at most " + std::to_string(limit) +
                              " pixels a side; this one is " + std::to_string(w) + " x " + std::to_string(h));
}

bool VideoSink::open(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) {
    std::string why;
    if (openFile(clip, audio, note, why)) {
        if (!note.empty()) note = failure(path_, "note: " + note);
        return true;
    }
    reason = failure(path_, why);
    return false;
}

std::unique_ptr<EncodedFrame> VideoSink::encode(const RgbFrameView& frame, std::string& reason) {
    State& s = *s_;
    auto converted = std::make_unique<Converted>();
    converted->owner = &s;
    converted->timing = frame.timing;
    converted->picture = s.takePicture();
    std::unique_ptr<Converter> converter = s.takeConverter();
    std::string why = converted->picture ? "cannot convert frames to yuv420p" : "out of memory";
    const bool made =
        converted->picture && converter && s.fill(*converter, converted->picture, frame.rgb, frame.alpha, why);
    if (converter) {
        std::lock_guard<std::mutex> lock(s.pool);
        s.converters.push_back(std::move(converter));
    }
    if (made) return converted;
    reason = failure(path_, why);
    return nullptr;
}

bool VideoSink::add(std::unique_ptr<EncodedFrame> frame, std::string& reason) {
    auto* converted = dynamic_cast<Converted*>(frame.get());
    std::string why = "not open";
    if (converted && s_ && writeFrame(converted->picture, converted->timing, why)) return true;
    reason = failure(path_, why);
    return false;
}

bool VideoSink::addAudio(const AudioPacket& packet, std::string& reason) {
    std::string why;
    if (writeAudio(packet, why)) return true;
    reason = failure(path_, why);
    return false;
}

bool VideoSink::commit(std::string& reason) {
    std::string why;
    if (s_ && finish(why)) return true;
    reason = failure(path_, s_ ? why : "not open");
    discard();
    return false;
}

void VideoSink::discard() { file_->discard(); }

bool VideoSink::openFile(const ClipInfo& clip, const AudioTrack& audio, std::string& note, std::string& reason) {
    const std::string& path = path_;
    const bool force = force_;
    const SinkSettings& settings = settings_;
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.file = file_.get();
    s.kind = settings.format;
    s.width = clip.width;
    s.height = clip.height;
    s.inTimeBase = clip.timeBase;
    av_log_set_level(AV_LOG_QUIET);

    const char* muxer = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    const char* encoderName = nullptr;
    AVPixelFormat pix = AV_PIX_FMT_YUV420P;
    switch (s.kind) {
        case VideoFormat::Mp4: muxer = "mp4"; encoderName = "libx264"; break;
        case VideoFormat::Mov: muxer = "mov"; encoderName = "libx264"; break;
        case VideoFormat::Mkv:  // with the clip's alpha when it has one
            muxer = "matroska";
            codecId = AV_CODEC_ID_FFV1;
            pix = clip.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
            break;
        case VideoFormat::Webm: muxer = "webm"; encoderName = "libvpx-vp9"; break;
        case VideoFormat::Gif:
        case VideoFormat::None: reason = "not a video format"; return false;
    }
    const AVCodec* encoder = encoderName ? avcodec_find_encoder_by_name(encoderName) : avcodec_find_encoder(codecId);
    if (!encoder) {
        reason = std::string("this FFmpeg has no ") + (encoderName ? encoderName : avcodec_get_name(codecId)) +
                 " encoder";
        return false;
    }
    if (avformat_alloc_output_context2(&s.format, nullptr, muxer, nullptr) < 0 || !s.format) {
        reason = "cannot start a " + std::string(muxer) + " file";
        return false;
    }

    // Encoder.
    s.codec = avcodec_alloc_context3(encoder);
    s.packet = av_packet_alloc();
    s.pix = pix;
    if (!s.codec || !s.packet) {
        reason = "out of memory";
        return false;
    }
    const bool h264 = s.kind == VideoFormat::Mp4 || s.kind == VideoFormat::Mov;
    s.codec->width = h264 ? (clip.width + 1) & ~1 : clip.width;
    s.codec->height = h264 ? (clip.height + 1) & ~1 : clip.height;
    s.codec->pix_fmt = pix;
    s.codec->time_base = av(clip.timeBase);
    if (clip.frameRate.num > 0) s.codec->framerate = av(clip.frameRate);
    s.codec->sample_aspect_ratio = AVRational{1, 1};
    s.codec->thread_count = 0;
    // Every output is tagged whole: the clip's primaries and transfer, and the matrix
    // and range its frames are converted to YUV with (FFV1 keeps RGB, full range).
    const VideoColour colour = outputColour(clip);
    s.matrix = colour.matrix;
    s.codec->color_primaries = static_cast<AVColorPrimaries>(colour.primaries);
    s.codec->color_trc = static_cast<AVColorTransferCharacteristic>(colour.transfer);
    s.codec->colorspace = pix == AV_PIX_FMT_YUV420P ? static_cast<AVColorSpace>(colour.matrix) : AVCOL_SPC_RGB;
    s.codec->color_range = pix == AV_PIX_FMT_YUV420P && colour.range != AVCOL_RANGE_JPEG ? AVCOL_RANGE_MPEG
                                                                                         : AVCOL_RANGE_JPEG;
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (h264) {
        av_dict_set(&opts, "preset", settings.preset.c_str(), 0);
        av_dict_set_int(&opts, "crf", settings.crf >= 0 ? settings.crf : 23, 0);
    } else if (s.kind == VideoFormat::Webm) {
        av_dict_set_int(&opts, "crf", settings.crf >= 0 ? settings.crf : 31, 0);
        av_dict_set(&opts, "b", "0", 0);
        av_dict_set(&opts, "row-mt", "1", 0);
        av_dict_set(&opts, "deadline", "good", 0);
        av_dict_set(&opts, "cpu-used", "4", 0);
    } else if (s.kind == VideoFormat::Mkv) {
        // FFV1's sliced level 3 loses the rows of frames under 3 pixels on a side
        // (FFmpeg 5.1 reads them back black); small frames need no slices: level 1.
        const bool small = clip.width < 16 || clip.height < 16;
        av_dict_set(&opts, "level", small ? "1" : "3", 0);
        if (!small) av_dict_set(&opts, "slicecrc", "1", 0);
    }
    int err = avcodec_open2(s.codec, encoder, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        reason = "cannot start the encoder: " + avError(err);
        return false;
    }
    s.video = avformat_new_stream(s.format, nullptr);
    if (!s.video || avcodec_parameters_from_context(s.video->codecpar, s.codec) < 0) {
        reason = "out of memory";
        return false;
    }
    s.video->time_base = s.codec->time_base;
    if (clip.frameRate.num > 0) s.video->avg_frame_rate = av(clip.frameRate);

    // Audio, copied as it is; for WebM, samples the decoder child made are encoded as Opus.
    if (audio.params) {
        const AVCodecID aid = audio.params->codec_id;
        if (s.kind == VideoFormat::Webm && aid == AV_CODEC_ID_PCM_F32LE) {
            s.opus = std::make_unique<OpusAudio>();
            std::string layout;
            if (!s.opus->open(s.format, audio, layout, reason)) return false;
            note = "audio encoded as Opus (" + layout + "): webm files do not take the clip's own sound codec";
        } else if (avformat_query_codec(s.format->oformat, aid, FF_COMPLIANCE_NORMAL) != 1) {
            note = "audio (" + audio.codecName + ") dropped: " + muxer + " files do not take it; use .mkv to keep it";
        } else {
            s.audio = avformat_new_stream(s.format, nullptr);
            if (!s.audio || avcodec_parameters_copy(s.audio->codecpar, audio.params.get()) < 0) {
                reason = "out of memory";
                return false;
            }
            s.audio->codecpar->codec_tag = 0;
            s.audio->time_base = av(audio.timeBase);
            s.audioTimeBase = audio.timeBase;
        }
    }

    // Output through our own descriptor.
    if (!s.file->open(path, force, reason)) return false;
    s.fd = s.file->fd();
    const int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    s.format->pb = buffer ? avio_alloc_context(buffer, kBuffer, 1, &s.fd, nullptr, writeFd, seekFd) : nullptr;
    if (!s.format->pb) {
        av_free(buffer);
        reason = "out of memory";
        return false;
    }
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* muxOpts = nullptr;
    err = avformat_write_header(s.format, &muxOpts);
    av_dict_free(&muxOpts);
    if (err < 0) {
        reason = "cannot write the file header: " + avError(err);
        return false;
    }
    s.headerWritten = true;
    // One converter now, so a conversion swscale cannot set up fails before any frame.
    std::unique_ptr<Converter> first = s.takeConverter();
    if (!first) {
        reason = "cannot convert frames to yuv420p";
        return false;
    }
    s.converters.push_back(std::move(first));
    return true;
}

AVFrame* VideoSink::State::takePicture() {
    {
        std::lock_guard<std::mutex> lock(pool);
        if (!pictures.empty()) {
            AVFrame* f = pictures.back();
            pictures.pop_back();
            return f;
        }
    }
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = pix;
    f->width = codec->width;
    f->height = codec->height;
    if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
    return f;
}

std::unique_ptr<VideoSink::Converter> VideoSink::State::takeConverter() {
    {
        std::lock_guard<std::mutex> lock(pool);
        if (!converters.empty()) {
            std::unique_ptr<Converter> c = std::move(converters.back());
            converters.pop_back();
            return c;
        }
    }
    auto c = std::make_unique<Converter>();
    if (pix == AV_PIX_FMT_YUV420P) {
        c->sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, pix, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
        if (!c->sws) return nullptr;
        // Full-range RGB in, the clip's matrix and range out.
        sws_setColorspaceDetails(c->sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(matrix),
                                 codec->color_range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
    }
    return c;
}

namespace {
constexpr size_t kReadSlack = 64;  // more than swscale's widest read past a row
}  // namespace

bool VideoSink::State::fill(Converter& c, AVFrame* frame, const unsigned char* rgb, const unsigned char* alpha,
                            std::string& reason) const {
    if (av_frame_make_writable(frame) < 0) {
        reason = "out of memory";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (kind == VideoFormat::Mkv) {
        for (int y = 0; y < height; ++y) {
            const unsigned char* s = rgb + y * rowBytes;
            const unsigned char* a = alpha ? alpha + static_cast<size_t>(y) * width : nullptr;
            uint8_t* d = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            for (int x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = a ? a[x] : (frame->format == AV_PIX_FMT_BGRA ? 255 : 0);
            }
        }
    } else {
        // swscale's vector loops read up to 32 bytes past the end of a row, which for
        // the last row is past the frame: the last rows go in, as a second slice, from
        // a copy with room after it. The first slice ends on an even row (4:2:0 chroma).
        const int split = std::max(0, (height - 2) & ~1);
        const int stride[4] = {static_cast<int>(rowBytes), 0, 0, 0};
        if (split > 0) {
            const uint8_t* src[4] = {rgb, nullptr, nullptr, nullptr};
            sws_scale(c.sws, src, stride, 0, split, frame->data, frame->linesize);
        }
        const size_t tailBytes = rowBytes * static_cast<size_t>(height - split);
        c.tailRows.resize(tailBytes + kReadSlack);
        std::memcpy(c.tailRows.data(), rgb + rowBytes * static_cast<size_t>(split), tailBytes);
        const uint8_t* tail[4] = {c.tailRows.data(), nullptr, nullptr, nullptr};
        sws_scale(c.sws, tail, stride, split, height - split, frame->data, frame->linesize);
        // Odd sizes: repeat the last luma column and row into the even padding.
        uint8_t* luma = frame->data[0];
        const int ls = frame->linesize[0];
        if (codec->width > width)
            for (int y = 0; y < height; ++y) luma[y * ls + width] = luma[y * ls + width - 1];
        if (codec->height > height) std::memcpy(luma + height * ls, luma + (height - 1) * ls, codec->width);
    }
    return true;
}

bool VideoSink::writeFrame(AVFrame* frame, const FrameTiming& timing, std::string& reason) {
    State& s = *s_;
    int64_t pts = timing.pts, duration = timing.duration;
    if (s.lastPts != AV_NOPTS_VALUE && pts <= s.lastPts) pts = s.lastPts + 1;
    s.lastPts = pts;
    frame->pts = pts;
    frame->pkt_duration = duration;
    s.durations[pts] = duration;
    const int err = avcodec_send_frame(s.codec, frame);
    if (err < 0) {
        reason = "encoder refused a frame: " + avError(err);
        return false;
    }
    return s.drain(reason);
}

bool VideoSink::State::drain(std::string& reason) {
    // Each packet gets the duration of the frame it came from.
    const auto withDuration = [this](AVPacket* p) {
        auto it = durations.find(p->pts);
        if (it != durations.end()) {
            p->duration = it->second;
            durations.erase(it);
        }
    };
    return drainEncoder(codec, packet, format, video, withDuration, "encoder failed", "cannot write", reason);
}

bool VideoSink::writeAudio(const AudioPacket& in, std::string& reason) {
    State& s = *s_;
    if (s.opus) return s.opus->write(in, reason);
    if (!s.audio) return true;
    AVPacket* p = av_packet_alloc();
    if (!p || av_new_packet(p, static_cast<int>(in.data.size())) < 0) {
        av_packet_free(&p);
        reason = "out of memory";
        return false;
    }
    std::memcpy(p->data, in.data.data(), in.data.size());
    p->pts = in.pts;
    p->dts = in.dts;
    p->duration = in.duration;
    p->flags = in.flags;
    p->stream_index = s.audio->index;
    av_packet_rescale_ts(p, av(s.audioTimeBase), s.audio->time_base);
    const int err = av_interleaved_write_frame(s.format, p);
    av_packet_free(&p);
    if (err < 0) {
        reason = "cannot write audio: " + avError(err);
        return false;
    }
    return true;
}

bool VideoSink::finish(std::string& reason) {
    State& s = *s_;
    int err = avcodec_send_frame(s.codec, nullptr);
    if (err < 0 && err != AVERROR_EOF) {
        reason = "encoder failed: " + avError(err);
        return false;
    }
    if (!s.drain(reason)) return false;
    if (s.opus && !s.opus->finish(reason)) return false;
    err = av_write_trailer(s.format);
    if (err < 0) {
        reason = "cannot finish the file: " + avError(err);
        return false;
    }
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) {
        reason = "cannot write: " + avError(s.format->pb->error);
        return false;
    }
    // The index in front, so players can start before the whole file is there.
    if ((s.kind == VideoFormat::Mp4 || s.kind == VideoFormat::Mov) && !moveIndexToFront(s.fd, reason)) return false;
    return s.file->commit(reason);
}
