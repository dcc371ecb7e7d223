// libav_video_module: the video module's one object (video_module.h): video sinks,
// what a container takes, and a clip's sound parameters rebuilt as libavcodec's.
#include "video_module.h"

#include "video_sink.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>

namespace {
// Puts the libav-dependent work behind the VideoModule interface: making video sinks, asking
// whether a container can hold a clip's sound, and turning plain wire fields back into codec
// parameters. The object has no state of its own, so one static instance serves every caller, and
// skewbitVideoModule() hands it out only when the caller's version equals kVideoModuleVersion,
// otherwise null.
class LibavVideoModule final : public VideoModule {
public:
    std::unique_ptr<FrameSink> videoSink(std::string path, bool force, SinkSettings settings,
                                         std::unique_ptr<VideoFile> file) const override {
        return std::make_unique<VideoSink>(std::move(path), force, std::move(settings), std::move(file));
    }

    bool formatTakesAudio(VideoFormat f, const AudioTrack& audio) const override {
        if (!audio.params || f == VideoFormat::Gif || f == VideoFormat::None) return false;
        const char* muxer = f == VideoFormat::Mp4 ? "mp4" : f == VideoFormat::Mov ? "mov" : f == VideoFormat::Mkv ? "matroska" : "webm";
        const AVOutputFormat* out = av_guess_format(muxer, nullptr, nullptr);
        // The query can also return a negative value when the muxer cannot tell; comparing with 1
        // counts that as a no.
        return out && avformat_query_codec(out, audio.params->codec_id, FF_COMPLIANCE_NORMAL) == 1;
    }

    bool audioTrack(const wire::WireAudioParams& a, const unsigned char* extradata, Rational timeBase,
                    AudioTrack& out) const override {
        // The deleter is attached at once, so the early false returns below leave nothing to free
        // by hand: out.params owns the struct and its extradata.
        out.params.reset(avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
        AVCodecParameters* p = out.params.get();
        if (!p) return false;
        p->codec_type = static_cast<AVMediaType>(a.codecType);
        p->codec_id = static_cast<AVCodecID>(a.codecId);
        p->format = a.format;
        p->bits_per_coded_sample = a.bitsCoded;
        p->bits_per_raw_sample = a.bitsRaw;
        p->profile = a.profile;
        p->level = a.level;
        p->sample_rate = a.sampleRate;
        p->block_align = a.blockAlign;
        p->frame_size = a.frameSize;
        p->initial_padding = a.initialPadding;
        p->trailing_padding = a.trailingPadding;
        p->seek_preroll = a.seekPreroll;
        p->bit_rate = a.bitRate;
        // A mask describes only the native order; any other order becomes the default layout for
        // its channel count.
        if (a.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_from_mask(&p->ch_layout, a.mask);
        else av_channel_layout_default(&p->ch_layout, a.channels);
        if (a.extradataSize) {
            // libavcodec may read past the end of extradata, so zeroed padding follows it and is
            // left out of extradata_size. It must come from libav's allocator because
            // avcodec_parameters_free() releases it.
            p->extradata = static_cast<uint8_t*>(av_mallocz(a.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!p->extradata) return false;
            p->extradata_size = static_cast<int>(a.extradataSize);
            std::memcpy(p->extradata, extradata, a.extradataSize);
        }
        out.timeBase = timeBase;
        out.codecName = avcodec_get_name(p->codec_id);
        return true;
    }
};
}  // namespace

const VideoModule* skewbitVideoModule(int version) {
    static const LibavVideoModule module;
    return version == kVideoModuleVersion ? &module : nullptr;
}
