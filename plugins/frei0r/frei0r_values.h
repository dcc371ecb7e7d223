// frei0r_values: how the frei0r filter's doubles become the three glitch values and
// back, from the one values table. A number in 0..1 is a dial over the value's dial
// span (all GStreamer and an editor's slider can pass); any other number is the value
// itself, rounded (what ffmpeg and melt users type: offset=-50, paint=400000). A value
// reads back as its dial position where the dial reaches it, else as itself, so a
// host that reads a parameter and sets it again changes nothing.
#pragma once
#include "glitch_values.h"

#include <string>

// The value `x` sets, within the table's range; NaN leaves `current` as it is.
int valueFromParam(const GlitchValue& value, double x, int current);

// What f0r_get_param_value reports for `v`: in 0..1 when the dial reaches it.
double paramFromValue(const GlitchValue& value, int v);

// The parameter's explanation for hosts' help: meaning, unit and how numbers read.
std::string paramExplanation(const GlitchValue& value);
