// render_lib: what skewbit-render does, without its command line: load a picture
// the way the window does, replay the window's frame history for a key sequence,
// and read the --keys and --sweep mini-languages. Shared by the tool, its tests
// and its benchmark.
#pragma once
#include "controls.h"

#include <cstdint>
#include <string>
#include <vector>

// A picture as packed RGB bytes, rows from the top (the window's source buffer).
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::string warning;  // set when the file is damaged and only partly read
};

// Decodes `path` with the window's loader (in its sealed helper) as RGB. On failure
// returns false with `reason` set to the loader's reason ("damaged: ...").
bool loadPicture(const std::string& path, RgbPicture& out, std::string& reason);

// Reads a whole number written in decimal: an optional sign and digits only, so
// "010" is 10 and "0x10", "1e3", " 5", "" and "+-1" are refused.
bool parseDecimalInt(const std::string& s, int& out);

// Key names to key codes: left right up down map to the arrow codes, any single
// character to its own code, anything else to -1 (which the key table ignores).
// Names are separated by spaces or commas.
std::vector<int> parseKeyNames(const std::string& names);

// The window's frame history: the output buffer starts all zero, the first frame is
// one pass with `start`, then each key is applied and followed by one pass. Leaves
// the last frame in `out` (resized to w*h*3) and the final values in `finalParams`.
void renderReplay(const RgbPicture& src, const GlitchParams& start, const std::vector<int>& keys,
                  std::vector<unsigned char>& out, GlitchParams* finalParams = nullptr);

// A parameter sweep, "offset|interval|paint:FROM:TO:STEP".
enum class SweepParam { Offset, Interval, Paint };
struct Sweep {
    SweepParam param = SweepParam::Offset;
    std::vector<int> values;
};

// Largest number of frames a sweep may have.
constexpr int64_t kMaxSweepFrames = 10000;

// Parses a sweep. STEP must be non-zero and move FROM towards TO; TO is included
// when the steps land on it. Interval values must stay at 1 or more. On failure
// returns false with `reason` set.
bool parseSweep(const std::string& text, Sweep& out, std::string& reason);

// `base` with the swept parameter set to `value`.
GlitchParams withSweepValue(GlitchParams base, SweepParam param, int value);
