// rgba_glitcher: one stream's glitch state for RGBA frames that belong to a host (the
// frei0r filter's frames): the values and the frame history, one blue byte a pixel,
// beside the host's output frame. Frame for frame it gives what a Glitcher gives for
// the same frames as RGB, with each pixel's alpha kept. One per stream, never shared.
#pragma once
#include "controls.h"

#include <vector>

class RgbaGlitcher {
public:
    explicit RgbaGlitcher(const GlitchParams& start = GlitchParams{}) : params_(start) {}

    // Starts the stream's history for w x h frames: every pixel's kept blue is 0.
    void begin(int w, int h);
    // Runs the pass over `rgba` into `out` (both w*h*4 bytes, not overlapping). The
    // first frame, or a frame of another size, starts a new history.
    void render(const unsigned char* rgba, unsigned char* out, int w, int h);

    GlitchParams& params() { return params_; }
    const GlitchParams& params() const { return params_; }

private:
    GlitchParams params_;
    int w_ = 0;
    int h_ = 0;
    bool started_ = false;
    std::vector<unsigned char> blue_;
};
