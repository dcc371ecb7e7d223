// video_source: a clip or animated picture (MP4, MOV, MKV, WebM, AVI, GIF, APNG, ...)
// demuxed and decoded with libavformat/libavcodec and converted to packed RGB with
// libswscale. Sizes are checked from the container's header before anything is
// decoded; only common video containers and local files are opened.
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>

// Opens `path`; on failure returns null with a one-line `reason`.
std::unique_ptr<FrameSource> openVideoSource(const std::string& path, std::string& reason);
