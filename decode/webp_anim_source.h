// webp_anim_source: an animated WebP as a clip, through libwebp's demuxer
// (WebPAnimDecoder, threads off): every frame blended onto the canvas as the format
// says, in packed RGB with its alpha plane beside it when asked and the animation
// has one, and its own duration in milliseconds. Its colours are sRGB, as an
// animated GIF's or PNG's. The clip mode's source for animated WebP (libav here reads no
// animation of it). The file is read whole, then checked as the picture loader
// checks it (the canvas against its frames).
#pragma once
#include "frame_source.h"

#include <memory>
#include <string>

// Decodes the animated WebP readable from `fd` (its `size` bytes, from the start);
// `fd` stays the caller's. `alpha`: ClipInfo::alpha when the animation has alpha.
// Null with a one-line `reason` when it is no animation libwebp reads.
std::unique_ptr<FrameSource> openWebpAnimation(int fd, long long size, bool alpha, std::string& reason);
