// still_source: a still picture as a frame source: the same RGB frame `frames` times
// at `fps`, frame i at pts i in the time base 1/fps, no audio. A picture run is one
// frame; a sweep one frame per value; --duration a clip of the picture.
#pragma once
#include "frame_source.h"
#include "picture_load.h"

#include <memory>

std::unique_ptr<FrameSource> makeStillSource(const RgbPicture& picture, int64_t frames, Rational fps);
