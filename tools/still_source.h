// still_source: a still picture as a clip: the same RGB frame `frames` times at
// `fps`, times counted in 1/fps. Used for --keys-at/--duration on a picture.
#pragma once
#include "frame_source.h"
#include "render_lib.h"

#include <memory>

std::unique_ptr<FrameSource> makeStillSource(const RgbPicture& picture, int64_t frames, Rational fps);
