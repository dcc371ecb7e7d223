// output_options: CLI11 callbacks that check each value as it is read, so a wrong
// one is a usage error naming the option before any work starts; percentages are
// kept exact (millionths of a percent) and resolved with integer arithmetic.
#include "output_options.h"

#include "picture_encoder.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <climits>

namespace {
// The largest side a scaled picture may have (JPEG's limit; PNG and memory agree).
constexpr int kMaxScaledSide = 65500;
// Percentages go up to this, either way (an offset of many widths still means something).
constexpr int64_t kMaxPercent = 100000;

// A 128-bit integer for percentage products, which outgrow 64 bits: the largest percentage is
// 100000000000 millionths, and a 65500 x 65500 picture has 12870750000 bytes, which multiply to
// about 1.3e21 against a 64-bit limit of about 9.2e18. __extension__ keeps pedantic builds from
// warning about the type.
__extension__ typedef __int128 Wide;

// "25%", "-2.5%", "0.125%": a sign, digits, at most six decimals, then '%'.
bool parsePercent(const std::string& text, Percent& out) {
    // `out` is written only after all checks, so a refused text leaves it as it was.
    if (text.size() < 2 || text.back() != '%') return false;
    std::string s = text.substr(0, text.size() - 1);
    const bool negative = !s.empty() && s[0] == '-';
    if (negative) s.erase(0, 1);
    const size_t point = s.find('.');
    const std::string whole = s.substr(0, point), frac = point == std::string::npos ? "" : s.substr(point + 1);
    // One side of the point may be empty, so ".5%" and "5.%" pass and "-%" does not. The length
    // limits keep the number below to 13 digits, far inside 64 bits, so the range test can come
    // after the conversion.
    if ((whole.empty() && frac.empty()) || frac.size() > 6 || whole.size() > 7) return false;
    // This also catches a second point, which ends up in `frac`, and a leading plus sign.
    for (char c : whole + frac)
        if (c < '0' || c > '9') return false;
    int64_t micro = 0;
    for (char c : whole) micro = micro * 10 + (c - '0');
    // Missing decimals are filled with zeros, so the result is always in millionths: "2.5%" goes
    // from 2 to 2500000, and "0.125%" becomes 125000.
    for (size_t i = 0; i < 6; ++i) micro = micro * 10 + (i < frac.size() ? frac[i] - '0' : 0);
    if (micro > kMaxPercent * 1000000) return false;
    out.given = true;
    out.micro = negative ? -micro : micro;
    return true;
}

// `percent` of `total`, to the nearest integer, halves away from zero, within int.
int resolvePercent(const Percent& percent, int64_t total) {
    // Half a unit is added before dividing, on the magnitude, since integer division cuts towards
    // zero. 12.5% of 100 gives 1250000000, plus 50000000, over 100000000, which is 13; -12.5%
    // gives -13.
    const Wide scaled = static_cast<Wide>(percent.micro) * total;
    const Wide unit = 100000000;  // millionths of a percent
    const Wide v = scaled >= 0 ? (scaled + unit / 2) / unit : -((-scaled + unit / 2) / unit);
    // Clamping comes before the cast because a large paint percentage of a large picture can pass
    // INT_MAX.
    return static_cast<int>(std::clamp<Wide>(v, INT_MIN, INT_MAX));
}

// Three bytes a pixel, the unit of paint percentages. The cast comes first so that the whole
// product is computed in 64 bits.
int64_t pictureBytes(int w, int h) { return static_cast<int64_t>(w) * h * 3; }

// A whole decimal side for --width / --height.
CLI::Option* addSide(CLI::App& app, const std::string& name, int& target, const std::string& help) {
    // The callback runs during the parse, after this function has returned: it holds its own copy
    // of `name` but a reference to `target`, which must still exist then. The option is returned
    // so that others can exclude it.
    return app
        .add_option_function<std::string>(
            name,
            [&target, name](const std::string& text) {
                int v = 0;
                // The parse is tested first, so text[0] is read only from a text that held a
                // number.
                if (!parseDecimalInt(text, v) || text[0] == '+' || text[0] == '-')
                    throw CLI::ValidationError(name, "'" + text + "' is not a whole decimal number");
                if (v < 1 || v > kMaxScaledSide)
                    throw CLI::ValidationError(name, std::to_string(v) + " is outside 1 to " +
                                                         std::to_string(kMaxScaledSide));
                target = v;
            },
            help)
        ->type_name("PIXELS");
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// Registers the options in the order their rules need: --width and --height exist before --fit and
// --cover exclude them, and --fit before --enlarge needs it. The callbacks write straight into
// `out`, which must outlive the parse.
void addOutputOptions(CLI::App& app, OutputOptions& out) {
    CLI::Option* width = addSide(app, "--width", out.size.width, "scale to this width before the glitch");
    CLI::Option* height = addSide(app, "--height", out.size.height, "scale to this height before the glitch");
    app.add_option_function<std::string>(
           "--fit",
           [&out](const std::string& text) {
               // parseFitBox gets the same side limit as --width and --height, so one bound covers
               // the ways of asking for a size.
               if (!parseFitBox(text, kMaxScaledSide, out.size.fitWidth, out.size.fitHeight))
                   throw CLI::ValidationError("--fit", "'" + text + "' is not WIDTHxHEIGHT (e.g. 1080x1920)");
           },
           "shrink to the largest size inside WxH, aspect kept (smaller pictures stay as they are)")
        ->type_name("WxH")
        ->excludes(width)
        ->excludes(height);
    CLI::Option* fit = app.get_option("--fit");
    app.add_flag("--enlarge", out.size.enlarge, "with --fit: also enlarge pictures smaller than the box")->needs(fit);
    app.add_option_function<std::string>(
           "--cover",
           [&out](const std::string& text) {
               if (!parseFitBox(text, kMaxScaledSide, out.size.coverWidth, out.size.coverHeight))
                   throw CLI::ValidationError("--cover", "'" + text + "' is not WIDTHxHEIGHT (e.g. 1080x1350)");
           },
           "exactly WxH: scale to cover it, aspect kept, and cut off what overhangs, the middle kept")
        ->type_name("WxH")
        ->excludes(width)
        ->excludes(height)
        ->excludes(fit);
    app.add_option_function<std::string>(
           "--format",
           [&out](const std::string& text) {
               std::string ext = lower(text);
               // One leading point is dropped, so ".JPG" and "jpg" mean the same.
               if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
               std::string reason;
               // The extension is tried on a made-up file name, so the check is the one used for
               // real outputs. A slash or a further point is refused first, because it would
               // change the name itself and not just its extension.
               const int fif = ext.empty() || ext.find_first_of("/.") != std::string::npos
                                   ? -1
                                   : outputFormatFor("picture." + ext, reason);
               if (fif < 0)
                   throw CLI::ValidationError("--format", "'" + text + "': " +
                                                              (reason.empty() ? "not a picture format" : reason));
               // The number picks the encoder's format and the text keeps the spelling asked for,
               // in lower case: "JPEG" is stored as "jpeg".
               out.folderFormat = fif;
               out.folderExt = ext;
           },
           "a folder's output format: png, jpg, webp, ... (default png)")
        ->type_name("EXT");
    app.add_option_function<std::string>(
           "--quality",
           [&out](const std::string& text) {
               int q = 0;
               if (!parseDecimalInt(text, q) || text[0] == '+' || text[0] == '-')
                   throw CLI::ValidationError("--quality", "'" + text + "' is not a whole decimal number");
               // Zero must stay out of range because checkOutputOptions reads a quality above 0 as
               // given.
               if (q < 1 || q > 100) throw CLI::ValidationError("--quality", std::to_string(q) + " is outside 1 to 100");
               out.quality = q;
           },
           "JPEG and WebP quality, 1-100 (default " + std::to_string(kDefaultQuality) + ")")
        ->type_name("Q");
}

// One option fills one of two places: a plain number goes to `target` at once, a percentage waits
// in `percent` until resolveStart knows the picture's size. `low` and `high` bound plain numbers
// only and must lie within int, since the value is cast to it.
void addStrengthOption(CLI::App& app, const std::string& name, int& target, Percent& percent, int64_t low,
                       int64_t high, const std::string& help) {
    app.add_option_function<std::string>(
           name,
           [&target, &percent, name, low, high](const std::string& text) {
               // Cleared first, so that a plain number leaves the percentage marked as not given;
               // otherwise resolveStart would overwrite `target`'s value.
               percent = Percent{};
               if (!text.empty() && text.back() == '%') {
                   if (!parsePercent(text, percent))
                       throw CLI::ValidationError(name, "'" + text + "' is not a percentage (e.g. 25% or 2.5%)");
                   return;
               }
               int64_t value = 0;
               switch (parseDecimalInt(text, low, high, value)) {
                   case DecimalResult::Ok: target = static_cast<int>(value); break;
                   case DecimalResult::OutOfRange: throw CLI::ValidationError(name, outOfRange(text, low, high));
                   case DecimalResult::NotANumber:
                       throw CLI::ValidationError(name, "'" + text + "' is not a whole decimal number or a percentage");
               }
           },
           help)
        ->type_name("N|P%");
}

bool parseSweepOption(const std::string& text, OutputOptions& out, Sweep& sweep, std::string& reason) {
    // An empty sweepText tells resolveSweep that the sweep is final and needs no picture size.
    out.sweepText.clear();
    if (text.find('%') == std::string::npos) return parseSweep(text, sweep, reason);
    const std::string param = text.substr(0, text.find(':'));
    if (param != "offset" && param != "paint") {
        reason = "percentages are for offset and paint sweeps";
        return false;
    }
    out.sweepText = text;
    // A trial run at 1000 x 1000 reports bad texts while options are still being read:
    // "offset:0%:10%" is tried as "offset:0:100". `sweep` then holds trial values, so resolveSweep
    // has to run again with the real size before they are used.
    return resolveSweep(out, 1000, 1000, sweep, reason);
}

// Returns the message of the first conflict, or an empty text when there is none. `format` matters
// only for a single picture; a motion run returns before it is looked at.
std::string checkOutputOptions(const OutputOptions& out, bool folder, int format, bool motion) {
    if (out.folderFormat >= 0 && !folder) return "--format is for a folder INPUT; a single OUTPUT's extension picks its format";
    if (out.quality > 0) {
        if (motion) return "--quality is for JPEG and WebP pictures; for video use --crf";
        // A folder without --format is judged as PNG, its default output.
        const int f = folder ? (out.folderFormat >= 0 ? out.folderFormat : kFormatPng) : format;
        if (!formatHasQuality(f)) return "--quality applies to JPEG and WebP output";
    }
    return "";
}

// Works on its own copy of `start`, so the caller can resolve the same settings for pictures of
// different sizes. At 640 x 480, a paint of 25% is 230400 of 921600 bytes, and an offset of 25% is
// 160 of 640 columns.
GlitchParams resolveStart(const OutputOptions& out, GlitchParams start, int w, int h) {
    if (out.paint.given) start.paint = resolvePercent(out.paint, pictureBytes(w, h));
    if (out.offset.given) start.offset = resolvePercent(out.offset, w);
    return start;
}

// Rewrites the stored text with plain numbers and parses it again, leaving sweepText alone so that
// each size starts from the percentages. Without percentages `sweep` is not touched.
bool resolveSweep(const OutputOptions& out, int w, int h, Sweep& sweep, std::string& reason) {
    if (out.sweepText.empty()) return true;
    const bool paint = out.sweepText.compare(0, 6, "paint:") == 0;
    std::string resolved;
    size_t at = 0;
    // The bound includes the end of the text, so a trailing colon yields one last empty piece and
    // parseSweep sees the text as it was typed. After the last piece `at` is one past the end and
    // the loop stops.
    for (int part = 0; at <= out.sweepText.size(); ++part) {
        size_t colon = out.sweepText.find(':', at);
        if (colon == std::string::npos) colon = out.sweepText.size();
        std::string piece = out.sweepText.substr(at, colon - at);
        Percent p;
        // The first piece is the parameter's name. Plain numbers pass through, so both kinds can
        // be mixed: "offset:0:50%" at width 640 becomes "offset:0:320".
        if (part > 0 && !piece.empty() && piece.back() == '%') {
            if (!parsePercent(piece, p)) {
                reason = "'" + piece + "' is not a percentage (e.g. 25% or 2.5%)";
                return false;
            }
            piece = std::to_string(resolvePercent(p, paint ? pictureBytes(w, h) : w));
        }
        resolved += (part ? ":" : "") + piece;
        at = colon + 1;
    }
    if (parseSweep(resolved, sweep, reason)) return true;
    // The numbers in the message may be ones the user never typed, so the size and the resolved
    // text are added to show where they came from.
    reason += " (at " + std::to_string(w) + " x " + std::to_string(h) + ": " + resolved + ")";
    return false;
}

// Takes over the clip and returns it unchanged when there is nothing to scale, or wrapped in a
// ScalingSource. A null clip comes back as null with `reason` untouched; when the plan fails, the
// clip is destroyed on return.
std::unique_ptr<FrameSource> scaledSource(const OutputOptions& out, bool even, std::unique_ptr<FrameSource> clip,
                                          std::string& reason) {
    if (!clip || !out.size.any()) return clip;
    ScalePlan plan;
    if (!scalePlan(clip->info().width, clip->info().height, out.size, even, kMaxScaledSide, plan, reason))
        return nullptr;
    if (plan.outW == clip->info().width && plan.outH == clip->info().height) return clip;
    return std::make_unique<ScalingSource>(std::move(clip), plan);
}

// Returns `in` itself when no scaling is needed, otherwise `holder`, or null with `reason`. The
// caller must keep both alive while using the result and pass a fresh `holder`: its alpha is not
// cleared when `in` has none, and a failure can leave it half filled.
const RgbPicture* scaledPicture(const OutputOptions& out, bool even, const RgbPicture& in, RgbPicture& holder,
                                std::string& reason) {
    if (!out.size.any()) return &in;
    ScalePlan plan;
    if (!scalePlan(in.width, in.height, out.size, even, kMaxScaledSide, plan, reason)) return nullptr;
    if (plan.outW == in.width && plan.outH == in.height) return &in;
    if (!scaleRgb(in.rgb.data(), in.width, in.height, plan.scaledW, plan.scaledH, holder.rgb, reason)) return nullptr;
    // Alpha is a separate plane of one byte a pixel and has to go through the same sizes as the
    // colours to stay aligned with them.
    if (!in.alpha.empty() &&
        !scalePlane(in.alpha.data(), in.width, in.height, plan.scaledW, plan.scaledH, holder.alpha, reason))
        return nullptr;
    if (plan.crops()) {
        std::vector<unsigned char> cut;
        // Rows are still scaledW wide here, so that is the stride. With --cover 1080x1350, a 1920
        // x 1080 picture is scaled to 2400 x 1350 and loses 1320 columns in all.
        cropPixels(holder.rgb.data(), plan.scaledW, plan.cropX, plan.cropY, plan.outW, plan.outH, 3, cut);
        holder.rgb.swap(cut);
        if (!holder.alpha.empty()) {
            cropPixels(holder.alpha.data(), plan.scaledW, plan.cropX, plan.cropY, plan.outW, plan.outH, 1, cut);
            holder.alpha.swap(cut);
        }
    }
    // The size is set only after the crop, when the buffers really have it. The notes are carried
    // over because the caller may see `holder` in place of `in`.
    holder.width = plan.outW;
    holder.height = plan.outH;
    holder.warning = in.warning;
    holder.description = in.description;
    holder.colourNote = in.colourNote;
    return &holder;
}
