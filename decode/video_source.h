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
    // Called once the descriptor is checked and before the clip's first byte is read;
    // false (with a reason) refuses the clip. After it the source makes no system
    // call but reading and seeking the descriptor, and memory.
    std::function<bool(std::string& reason)> beforeParsing;
    // Audio decoded here to interleaved 32-bit float (AV_CODEC_ID_PCM_F32LE), for an
    // output that cannot take the clip's own codec and encodes it anew.
    bool pcmAudio = false;
};

// Decodes the clip on an open descriptor (taken over) in this process, `nameHint` its
// file name; on failure returns null with a one-line `reason`.
std::unique_ptr<FrameSource> openVideoSourceFd(int fd, const std::string& nameHint, std::string& reason,
                                               const VideoSourceOptions& options = {});

// Opens `path` for reading as a clip: a regular, non-empty file. Returns the
// descriptor (close-on-exec), or -1 with `reason`.
int openClipFile(const std::string& path, std::string& reason);
bool checkClipFile(int fd, std::string& reason, long long* size = nullptr);
