// frame_model: what the window must show, worked out independently of the program:
// the three parameters and their keys, the glitch rule replayed over the frame
// history (the blue of a blanked pixel keeps its last glitched value), and the
// frame composed from the two pictures, the background and the text box.
#pragma once
#include "harness.h"

#include <string>

namespace e2e {

constexpr unsigned char kBackground = 200;
constexpr int kPictureX = 50, kPictureY = 50;
constexpr int kCopyX = 500, kCopyY = 50;
// Cells of the instruction line: 51 glyphs of 8 x 14 with the pen at (5, 15).
constexpr int kTextX0 = 5, kTextX1 = 412, kTextY0 = 4, kTextY1 = 17;

struct Params {
    int offset = 100;
    int interval = 8;
    int paint = 200000;
    bool operator==(const Params& o) const {
        return offset == o.offset && interval == o.interval && paint == o.paint;
    }
};

// The keys: right/left offset +-10, up/down interval +-1 (not below 1), "a" paint
// -3000 while above 3000, "z" paint +3000 while below w*h*3 - 3000.
Params applyKeyModel(Params p, unsigned long keysym, int w, int h);

// The output buffer across frames: starts all zero, one pass per parameter set.
class GlitchModel {
public:
    explicit GlitchModel(const Frame& picture);
    void pass(const Params& p);
    const Frame& output() const { return out_; }

private:
    Frame src_;
    Frame out_;
};

// Background of the window's size, the picture at (50,50), the copy at (500,50)
// on top, both cut at the window's edge. An empty picture draws nothing.
Frame composeFrame(int winW, int winH, const Frame& picture, const Frame& copy);

// "" when `actual` shows `expected` outside the text box and, inside it, only
// black or background with black in the first and the last glyph cell. Else a
// short description of the first differences. With `textLine` false the text
// box must equal `expected` like the rest (no text drawn).
std::string frameMismatch(const Frame& actual, const Frame& expected, bool textLine = true);

// A box of the frame where `actual` may differ from `expected` by up to `tolerance`
// per channel (filtered drawing). Returns `actual` with those pixels replaced by
// the expected ones, so frameMismatch then judges the rest exactly.
struct ToleranceBox {
    int x = 0, y = 0, w = 0, h = 0;
    int tolerance = 0;
};
Frame acceptWithin(const Frame& actual, const Frame& expected, const ToleranceBox& box);

// Writes actual/expected PNGs into the working directory (the test's binary dir)
// as <label>-actual.png / <label>-expected.png and returns their paths.
std::string writeFailurePngs(const std::string& label, const Frame& actual, const Frame& expected);

}  // namespace e2e
