// video_child: clips decoded in a child process. The child (skewbit-render itself,
// started with posix_spawn in its decoder mode) gets the clip as standard input and
// streams back the clip's facts, RGB frames with their times and audio packets (the
// frames through three shared slots, so the child decodes ahead while the parent
// glitches and encodes); a decoder that crashes or hangs on a hostile clip only
// ends the run with a reason. Memory stays bounded by the slots.
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>

// The decoder mode's argument, first on the child's command line.
extern const char* const kDecodeVideoChildFlag;
// After the child's name hint: decode the audio in the child, as float samples.
extern const char* const kPcmAudioFlag;

// The self-test argument after the decoder mode's (tests only).
extern const char* const kVideoChildSelfTestFlag;

// Opens `path` and starts the child decoding it; null with `reason` on failure.
// `selfTest` non-empty (tests only) makes the child act out that fault once sealed.
// `pcmAudio`: the child decodes the audio to float samples (kPcmAudioFlag).
std::unique_ptr<FrameSource> openIsolatedVideoSource(const std::string& path, std::string& reason,
                                                     const std::string& selfTest = {}, bool pcmAudio = false);

// The child's main: seals itself, decodes standard input (`nameHint`: the clip's
// file name) and writes the stream to standard output. Returns the exit status.
int runVideoDecoderChild(const std::string& nameHint, const std::string& selfTest = {}, bool pcmAudio = false);
