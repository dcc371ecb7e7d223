// segment_history: what one segment of a stream needs from the frames before it, so
// that frames S..E rendered on their own equal the same frames of the whole run. In
// the pure core beside the Glitcher; no libraries, no globals.
//
// The one state a stream carries is the blue of blanked pixels: pixel p blanked at
// frame S shows the blue it got in the last frame before S in which it was glitched
// (0 if it was a marker there), or the buffer's first content (zero) if it never was.
// Every other byte of frame S is the pass's own. So the state at S is rebuilt from a
// few earlier frames, each glitched for a range of pixels only, and S onwards are
// rendered as usual (Glitcher::resume). The stream's values at every frame (offset,
// interval, paint) must be known before the run; the picture size is one for the stream.
#pragma once
#include "controls.h"

#include <cstdint>
#include <vector>

// The pixels a pass with `paint` blanks over `pixels` pixels: 0 .. bandEnd-1.
int64_t bandEnd(int paint, int64_t pixels);

// One earlier frame the state at S depends on: its blue for pixels from..to-1.
struct HistoryFrame {
    int64_t frame = 0;
    int64_t from = 0;
    int64_t to = 0;
    // False when every pixel of the range is a marker in that frame: its blue is 0
    // whatever the picture, so the frame need not be decoded.
    bool needsPicture = true;
};

// The history of segment start S. `frames` run in ascending frame order; their
// ranges are disjoint, ascend with the frames and together with 0..untouched-1 tile
// the band of frame S exactly. Pixels 0..untouched-1 were never glitched before S
// and keep the buffer's first content.
struct SegmentHistory {
    int64_t first = 0;
    int64_t untouched = 0;
    std::vector<HistoryFrame> frames;
    // How many of `frames` need their picture decoded.
    int64_t picturesNeeded() const;
};

// The history that frame `first` of a stream whose frame f is glitched with
// `perFrame[f]`, over pictures of `pixels` pixels, depends on. Frame 0 (or a `first`
// past the end) depends on nothing. O(first) time.
SegmentHistory planSegmentHistory(const std::vector<GlitchParams>& perFrame, int64_t pixels, int64_t first);

// Writes into `state` (the output buffer, w*h*3 bytes) the blue that a pass with
// `params` over `rgb` (the picture of that frame, w*h*3 bytes) gives pixels
// from..to-1, byte for byte as glitchPass would; pixels that pass blanks are left.
void replayBlue(const unsigned char* rgb, int w, int h, const GlitchParams& params, int64_t from, int64_t to,
                unsigned char* state);

// A stretch of the stream to decode for the history: frames from..to, both included,
// starting at a keyframe (`from`).
struct DecodeRun {
    int64_t from = 0;
    int64_t to = 0;
};

// The decoding that gives every history frame that needs its picture: each one from
// the nearest keyframe at or before it (`keyframes`: ascending frame numbers; frame 0
// counts as one whether listed or not), one run per group of pictures, and two runs
// joined where the frames between them cost no more to decode than a seek
// (`seekFrames`: what a seek costs, counted in frames decoded; the decoder's frame
// delay after a flush). No frame is decoded twice.
std::vector<DecodeRun> planHistoryDecode(const SegmentHistory& history, const std::vector<int64_t>& keyframes,
                                         int64_t seekFrames);

// Frames decoded by `runs`: the extra decoding a segment does before its first frame.
int64_t decodedFrames(const std::vector<DecodeRun>& runs);

// A seek's cost in frames when the caller knows no better: about the frame delay of a
// threaded libavcodec decoder after a flush (one frame per thread, plus reordering).
constexpr int64_t kDefaultSeekFrames = 16;

// Frames first..end-1: segment `k` (1..n) of `n` nearly equal parts of `frames`
// frames, in order, covering every frame once; the first frames % n parts are one
// frame longer. Empty when frames < n leaves segment k nothing, or k is not in 1..n.
struct FrameRange {
    int64_t first = 0;
    int64_t end = 0;
    int64_t size() const { return end - first; }
};
FrameRange segmentRange(int64_t frames, int64_t k, int64_t n);
