// controls: the sketch's key table, shared by the window and the render tool.
// One press changes at most one parameter by one step, within its stop.
#pragma once
#include "glitch_values.h"

constexpr int kKeyLeft = 356;
constexpr int kKeyUp = 357;
constexpr int kKeyRight = 358;
constexpr int kKeyDown = 359;

constexpr int kStartOffset = glitchValue(GlitchValueId::Offset).start;
constexpr int kStartInterval = glitchValue(GlitchValueId::Interval).start;
constexpr int kStartPaint = glitchValue(GlitchValueId::Paint).start;

struct GlitchParams {
    int offset = kStartOffset;
    int interval = kStartInterval;
    int paint = kStartPaint;
};

// Applies one key press for a w x h picture. Returns true when a parameter changed.
bool applyKey(int key, int w, int h, GlitchParams& params);
