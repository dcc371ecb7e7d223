// frei0r_values: the dial is linear, dialLow + x * (dialHigh - dialLow), rounded half
// away from zero; numbers outside 0..1 are rounded the same way. Both saturate at the
// table's range (interval's dial 0 reads as 1, its smallest value).
#include "frei0r_values.h"

#include <cmath>
#include <cstdio>

namespace {
// A value outside its dial span must read back outside 0..1, or it would be taken
// for a dial position.
constexpr bool dialSpansZeroToOne() {
    for (const GlitchValue& v : kGlitchValues)
        if (v.dialLow > 0 || v.dialHigh < 1 || v.dialLow >= v.dialHigh) return false;
    return true;
}
static_assert(dialSpansZeroToOne(), "every dial span must hold 0 and 1");

double span(const GlitchValue& v) { return double(v.dialHigh) - double(v.dialLow); }

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}
}  // namespace

int valueFromParam(const GlitchValue& value, double x, int current) {
    if (std::isnan(x)) return current;
    const double wanted = (x >= 0.0 && x <= 1.0) ? value.dialLow + x * span(value) : x;
    const double r = std::round(wanted);
    if (r <= double(value.min)) return static_cast<int>(value.min);
    if (r >= double(value.max)) return static_cast<int>(value.max);
    return static_cast<int>(r);
}

double paramFromValue(const GlitchValue& value, int v) {
    if (v >= value.dialLow && v <= value.dialHigh) return (double(v) - value.dialLow) / span(value);
    return v;
}

std::string paramExplanation(const GlitchValue& value) {
    return std::string(value.meaning) + ", in " + value.unit + "; 0..1 spans " + number(value.dialLow) + ".." +
           number(value.dialHigh) + " (" + number(paramFromValue(value, value.start)) + " = " + number(value.start) +
           ", the start value), any other number is the value itself";
}
