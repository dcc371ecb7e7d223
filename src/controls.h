// controls: the sketch's key table, shared by the window and the render tool.
// One press changes at most one parameter by one step, within its stop.
#pragma once

constexpr int kKeyLeft = 356;
constexpr int kKeyUp = 357;
constexpr int kKeyRight = 358;
constexpr int kKeyDown = 359;

constexpr int kStartOffset = 100;
constexpr int kStartInterval = 8;
constexpr int kStartPaint = 200000;

struct GlitchParams {
    int offset = kStartOffset;
    int interval = kStartInterval;
    int paint = kStartPaint;
};

// Applies one key press for a w x h picture. Returns true when a parameter changed.
bool applyKey(int key, int w, int h, GlitchParams& params);
