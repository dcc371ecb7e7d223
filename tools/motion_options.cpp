// motion_options: motion options and their checks. A still picture needs --sweep or
// --duration to become a clip; a clip takes its keys from --keys-at; --crf and
// --preset apply where the codec has them.
#include "motion_options.h"

#include "keys_at.h"
#include "media_sniff.h"
#include "motion_job.h"
#include "ofPictureSignature.h"
#include "render_lib.h"
#include "video_sink.h"

#include <CLI/CLI.hpp>
#include <signal.h>

#include <cctype>
#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

// Turns the text of the motion options into a checked MotionJob and starts it. addMotionOptions
// only binds strings, so isMotionRun has to run after the parse and before runMotion: it notes
// which options were given and decides whether this is a motion run at all. runMotion relies on
// those notes, copies the settings shared with picture runs, tests the options against the output
// format and the kind of input, and stops at the first failure through usageError. Only a job that
// passes reaches runMotionJob, whose status is returned.
const char* const kMotionHelp =
    "Motion: a clip or animated picture (MP4, MOV, MKV, WebM, AVI, animated GIF or\n"
    "APNG, ...) is glitched frame by frame with one frame history, as the window\n"
    "would show it, into OUTPUT by its extension: .mp4/.mov H.264, .mkv FFV1 lossless\n"
    "RGB (exact bytes), .webm VP9, .gif (one palette), and/or --frames-dir PNGs. Frame\n"
    "times and the audio stream are kept where the container takes them. An animated\n"
    "GIF or APNG written to a still format (.png, .jpg, ...) gives its first frame only.\n"
    "A still picture becomes a clip with --sweep (one frame per value, as --gif) or\n"
    "--duration (with --keys-at) and a video OUTPUT. KEYS-AT is TIME:KEYS ..., TIME in\n"
    "seconds from the first frame (1.5) or a frame number from 0 (12f); each key is\n"
    "applied before the first frame at or after TIME. Over a clip, --sweep moves the\n"
    "value one step per frame and holds it at TO.\n";

namespace {
// Compared as exact text, so "medium" passes and "Medium" is refused.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow", "placebo"};

// A plain decimal number: digits, with at most one point among them ("25",
// "29.97", ".5"); no sign, exponent, hex, "inf" or spaces, which strtod would take.
bool parseDecimal(const std::string& text, double& out) {
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    // An empty text or a lone point has no digit and fails here. The cap of 32 characters also
    // keeps the converted number finite.
    if (!digit || text.size() > 32) return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

// Takes NUM/DEN or a decimal number and sets `out` only on success. A fraction is kept as typed,
// so 30000/1001 stays exact.
bool parseFps(const std::string& text, Rational& out) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int num = 0, den = 0;
        // Signs are refused up front, so the result does not hang on whether parseDecimalInt takes
        // them.
        if (text.find_first_of("+-") != std::string::npos || !parseDecimalInt(text.substr(0, slash), num) ||
            !parseDecimalInt(text.substr(slash + 1), den))
            return false;
        // The last test is the limit of 1000 frames a second without a division: 30000/1001 passes
        // because 30000 is not above 1001000, while 2001/2 fails against 2000.
        if (num <= 0 || den <= 0 || num > 1000000 || den > 1000000 || num > 1000LL * den) return false;
        out = Rational{num, den};
        return true;
    }
    double v = 0;
    if (!parseDecimal(text, v) || !(v > 0) || v > 1000) return false;
    // Exact for whole rates and the usual decimals (29.97 = 2997/100).
    const long hundredths = std::lround(v * 100);
    // A tiny rate can round away: 0.004 gives 0 hundredths, which would be a rate of zero. The
    // same rounding turns 23.976 into 2398/100, so finer rates need the fraction form.
    if (hundredths <= 0) return false;
    if (hundredths % 100 == 0) out = Rational{static_cast<int>(hundredths / 100), 1};
    else out = Rational{static_cast<int>(hundredths), 100};
    return true;
}

// With an error_code, a path that is missing or cannot be examined answers false instead of
// throwing.
bool regularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool stillPictureFile(const std::string& path) {
    // The picture loader's formats by our own signature check or name: nothing is decoded.
    return regularFile(path) && ofLooksLikePicture(path);
}
// Content first; a name only when the picture loader does not know the content
// either (as the loader itself falls back on names).
bool namedLikeAClip(const std::string& path) {
    static const char* const kExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi",
                                              ".flv", ".ts",  ".mpg", ".ogv", ".wmv"};
    std::string ext = fs::path(path).extension().string();
    // The cast to unsigned char matters for bytes above 127, as in UTF-8 names: tolower is
    // undefined for negative values other than EOF.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool named = false;
    for (const char* e : kExtensions) named = named || ext == e;
    // A path that is no regular file passes on its name alone, so a mistyped clip.mp4 still
    // becomes a motion run. An existing file that the picture check accepts does not, even when it
    // is called .mp4.
    return named && (!regularFile(path) || !ofLooksLikePicture(path));
}
}  // namespace

// The values stay text until runMotion parses them, so a malformed number is reported there and
// not by CLI11. The parser keeps references to these strings, so `m` must outlive the parse.
void addMotionOptions(CLI::App& app, MotionOptions& m) {
    app.add_option("--keys-at", m.keysAt, "keys at moments of a clip, e.g. \"1.5:z z 3:right 12f:up\"")
        ->type_name("KEYS-AT");
    app.add_option("--duration", m.duration, "a still picture as a clip this long (with --keys-at)")
        ->type_name("SECONDS");  // read as decimal below, as every number of the tool
    app.add_option("--fps", m.fps, "video rate of a picture (default 25); retimes a clip")
        ->type_name("RATE");
    app.add_option("--crf", m.crf, "quality of .mp4/.mov (23) and .webm (31); lower is better")
        ->type_name("N");
    app.add_option("--preset", m.preset, "H.264 preset, ultrafast ... veryslow (medium)")
        ->type_name("NAME");
}

// The flags are filled before the first return because runMotion reads them. They come from option
// counts, so an option given an empty value still counts as given and is checked.
bool isMotionRun(const CLI::App& app, MotionOptions& m, const RenderJob& job, bool hasOutput) {
    m.keysAtGiven = app.count("--keys-at") > 0;
    m.fpsGiven = app.count("--fps") > 0;
    m.durationGiven = app.count("--duration") > 0;
    m.crfGiven = app.count("--crf") > 0;
    m.presetGiven = app.count("--preset") > 0;
    // One motion option is enough, even beside an input or output it does not suit; runMotion then
    // explains what does not fit.
    if (m.keysAtGiven || m.fpsGiven || m.durationGiven || m.crfGiven || m.presetGiven) return true;
    const VideoFormat out = hasOutput ? videoFormatFor(job.output) : VideoFormat::None;
    // A GIF output decides nothing yet, because a sweep over a still picture can write one too;
    // the kind of input settles it below.
    if (out != VideoFormat::None && out != VideoFormat::Gif) return true;
    std::error_code ec;
    // A folder is left to the picture path. When an earlier test has already matched, runMotion
    // refuses the folder itself.
    if (fs::is_directory(job.input, ec)) return false;
    const MediaKind kind = sniffMedia(job.input);
    if (kind == MediaKind::Clip || namedLikeAClip(job.input)) return true;
    // An animated GIF or APNG going to .png, for example, ends up as false and is handled as a
    // picture. With --frames-dir and no .gif output, a sweep also keeps it off the motion path.
    if (kind == MediaKind::AnimatedPicture && !job.gif)
        return out == VideoFormat::Gif || (!job.framesDir.empty() && !job.hasSweep);
    return false;
}

// The order of the checks matters: --crf and --preset need the output format, --delay-ms and
// --duration need to know whether the input is still, and the frame count needs the parsed --fps.
int runMotion(const RenderJob& job, const MotionOptions& m, bool hasOutput, bool hasKeys,
              const std::function<int(const std::string&)>& usageError) {
    MotionJob mj;
    mj.input = job.input;
    mj.output = hasOutput ? job.output : "";
    mj.framesDir = job.framesDir;
    mj.start = job.start;
    mj.hasSweep = job.hasSweep;
    mj.sweep = job.sweep;
    mj.keys = job.keys;
    mj.force = job.force;
    mj.quiet = job.quiet;
    mj.threads = job.jobs;
    mj.out = job.out;
    // Called as a motion run without a folder, so a given --format is refused and --quality is
    // answered with a pointer to --crf.
    if (const std::string p = checkOutputOptions(job.out, false, -1, true); !p.empty()) return usageError(p);

    std::error_code ec;
    if (fs::is_directory(job.input, ec)) return usageError("video output takes one clip or picture, not a folder");
    if (!hasOutput && job.framesDir.empty()) return usageError("OUTPUT is required");
    if (hasOutput) {
        if (job.output == "-") return usageError("video is written to a file, not standard output");
        mj.sink.format = videoFormatFor(job.output);
        if (mj.sink.format == VideoFormat::None) {
            const std::string base = fs::path(job.output).filename().string();
            const size_t dot = base.rfind('.');
            return usageError(job.output + ": unknown video format '" +
                              (dot == std::string::npos ? base : base.substr(dot)) +
                              "' (.mp4, .mov, .mkv, .webm or .gif)");
        }
        // Compares the files and not the two texts, so a link to the input or another spelling of
        // its path is caught before the output could replace it. The error_code keeps a missing
        // file from throwing.
        if (fs::equivalent(job.input, job.output, ec)) return usageError("INPUT and OUTPUT are the same file");
    }
    if (job.gif && mj.sink.format != VideoFormat::Gif) return usageError("--gif writes a GIF: OUTPUT should end in .gif");

    const MediaKind kind = sniffMedia(job.input);
    // An animated GIF or APNG is not still in this sense: it has its own frames and follows the
    // rules for clips below.
    mj.stillInput = kind == MediaKind::Other && stillPictureFile(job.input);
    if (m.keysAtGiven) {
        std::string reason;
        if (!parseKeysAt(m.keysAt, mj.keysAt, reason)) return usageError("--keys-at: " + reason);
    }
    if (m.fpsGiven && !parseFps(m.fps, mj.fps))
        return usageError("--fps: '" + m.fps + "' is not a frame rate (a number above 0, up to 1000: 25, 29.97, 30000/1001)");
    if (m.crfGiven) {
        if (!formatHasCrf(mj.sink.format)) return usageError("--crf applies to .mp4, .mov and .webm output");
        int crf = 0;
        if (!parseDecimalInt(m.crf, crf)) return usageError("--crf: '" + m.crf + "' is not a whole decimal number");
        if (crf < 0 || crf > maxCrf(mj.sink.format))
            return usageError("--crf: " + std::to_string(crf) + " is outside 0.." + std::to_string(maxCrf(mj.sink.format)));
        mj.sink.crf = crf;
    }
    if (m.presetGiven) {
        if (mj.sink.format != VideoFormat::Mp4 && mj.sink.format != VideoFormat::Mov)
            return usageError("--preset applies to .mp4 and .mov output (H.264)");
        bool known = false;
        for (const char* p : kPresets) known = known || m.preset == p;
        if (!known) return usageError("--preset: unknown preset '" + m.preset + "' (ultrafast ... veryslow)");
        mj.sink.preset = m.preset;
    }
    // Only the value is looked at, so 100 passes for a clip just as if the option were absent.
    if (job.delayMs != 100 && !mj.stillInput)
        return usageError("--delay-ms is for sweeps of a picture; a clip keeps its own frame times");

    // A still picture gets its length either from a sweep, one frame per value, or from
    // --duration. These checks keep the two apart, so a job does not carry both.
    if (mj.stillInput) {
        if (job.hasSweep && (m.keysAtGiven || m.durationGiven))
            return usageError("--sweep on a picture makes one frame per value; it takes --keys, not --keys-at or --duration");
        if (!job.hasSweep) {
            if (!m.durationGiven)
                return usageError(m.keysAtGiven ? "--keys-at on a still picture needs --duration SECONDS"
                                                : "a still picture becomes a clip with --sweep, or --duration (and --keys-at)");
            if (hasKeys) return usageError("--keys replays keys on one picture; in a clip give them with --keys-at (e.g. 0:z z)");
            // This rate serves the count below; mj.fps itself stays 0/1 when --fps is absent, so
            // the 25 has to agree with the rate the job gives stills.
            const Rational fps = mj.fps.num > 0 ? mj.fps : Rational{25, 1};
            double seconds = 0;
            const bool decimal = parseDecimal(m.duration, seconds);
            // For example, 40000 seconds at 25 frames a second is 1000000 frames and passes, while
            // at 30 it is 1200000 and is refused.
            const double frames = seconds * fps.num / fps.den;
            if (!decimal || !(seconds > 0) || frames > 1e6)
                return usageError("--duration: give seconds above 0 as a decimal number, at most a million frames");
            mj.duration = seconds;
        }
    } else {
        if (m.durationGiven) return usageError("--duration is for a still picture; a clip keeps its own length");
        if (hasKeys) return usageError("--keys replays keys on one picture; on a clip give them with --keys-at (e.g. 0:z z)");
    }

    // A closed pipe is reported as a write error rather than ending the process silently.
    signal(SIGPIPE, SIG_IGN);
    // No output has been opened up to this point. Ignoring the signal holds for the whole process,
    // not only for this job.
    return runMotionJob(mj);
}
