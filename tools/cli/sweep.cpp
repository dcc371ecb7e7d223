// sweep: parsed with the command line's one decimal reader.
#include "sweep.h"

#include "numbers.h"

#include <sstream>

// Turns a colon-separated text into the list of values to render, and puts one such value into a
// copy of the glitch parameters. The checks go from shape to name, numbers, direction, range and
// length; the list is filled only after the last one, so a refused sweep leaves it empty, though
// the parameter id may already be set.
bool parseSweep(const std::string& text, Sweep& out, std::string& reason) {
    out = Sweep{};
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    // getline gives no empty part after a final ':', so "offset:0:10:5:" would pass as four parts
    // without the back() test.
    if (text.empty() || text.back() == ':' || parts.size() != 4) {
        reason = "expected PARAM:FROM:TO:STEP, got '" + text + "'";
        return false;
    }
    const GlitchValue* value = nullptr;
    for (const GlitchValue& v : kGlitchValues)
        if (parts[0] == v.name) value = &v;
    if (!value) {
        reason = "unknown parameter '" + parts[0] + "' (offset, interval or paint)";
        return false;
    }
    out.param = value->id;
    int from = 0, to = 0, step = 0;
    if (!parseDecimalInt(parts[1], from) || !parseDecimalInt(parts[2], to) || !parseDecimalInt(parts[3], step)) {
        reason = "FROM, TO and STEP must be whole decimal numbers, got '" + text + "'";
        return false;
    }
    if (step == 0 || (to > from && step < 0) || (to < from && step > 0)) {
        reason = "STEP " + parts[3] + " does not lead from " + parts[1] + " to " + parts[2];
        return false;
    }
    // Both ends are enough to check, since the values between them cannot be smaller.
    if (from < value->min || to < value->min) {
        reason = std::string(value->name) + " values must be at least " + std::to_string(value->min);
        return false;
    }
    // Widened before subtracting, as the difference of two ints can overflow int. 0:10:4 gives 10
    // / 4 + 1 = 3 frames: 0, 4 and 8.
    const int64_t span = static_cast<int64_t>(to) - from;
    const int64_t count = span / step + 1;
    if (count > kMaxSweepFrames) {
        reason = "sweep has " + std::to_string(count) + " frames, at most " + std::to_string(kMaxSweepFrames) +
                 " are allowed";
        return false;
    }
    for (int64_t i = 0; i < count; ++i) out.values.push_back(static_cast<int>(from + i * step));
    return true;
}

GlitchParams withSweepValue(GlitchParams base, GlitchValueId param, int value) {
    switch (param) {
        case GlitchValueId::Offset: base.offset = value; break;
        case GlitchValueId::Interval: base.interval = value; break;
        case GlitchValueId::Paint: base.paint = value; break;
    }
    return base;
}
