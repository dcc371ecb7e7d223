// opus_audio: a clip's sound encoded anew as Opus, for WebM outputs whose container
// cannot take the clip's own codec (AAC from a phone, as ffmpeg does it). It takes
// the float samples the sealed decoder child made (AV_CODEC_ID_PCM_F32LE), resamples
// them to 48 kHz and feeds libopus in 20 ms frames. Every channel is kept, up to
// Opus' 8 (channel mapping family 1: mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1):
// a layout Opus does not name goes to the one of its channel count, more channels
// are folded to 7.1. A gap in the samples' times (a damaged packet left out) is
// filled with silence, so the sound after it keeps its place.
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

    // Adds the Opus stream to `format` (before its header is written) for `pcm`'s
    // samples; `layout` tells what it carries ("5.1", "its 4.0 as quad", ...).
    bool open(AVFormatContext* format, const AudioTrack& pcm, std::string& layout, std::string& reason);
    // Encodes one packet of samples and hands the Opus packets to the muxer.
    bool write(const AudioPacket& samples, std::string& reason);
    // The last samples, padded out where the encoder needs whole frames.
    bool finish(std::string& reason);

private:
    struct State;
    std::unique_ptr<State> s_;
};
