// frei0r_values: x * hostScale rounded half away from zero, saturating at the table's
// range (interval's 0 and below read as 1, its smallest value). Rounding and
// saturating never reverse an order, so the mapping is monotonic over all doubles.
#include "frei0r_values.h"

#include <cmath>
#include <cstdio>

namespace {
constexpr bool scalesArePositive() {
    for (const GlitchValue& v : kGlitchValues)
        if (v.hostScale <= 0) return false;
    return true;
}
static_assert(scalesArePositive(), "a host's larger number must never give a smaller value");

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}
}  // namespace

int valueFromParam(const GlitchValue& value, double x, int current) {
    if (std::isnan(x)) return current;
    const double r = std::round(x * value.hostScale);
    if (r <= double(value.min)) return static_cast<int>(value.min);
    if (r >= double(value.max)) return static_cast<int>(value.max);
    return static_cast<int>(r);
}

double paramFromValue(const GlitchValue& value, int v) { return double(v) / value.hostScale; }

std::string paramExplanation(const GlitchValue& value) {
    return std::string(value.meaning) + ", in " + value.unit + ": the number times " + number(value.hostScale) +
           " (" + number(paramFromValue(value, value.start)) + " = " + number(value.start) + ", the start value; " +
           number(paramFromValue(value, value.step)) + " = one key step)";
}
