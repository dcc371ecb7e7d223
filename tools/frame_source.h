// frame_source: where frames come from (a picture file, standard input, a folder
// entry; clips later). next() hands out frames in stream order as packed RGB with
// their timing; a still picture is a stream of one frame.
#pragma once
#include "glitcher.h"

#include <string>

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame, valid until the next call. False at the end of the stream
    // (`reason` left empty) or on failure (`reason` is "WHAT: WHY").
    virtual bool next(RgbFrameView& frame, std::string& reason) = 0;
};
