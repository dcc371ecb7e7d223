// output_options: the options that size and shape what skewbit-render writes:
// --width, --height, --fit (scaling before the glitch), --format (a folder's
// output format), --quality (JPEG, WebP), and --paint / --offset (and their --sweep
// bounds) given as a percentage of the picture, resolved per picture from its size
// after scaling, so pictures of mixed sizes get the same look.
#pragma once
#include "frame_scaler.h"
#include "render_lib.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CLI {
class App;
}

// A --paint or --offset value given as "N%": millionths of a percent.
struct Percent {
    bool given = false;
    int64_t micro = 0;
};

struct OutputOptions {
    SizeRule size;
    int quality = 0;          // 0: kDefaultQuality
    int folderFormat = -1;    // picture format (ofPictureFormats.h) for folder outputs; -1: PNG
    std::string folderExt;    // the extension folder outputs get ("png" by default)
    Percent paint, offset;
    std::string sweepText;    // a --sweep with a percentage bound, resolved per picture
};

// Adds --width, --height, --fit, --format and --quality.
void addOutputOptions(CLI::App& app, OutputOptions& out);
// Adds --paint or --offset: a whole decimal number in [low, high] into `target`, or
// a percentage ("25%", "-2.5%") into `percent`.
void addStrengthOption(CLI::App& app, const std::string& name, int& target, Percent& percent, int64_t low,
                       int64_t high, const std::string& help);

// Reads --sweep: with a percentage bound (offset and paint only) the text is kept in
// out.sweepText and `sweep` is filled for a 1000 x 1000 picture, to check it now.
bool parseSweepOption(const std::string& text, OutputOptions& out, Sweep& sweep, std::string& reason);

// Checks after parsing; "" when sound. `folder`: INPUT is a folder; `format`: the
// single output's picture format (-1 for video or none).
std::string checkOutputOptions(const OutputOptions& out, bool folder, int format, bool motion);

// `start` with percentages turned into bytes (paint: of w*h*3) and pixels (offset:
// of w), rounded to the nearest integer (halves away from zero).
GlitchParams resolveStart(const OutputOptions& out, GlitchParams start, int w, int h);
// `sweep` for a w x h picture when its bounds are percentages; false with `reason`
// when the values do not make a sweep at this size (a step that rounds to 0).
bool resolveSweep(const OutputOptions& out, int w, int h, Sweep& sweep, std::string& reason);

// `clip` with its frames scaled to the size rule (itself when its size is right);
// nullptr with `reason` when the size is impossible.
std::unique_ptr<FrameSource> scaledSource(const OutputOptions& out, bool even, std::unique_ptr<FrameSource> clip,
                                          std::string& reason);
// `in` scaled to the size rule (`even` for H.264): `in` itself when its size is
// already right, else `holder` filled with the scaled picture; nullptr with `reason`.
const RgbPicture* scaledPicture(const OutputOptions& out, bool even, const RgbPicture& in, RgbPicture& holder,
                                std::string& reason);
