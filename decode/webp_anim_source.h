// webp_anim_source: an animated WebP as a clip, through libwebp's demuxer
// (WebPAnimDecoder, threads off): every frame blended onto the canvas as the format
// says, in packed RGB (alpha dropped, as a clip's frames are), with its own duration
// in milliseconds. The clip mode's source for animated WebP (libav here reads no
// animation of it). The file is read whole, then checked as the picture loader
// checks it (the canvas against its frames).
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>

// Decodes the animated WebP readable from `fd` (its `size` bytes, from the start);
// `fd` stays the caller's. Null with a one-line `reason` when it is no animation
// libwebp reads.
std::unique_ptr<FrameSource> openWebpAnimation(int fd, long long size, std::string& reason);
