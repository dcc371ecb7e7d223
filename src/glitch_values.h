// glitch_values: the one table of the three glitch values (name, unit, range, start
// value, key step, meaning, span of a 0..1 control). The key table's start values,
// skewbit-render's options and the frei0r filter's parameters and editor description
// are all made from it, so a range or a default is changed here and nowhere else.
#pragma once
#include <climits>
#include <cstdint>

enum class GlitchValueId { Offset = 0, Interval = 1, Paint = 2 };

struct GlitchValue {
    GlitchValueId id;
    const char* name;     // option and parameter name: "offset", "interval", "paint"
    const char* unit;     // "pixels" or "bytes"
    int64_t min;          // smallest value the pass accepts as a start value
    int64_t max;          // largest
    int start;            // the window's start value
    int step;             // what one key press changes
    const char* meaning;  // one line for help texts and editor descriptions
    // What a 0..1 control spans, for hosts whose controls are 0..1 (the frei0r
    // filter's parameters): 0 gives dialLow, 1 gives dialHigh, linear between.
    int dialLow;
    int dialHigh;
};

inline constexpr GlitchValue kGlitchValues[3] = {
    {GlitchValueId::Offset, "offset", "pixels", INT_MIN, INT_MAX, 100, 10,
     "green is sampled this many pixels ahead, blue twice as far", 0, 4000},
    {GlitchValueId::Interval, "interval", "pixels", 1, INT_MAX, 8, 1,
     "every interval-th pixel is painted pure green", 0, 2000},
    {GlitchValueId::Paint, "paint", "bytes", INT_MIN, INT_MAX, 200000, 3000,
     "length of the blanked band at the top of the picture", 0, 10000000},
};

constexpr const GlitchValue& glitchValue(GlitchValueId id) { return kGlitchValues[static_cast<int>(id)]; }
