// opus_audio: libswresample to 48 kHz float (and to Opus' channel layout), an
// AVAudioFifo cut into the encoder's frame size, libopus through libavcodec; frame
// times count samples from the first packet's time, gaps filled with silence, so
// the sound keeps its place against the video.
#include "opus_audio.h"

#include "av_encode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <vector>

namespace {
constexpr int kRate = 48000;
constexpr int kMaxChannels = 8;
constexpr int64_t kMaxGapSeconds = 10;  // a longer jump in time is the clip's, not a lost packet

// The layout Opus' mapping family 1 gives `channels` channels (1 to 8).
AVChannelLayout opusLayout(int channels) {
    static const uint64_t kMasks[kMaxChannels] = {
        AV_CH_LAYOUT_MONO, AV_CH_LAYOUT_STEREO,       AV_CH_LAYOUT_SURROUND, AV_CH_LAYOUT_QUAD,
        AV_CH_LAYOUT_5POINT0_BACK, AV_CH_LAYOUT_5POINT1_BACK, AV_CH_LAYOUT_6POINT1, AV_CH_LAYOUT_7POINT1};
    AVChannelLayout layout{};
    av_channel_layout_from_mask(&layout, kMasks[std::clamp(channels, 1, kMaxChannels) - 1]);
    return layout;
}

std::string describe(const AVChannelLayout& layout) {
    char name[128] = "";
    av_channel_layout_describe(&layout, name, sizeof name);
    return name;
}
}  // namespace

struct OpusAudio::State {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int inRate = 0;
    int inChannels = 0;
    int64_t nextPts = AV_NOPTS_VALUE;  // of the next frame to encode, at 48 kHz
    int64_t nextIn = AV_NOPTS_VALUE;   // where the next input sample is due, at the input's rate

    ~State() {
        avcodec_free_context(&codec);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Takes packets from the encoder to the muxer.
    bool drain(std::string& reason) {
        return drainEncoder(codec, packet, format, stream, {}, "Opus encoder failed", "cannot write audio", reason);
    }

    // Encodes whole frames from the FIFO; with `last`, what is left too.
    bool encode(bool last, std::string& reason) {
        const int size = codec->frame_size;
        while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(frame);
            frame->nb_samples = size;  // a short last frame is padded with silence
            frame->format = codec->sample_fmt;
            frame->sample_rate = kRate;
            if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
                reason = "out of memory";
                return false;
            }
            av_samples_set_silence(frame->data, 0, size, codec->ch_layout.nb_channels, codec->sample_fmt);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n) {
                reason = "out of memory";
                return false;
            }
            frame->pts = nextPts;
            nextPts += size;
            const int err = avcodec_send_frame(codec, frame);
            if (err < 0) {
                reason = "Opus encoder refused the samples: " + avError(err);
                return false;
            }
            if (!drain(reason)) return false;
        }
        return true;
    }

    // Resamples `count` input samples (null: the resampler's last ones) into the FIFO.
    bool resample(const uint8_t* in, int count, std::string& reason) {
        const int room = swr_get_out_samples(swr, count);
        if (room < 0) return true;
        uint8_t* out = nullptr;
        if (av_samples_alloc(&out, nullptr, codec->ch_layout.nb_channels, std::max(room, 1), AV_SAMPLE_FMT_FLT, 0) < 0) {
            reason = "out of memory";
            return false;
        }
        const uint8_t* src[1] = {in};
        const int made = swr_convert(swr, &out, room, in ? src : nullptr, count);
        const bool ok = made >= 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(&out), made) == made;
        av_freep(&out);
        if (!ok) reason = "cannot resample the audio";
        return ok;
    }
};

OpusAudio::OpusAudio() = default;
OpusAudio::~OpusAudio() = default;

bool OpusAudio::open(AVFormatContext* format, const AudioTrack& pcm, std::string& layout, std::string& reason) {
    s_ = std::make_unique<State>();
    State& s = *s_;
    s.format = format;
    const AVCodecParameters* in = pcm.params.get();
    s.inRate = in->sample_rate;
    s.inChannels = in->ch_layout.nb_channels;
    if (s.inChannels <= 0 || s.inRate <= 0) {
        reason = "the decoded audio has no channels or no rate";
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name("libopus");
    if (!encoder) {
        reason = "this FFmpeg has no libopus encoder";
        return false;
    }
    s.codec = avcodec_alloc_context3(encoder);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.frame || !s.packet) {
        reason = "out of memory";
        return false;
    }
    s.codec->ch_layout = opusLayout(s.inChannels);
    s.codec->sample_rate = kRate;
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLT;
    // Mono and stereo at generous rates; more channels at libopus' own choice
    // (320 kbit/s for 5.1, 416 for 7.1), as ffmpeg gives them.
    s.codec->bit_rate = s.inChannels == 1 ? 64000 : s.inChannels == 2 ? 128000 : 0;
    s.codec->time_base = AVRational{1, kRate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Surround through libopus' own channel mapping (family 1): the wrapper's default
    // path in FFmpeg 5.1 puts three of 6.1's channels in each other's places.
    AVDictionary* opts = nullptr;
    if (s.inChannels > 2) av_dict_set(&opts, "mapping_family", "1", 0);
    int err = avcodec_open2(s.codec, encoder, &opts);
    av_dict_free(&opts);
    if (err < 0) {
        reason = "cannot start the Opus encoder: " + avError(err);
        return false;
    }
    // Channels in no stated order go as they come, up to 8.
    AVChannelLayout inLayout{};
    if (in->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_copy(&inLayout, &in->ch_layout);
    else if (s.inChannels <= kMaxChannels) av_channel_layout_copy(&inLayout, &s.codec->ch_layout);
    else av_channel_layout_default(&inLayout, s.inChannels);
    const std::string inName = describe(inLayout), outName = describe(s.codec->ch_layout);
    if (s.inChannels > kMaxChannels)
        layout = "its " + std::to_string(s.inChannels) + " channels folded to " + outName + ", Opus' most";
    else if (inName != outName && s.inChannels > 2)
        layout = "its " + inName + " as " + outName + ", Opus' layout of " + std::to_string(s.inChannels) + " channels";
    else
        layout = outName;
    err = swr_alloc_set_opts2(&s.swr, &s.codec->ch_layout, AV_SAMPLE_FMT_FLT, kRate, &inLayout, AV_SAMPLE_FMT_FLT,
                              s.inRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (err < 0 || !s.swr || swr_init(s.swr) < 0) {
        reason = "cannot resample the audio to 48 kHz";
        return false;
    }
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, s.codec->ch_layout.nb_channels, s.codec->frame_size * 2);
    s.stream = avformat_new_stream(format, nullptr);
    if (!s.fifo || !s.stream || avcodec_parameters_from_context(s.stream->codecpar, s.codec) < 0) {
        reason = "out of memory";
        return false;
    }
    s.stream->time_base = s.codec->time_base;
    return true;
}

bool OpusAudio::write(const AudioPacket& samples, std::string& reason) {
    State& s = *s_;
    const size_t frameBytes = static_cast<size_t>(s.inChannels) * 4;
    if (samples.data.size() % frameBytes != 0) {
        reason = "the decoded audio came in broken";
        return false;
    }
    const int64_t count = static_cast<int64_t>(samples.data.size() / frameBytes);
    if (s.nextPts == AV_NOPTS_VALUE) {
        s.nextPts = av_rescale(samples.pts, kRate, s.inRate);
        s.nextIn = samples.pts;
    }
    // Samples missing before these (a packet left out): silence in their place.
    // (Times a sample or so off are rounding, not a gap.)
    int64_t gap = samples.pts - s.nextIn;
    if (gap > s.inRate / 1000 && gap <= kMaxGapSeconds * s.inRate) {
        const int64_t chunk = std::min<int64_t>(gap, 4096);
        const std::vector<uint8_t> silence(static_cast<size_t>(chunk) * frameBytes, 0);
        for (; gap > 0; gap -= chunk) {
            const int n = static_cast<int>(std::min(gap, chunk));
            if (!s.resample(silence.data(), n, reason) || !s.encode(false, reason)) return false;
        }
    }
    s.nextIn = samples.pts + count;
    return s.resample(samples.data.data(), static_cast<int>(count), reason) && s.encode(false, reason);
}

bool OpusAudio::finish(std::string& reason) {
    State& s = *s_;
    if (s.nextPts == AV_NOPTS_VALUE) s.nextPts = 0;
    if (!s.resample(nullptr, 0, reason) || !s.encode(true, reason)) return false;
    const int err = avcodec_send_frame(s.codec, nullptr);
    if (err < 0 && err != AVERROR_EOF) {
        reason = "Opus encoder failed: " + avError(err);
        return false;
    }
    return s.drain(reason);
}
