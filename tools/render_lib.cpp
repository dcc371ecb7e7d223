// render_lib: the render tool's picture loading, frame replay and option languages.
// Loading goes through the window's own loader so both see the same source bytes.
#include "render_lib.h"

#include "glitch.h"
#include "glitcher.h"
#include "ofImageLoader.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

bool parseDecimalInt(const std::string& s, int& out) {
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    if (i == s.size() || s.size() - i > 18) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (s[0] == '-') v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int>(v);
    return true;
}

bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason) {
    out = RgbPicture{};
    ofLoadedPixels loaded;
    ofLoadOptions options;
    options.rgb = true;  // converted in the decoder: the one buffer here is the picture
    const ofLoadResult result = ofLoadPicture(path, loaded, options);
    if (!result.ok()) {
        reason = result.text;
        return false;
    }
    out.width = loaded.width;
    out.height = loaded.height;
    out.rgb.swap(loaded.data);
    out.warning = result.warning;
    return true;
}

std::vector<int> parseKeyNames(const std::string& names) {
    std::string spaced = names;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::istringstream in(spaced);
    std::vector<int> keys;
    std::string name;
    while (in >> name) {
        if (name == "left") keys.push_back(kKeyLeft);
        else if (name == "right") keys.push_back(kKeyRight);
        else if (name == "up") keys.push_back(kKeyUp);
        else if (name == "down") keys.push_back(kKeyDown);
        else if (name.size() == 1) keys.push_back(static_cast<unsigned char>(name[0]));
        else keys.push_back(-1);
    }
    return keys;
}

void renderReplay(const RgbPicture& src, const GlitchParams& start, const std::vector<int>& keys,
                  std::vector<unsigned char>& out, GlitchParams* finalParams) {
    Glitcher glitcher(start);
    glitcher.renderStill(src.rgb.data(), src.width, src.height, keys);
    if (finalParams) *finalParams = glitcher.params();
    out = glitcher.takeOutput();
}

bool parseSweep(const std::string& text, Sweep& out, std::string& reason) {
    out = Sweep{};
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    if (text.empty() || text.back() == ':' || parts.size() != 4) {
        reason = "expected PARAM:FROM:TO:STEP, got '" + text + "'";
        return false;
    }
    if (parts[0] == "offset") out.param = SweepParam::Offset;
    else if (parts[0] == "interval") out.param = SweepParam::Interval;
    else if (parts[0] == "paint") out.param = SweepParam::Paint;
    else {
        reason = "unknown parameter '" + parts[0] + "' (offset, interval or paint)";
        return false;
    }
    int from = 0, to = 0, step = 0;
    if (!parseDecimalInt(parts[1], from) || !parseDecimalInt(parts[2], to) || !parseDecimalInt(parts[3], step)) {
        reason = "FROM, TO and STEP must be whole decimal numbers, got '" + text + "'";
        return false;
    }
    if (step == 0 || (to > from && step < 0) || (to < from && step > 0)) {
        reason = "STEP " + parts[3] + " does not lead from " + parts[1] + " to " + parts[2];
        return false;
    }
    if (out.param == SweepParam::Interval && (from < 1 || to < 1)) {
        reason = "interval values must be at least 1";
        return false;
    }
    const int64_t span = static_cast<int64_t>(to) - from;
    const int64_t count = span / step + 1;
    if (count > kMaxSweepFrames) {
        reason = "sweep has " + std::to_string(count) + " frames, at most " +
                 std::to_string(kMaxSweepFrames) + " are allowed";
        return false;
    }
    for (int64_t i = 0; i < count; ++i) out.values.push_back(static_cast<int>(from + i * step));
    return true;
}

GlitchParams withSweepValue(GlitchParams base, SweepParam param, int value) {
    switch (param) {
        case SweepParam::Offset: base.offset = value; break;
        case SweepParam::Interval: base.interval = value; break;
        case SweepParam::Paint: base.paint = value; break;
    }
    return base;
}
