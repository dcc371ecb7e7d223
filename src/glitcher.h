// glitcher: one stream's glitch state, in the pure core beside the pass: the render
// tool's pipeline (source -> frames of packed RGB with times -> Glitcher -> sinks),
// the web page and the frei0r filter each drive one per stream. It owns the output
// buffer and so its frame history (the blue of blanked pixels), as the window's:
// zeroed once when the stream starts. One per stream, never shared (a still is a clip
// of one frame, a sweep many one-frame streams), so streams run side by side.
#pragma once
#include "controls.h"

#include <cstdint>
#include <vector>

// A time base as a fraction of a second (1/25 for 25 frames a second).
struct Rational {
    int num = 1;
    int den = 1;
};

// Where a frame sits in its stream: its number from 0 and, for clips, its
// presentation time and duration counted in `timeBase` (duration 0 when unknown).
struct FrameTiming {
    int64_t index = 0;
    int64_t pts = 0;
    int64_t duration = 0;
    Rational timeBase{1, 25};
    double seconds() const { return timeBase.den ? double(pts) * timeBase.num / timeBase.den : 0.0; }
};

// Frame `index` of a constant-rate stream counted in frames: pts `index`, duration 1,
// in the time base 1/fps.
inline FrameTiming constantRateTiming(int64_t index, Rational fps) {
    FrameTiming t;
    t.index = index;
    t.pts = index;
    t.duration = 1;
    t.timeBase = Rational{fps.den, fps.num};
    return t;
}

// A decoded frame as the pass reads it: w*h*3 bytes, rows from the top, packed.
// `alpha` (w*h bytes, or null when opaque) rides beside it: the pass never reads it.
struct RgbFrameView {
    const unsigned char* rgb = nullptr;
    int width = 0;
    int height = 0;
    FrameTiming timing;
    const unsigned char* alpha = nullptr;
};

class Glitcher {
public:
    explicit Glitcher(const GlitchParams& start = GlitchParams{}) : params_(start) {}

    // Starts the stream's history for w x h pictures: the output buffer becomes
    // w*h*3 zero bytes. render() calls it for the first frame; call it first when
    // keys must act before frame 0 (their stops depend on the size).
    void begin(int w, int h);
    // The same, with `storage` as the output buffer when it has room (a caller's
    // buffer laid out for the memory it lives in, or with room past the frame for
    // a sink that grows the frame in place); otherwise a buffer of its own.
    void begin(int w, int h, std::vector<unsigned char>&& storage);
    // Continues a stream from its history rebuilt elsewhere (a segment of a clip:
    // segment_history.h): `state`, w*h*3 bytes, becomes the output buffer as the
    // frame before left it, so the next render() is the stream's next frame. False,
    // and nothing started, when `state` is not of that size.
    bool resume(int w, int h, std::vector<unsigned char>&& state);
    // One key press, as the window's keyPressed: applies at most one step, within
    // the stops for the stream's picture size. Call between frames.
    bool press(int key);
    // Runs the pass over `frame` into the output buffer and returns it. The first
    // frame sizes the buffer and clears it to 0; a frame of another size starts a
    // new history (clips keep one size, so this happens only at a stream's start).
    const std::vector<unsigned char>& render(const unsigned char* rgb, int w, int h);
    // The window's history for one still picture: a frame with the current values,
    // then each key pressed and followed by a frame. Returns the last frame.
    const std::vector<unsigned char>& renderStill(const unsigned char* rgb, int w, int h,
                                                  const std::vector<int>& keys);

    GlitchParams& params() { return params_; }
    const GlitchParams& params() const { return params_; }
    const std::vector<unsigned char>& output() const { return out_; }
    // Hands the output buffer to the caller (a sink that keeps it), leaving the
    // history empty: the next render starts afresh.
    std::vector<unsigned char> takeOutput();

private:
    GlitchParams params_;
    int w_ = 0;
    int h_ = 0;
    bool started_ = false;
    std::vector<unsigned char> out_;
};
