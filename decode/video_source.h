// video_source: a clip or animated picture (MP4, MOV, MKV, WebM, AVI, GIF, APNG, ...)
// demuxed and decoded with libavformat/libavcodec and converted to packed RGB with
// libswscale. Sizes are checked from the container's header before anything is
// decoded; only common video containers are opened, and only through one file
// descriptor: no other file or URL is opened on the clip's behalf.
#pragma once
#include "frame_source.h"

#include <functional>
#include <memory>
#include <string>

struct VideoSourceOptions {
    int threads = 0;  // decoding threads; 0: as many as libav likes
    // Frames as coded: the display matrix (a phone's rotation) is not applied. By
    // default it is, and ClipInfo gives the turned size.
    bool storedOrientation = false;
    // Called once the descriptor is checked and before the clip's first byte is read;
    // false (with a reason) refuses the clip. After it the source makes no system
    // call but reading and seeking the descriptor, and memory.
    std::function<bool(std::string& reason)> beforeParsing;
    // Audio decoded here to interleaved 32-bit float (AV_CODEC_ID_PCM_F32LE), for an
    // output that cannot take the clip's own codec and encodes it anew.
    bool pcmAudio = false;
    // The rate the frames will be shown at ({0, 1}: every frame kept): a frame no
    // slot of that rate shows (frame_slots.h) is decoded but never converted to RGB.
    Rational keepRate{0, 1};
    // Frames of a clip coded with alpha (animated GIF and PNG) carry it (ClipInfo::alpha).
    bool alpha = false;
};

// Decodes the clip readable from `fd` (taken over) in this process, `nameHint`
// its file name; on failure returns null with a one-line `reason`. Only the
// decoder program's clip mode calls it.
std::unique_ptr<FrameSource> openVideoSourceFd(int fd, const std::string& nameHint, std::string& reason,
                                               const VideoSourceOptions& options = {});
