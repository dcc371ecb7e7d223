// glitch_values: the one table of the three glitch values (name, unit, range, start
// value, key step, meaning, and how hosts' numbers and editors' sliders stand for
// them). The key table's start values, skewbit-render's options, the frei0r filter's
// parameters and the editors' descriptions (Kdenlive, Shotcut) are all made from it,
// so a range or a default is changed here and nowhere else.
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
    // A frei0r host's number x stands for x * hostScale, everywhere (one meaning,
    // linear, so a host's keyframe ramp moves the value monotonically): 0..1, all
    // that GStreamer passes, is 0..hostScale.
    int hostScale;
    // An editor's slider, in the value's units (Kdenlive and Shotcut show these).
    int sliderLow;
    int sliderHigh;
};

inline constexpr GlitchValue kGlitchValues[3] = {
    {GlitchValueId::Offset, "offset", "pixels", INT_MIN, INT_MAX, 100, 10,
     "green is sampled this many pixels ahead, blue twice as far", 4000, -4000, 4000},
    {GlitchValueId::Interval, "interval", "pixels", 1, INT_MAX, 8, 1,
     "every interval-th pixel is painted pure green", 2000, 1, 2000},
    {GlitchValueId::Paint, "paint", "bytes", INT_MIN, INT_MAX, 200000, 3000,
     "length of the blanked band at the top of the picture", 10000000, 0, 10000000},
};

constexpr const GlitchValue& glitchValue(GlitchValueId id) { return kGlitchValues[static_cast<int>(id)]; }
