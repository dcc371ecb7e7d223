// sweep: the --sweep mini-language, "offset|interval|paint:FROM:TO:STEP": one frame
// per value, FROM first, TO included when the steps land on it. The names and the
// smallest values come from the table of glitch values (src/glitch_values.h).
#pragma once
#include "controls.h"

#include <cstdint>
#include <string>
#include <vector>

struct Sweep {
    GlitchValueId param = GlitchValueId::Offset;
    std::vector<int> values;
};

// Largest number of frames a sweep may have.
constexpr int64_t kMaxSweepFrames = 10000;

// Parses a sweep. STEP must be non-zero and move FROM towards TO; values stay within
// the value's range. On failure returns false with `reason` set.
bool parseSweep(const std::string& text, Sweep& out, std::string& reason);

// `base` with the swept value set to `value`.
GlitchParams withSweepValue(GlitchParams base, GlitchValueId param, int value);
