// opus_audio: a clip's sound encoded anew as Opus, for WebM outputs whose container
// cannot take the clip's own codec (AAC from a phone, as ffmpeg does it). It takes
// the float samples the sealed decoder child made (AV_CODEC_ID_PCM_F32LE), resamples
// them to 48 kHz (stereo at most) and feeds libopus in 20 ms frames.
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>

struct AVFormatContext;

class OpusAudio {
public:
    OpusAudio();
    ~OpusAudio();
    OpusAudio(const OpusAudio&) = delete;
    OpusAudio& operator=(const OpusAudio&) = delete;

    // Adds the Opus stream to `format` (before its header is written) for `pcm`'s samples.
    bool open(AVFormatContext* format, const AudioTrack& pcm, std::string& reason);
    // Encodes one packet of samples and hands the Opus packets to the muxer.
    bool write(const AudioPacket& samples, std::string& reason);
    // The last samples, padded out where the encoder needs whole frames.
    bool finish(std::string& reason);

private:
    struct State;
    std::unique_ptr<State> s_;
};
