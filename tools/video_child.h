// video_child: clips decoded in a child process. The child (the decoder program
// skewbit-decode in its clip mode, started through ofChildProcess) gets the clip as
// standard input and streams back the clip's facts, RGB frames with their times and
// audio packets (the frames through three shared slots, so the child decodes ahead
// while the tool glitches and encodes); a decoder that crashes or hangs on a hostile
// clip only ends the run with a reason. Memory stays bounded by the slots.
#pragma once
#include "frame_source.h"
#include "video_source.h"

#include <memory>
#include <string>

// Opens `path` and starts the child decoding it; null with `reason` on failure.
// `selfTest` non-empty (tests only) makes the child act out that fault once sealed.
// Of `options`, threads, storedOrientation, pcmAudio, alpha and keepRate reach the
// child (the others are its own).
std::unique_ptr<FrameSource> openIsolatedVideoSource(const std::string& path, std::string& reason,
                                                     const std::string& selfTest = {},
                                                     const VideoSourceOptions& options = {});
