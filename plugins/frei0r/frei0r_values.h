// frei0r_values: how the frei0r filter's doubles become the three glitch values and
// back, from the one values table. A number has one meaning wherever it comes from:
// x stands for x * hostScale, rounded (offset's scale is 4000, so 0.025 is 100 pixels
// and -0.0125 is -50). The mapping never decreases, so a host's keyframe ramp between
// any two numbers moves the value monotonically; 0..1 (GStreamer's and editors'
// sliders) is 0..hostScale, and every value reads back as the number that gives it.
#pragma once
#include "glitch_values.h"

#include <string>

// The value `x` sets, within the table's range; NaN leaves `current` as it is.
int valueFromParam(const GlitchValue& value, double x, int current);

// What f0r_get_param_value reports for `v`: v / hostScale.
double paramFromValue(const GlitchValue& value, int v);

// The parameter's explanation for hosts' help: meaning, unit and the scale.
std::string paramExplanation(const GlitchValue& value);
