// plan: a run is a clip run when a clip option is given, OUTPUT is .mp4/.mov/.mkv/
// .webm, INPUT is a clip, or INPUT is an animated GIF/APNG written to .gif or (without
// --sweep) to --frames-dir; otherwise a picture, folder or sweep run. A still picture
// in a clip run becomes a sweep (with --sweep) or a clip of --duration.
#include "plan.h"

#include "media_sniff.h"
#include "messages.h"
#include "numbers.h"
#include "paths.h"
#include "picture_encoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// Planning succeeded. The value has to stay apart from the exit statuses planRun also returns (1
// and 2), and plan.h promises callers -1.
constexpr int kGoOn = -1;

// Follows symlinks. The error_code overload makes a missing or unreadable path answer false
// instead of throwing.
bool regularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Content first; a name only when the picture loader does not know the content
// either (as the loader itself falls back on names).
bool namedLikeAClip(const std::string& name, const std::string& path) {
    static const char* const kExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".webm", ".avi",
                                              ".flv", ".ts",  ".mpg", ".ogv", ".wmv"};
    const std::string ext = extensionOf(name);
    bool named = false;
    for (const char* e : kExtensions) named = named || ext == e;
    // Content overrules the name: a PNG called x.mp4 is no clip here. A path that is not a regular
    // file, such as a pipe, is judged by its name alone, so the loader is never asked to look into
    // it.
    return named && (!regularFile(path) || !ofLooksLikePicture(path));
}

// Compares the files themselves, not the spelling, so a.png matches ./a.png or a symlink to it. An
// OUTPUT that does not exist yet sets ec and gives false, which lets a new file through.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Relies on the "not given" values of RenderJob: fps and duration count from above 0, but crf from
// 0, so an explicit --crf 0 makes a clip run too.
bool clipOptionGiven(const RenderJob& job) {
    return !job.keysAt.empty() || job.fps.num > 0 || job.duration > 0 || job.video.crf >= 0 || job.presetGiven;
}

// The checks of a clip run (a clip, an animated picture, or a still made a clip).
std::string checkClip(RenderJob& job, MediaKind kind, bool inputIsFolder) {
    if (inputIsFolder) return "video output takes one clip or picture, not a folder";
    if (!job.hasOutput && job.framesDir.empty()) return "OUTPUT is required";
    if (job.hasOutput) {
        if (job.output == "-") return "video is written to a file, not standard output";
        job.video.format = videoFormatFor(job.output);
        if (job.video.format == VideoFormat::None) {
            const std::string base = nameOf(job.output);
            const size_t dot = base.rfind('.');
            // Quotes the last extension, so clip.tar.xyz is told '.xyz'; a name without a dot is
            // quoted whole.
            return job.output + ": unknown video format '" + (dot == std::string::npos ? base : base.substr(dot)) +
                   "' (.mp4, .mov, .mkv, .webm or .gif)";
        }
        if (job.input != "-" && sameFile(job.input, job.output)) return "INPUT and OUTPUT are the same file";
    }
    if (job.gif && job.video.format != VideoFormat::Gif) return "--gif writes a GIF: OUTPUT should end in .gif";
    // Everything that is not a plain still, an animated picture included, counts as moving from
    // here on, and openSource hands it to the clip decoder.
    job.stillInput = kind == MediaKind::Still;
    if (job.video.crf >= 0) {
        // The format is tested before the range because the upper limit depends on it.
        if (!formatHasCrf(job.video.format)) return "--crf applies to .mp4, .mov and .webm output";
        if (job.video.crf > maxCrf(job.video.format))
            return "--crf: " + outOfRange(std::to_string(job.video.crf), 0, maxCrf(job.video.format));
    }
    if (job.presetGiven && job.video.format != VideoFormat::Mp4 && job.video.format != VideoFormat::Mov)
        return "--preset applies to .mp4 and .mov output (H.264)";
    if (job.delayMs >= 0 && !job.stillInput)
        return "--delay-ms is for sweeps of a picture; a clip keeps its own frame times";
    if (job.stillInput) {
        if (job.hasSweep && (!job.keysAt.empty() || job.duration > 0))
            return "--sweep on a picture makes one frame per value; it takes --keys, not --keys-at or --duration";
        if (!job.hasSweep) {
            if (job.duration <= 0)
                return !job.keysAt.empty() ? "--keys-at on a still picture needs --duration SECONDS"
                                           : "a still picture becomes a clip with --sweep, or --duration (and --keys-at)";
            if (!job.keys.empty()) return "--keys replays keys on one picture; in a clip give them with --keys-at (e.g. 0:z z)";
            // The same 25 fps that the pipeline gives a still without --fps; if the two differed,
            // the limit below would count other frames than those rendered.
            const Rational fps = job.fps.num > 0 ? job.fps : Rational{25, 1};
            // At 25 fps the limit is 40000 seconds: 40000 * 25 / 1 is exactly 1e6 and passes.
            // Checking in floating point here keeps the pipeline's rounding to a 64-bit count in
            // range.
            if (job.duration * fps.num / fps.den > 1e6)
                return "--duration: give seconds above 0 as a decimal number, at most a million frames";
        }
    } else {
        if (job.duration > 0) return "--duration is for a still picture; a clip keeps its own length";
        if (!job.keys.empty()) return "--keys replays keys on one picture; on a clip give them with --keys-at (e.g. 0:z z)";
    }
    // A moving input stays one stream even with --sweep; only a still gets a frame per value.
    job.mode = job.stillInput && job.hasSweep ? RunMode::Sweep : RunMode::Clip;
    return "";
}

// The checks of a picture, folder or sweep run.
std::string checkStill(RenderJob& job, bool inputIsFolder) {
    std::error_code ec;
    if (inputIsFolder) {
        if (job.hasSweep) return "--sweep takes a single picture, not a folder";
        if (!job.hasOutput) return "OUTPUT folder is required when INPUT is a folder";
        if (job.output == "-") return "a folder cannot be written to standard output";
        // A missing OUTPUT passes, as runFolder creates it.
        if (fs::exists(job.output, ec) && !fs::is_directory(job.output, ec))
            return "OUTPUT must be a folder when INPUT is a folder";
        if (sameFile(job.input, job.output)) return "INPUT and OUTPUT are the same folder";
        // Returns before the picture format is worked out: runFolder sets one for its entries from
        // job.out.folderFormat.
        job.mode = RunMode::Folder;
        return "";
    }
    if (!job.framesDir.empty() && !job.hasSweep) return "--frames-dir needs --sweep, or a clip as INPUT";
    if (job.hasSweep) {
        if (!job.gif && job.framesDir.empty()) return "--sweep needs --frames-dir, --gif or both";
        if (job.gif && !job.hasOutput) return "--gif needs OUTPUT, the GIF to write";
        if (!job.gif && job.hasOutput) return "OUTPUT with --sweep is the GIF: add --gif, or leave OUTPUT out";
        if (job.gif && job.output == "-") return "--gif writes a file, not standard output";
        std::string reason;
        // A name without an extension is accepted: "out" is written as a GIF, "out.png" is
        // refused.
        if (job.gif && outputFormatFor(job.output, reason) != kFormatGif && !extensionOf(job.output).empty())
            return "--gif writes a GIF: OUTPUT should end in .gif, not " + fs::path(job.output).extension().string();
        job.mode = RunMode::Sweep;
    } else if (!job.hasOutput) {
        return "OUTPUT is required";
    } else {
        job.mode = RunMode::Picture;
    }
    // Only a picture run gets here with OUTPUT and no --gif, since a sweep was refused that
    // combination above.
    if (job.hasOutput && !job.gif) {
        std::string reason;
        job.pictureFormat = outputFormatFor(job.output, reason);
        if (job.pictureFormat < 0) return job.output + ": " + reason;
    }
    if (job.hasOutput && job.input != "-" && job.output != "-" && sameFile(job.input, job.output))
        return "INPUT and OUTPUT are the same file";
    if (job.output == "-" && isatty(1)) return "refusing to write a PNG to a terminal; redirect or pipe it";
    return "";
}
}  // namespace

// Settles where the input is read from, then what it contains, then clip or still; the check
// chosen fills in the mode and formats. Checks return "" when satisfied, and only the first
// problem is printed.
int planRun(RenderJob& job, StandardInput& standardInput) {
    if (job.input.empty()) return usageError("INPUT is empty");
    if (job.hasOutput && job.output.empty()) return usageError("OUTPUT is empty");
    job.source = job.input;
    job.inputName = job.input;
    if (job.input == "-") {
        job.inputName = "standard input";
        std::string reason;
        if (!standardInput.spool(reason)) {
            report(failure(job.inputName, reason));
            return 1;
        }
        // Sniffing below and decoding in runJob both use this path, so standardInput must outlive
        // the run.
        job.source = standardInput.path();
    } else {
        struct stat st;
        // lstat does not follow links, so a dangling symlink counts as present and fails later,
        // when it is read. Other errors, such as a denied folder, are left to the reader as well.
        if (lstat(job.input.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            report(failure(job.input, "missing: no such file"));
            return 1;
        }
    }
    std::error_code ec;
    const bool inputIsFolder = job.input != "-" && fs::is_directory(job.input, ec);
    const MediaKind kind = inputIsFolder ? MediaKind::Other : sniffMedia(job.source);
    const VideoFormat out = job.hasOutput ? videoFormatFor(job.output) : VideoFormat::None;
    // A .gif OUTPUT decides nothing yet, as stills and moving pictures can both be written to it:
    // still.png to out.gif is a picture run, an animated GIF to out.gif a clip run.
    bool clipRun = clipOptionGiven(job) || (out != VideoFormat::None && out != VideoFormat::Gif);
    if (!inputIsFolder && !clipRun) {
        clipRun = kind == MediaKind::Clip || namedLikeAClip(job.input, job.source) ||
                  (kind == MediaKind::AnimatedPicture && !job.gif &&
                   (out == VideoFormat::Gif || (!job.framesDir.empty() && !job.hasSweep)));
    }
    std::string problem = clipRun ? checkClip(job, kind, inputIsFolder) : checkStill(job, inputIsFolder);
    // Runs last because it needs the mode and picture format the checks have just set. A --gif
    // sweep leaves pictureFormat unset, hence kFormatGif in its place.
    if (problem.empty())
        problem = checkOutputOptions(job.out, job.mode == RunMode::Folder, job.gif ? kFormatGif : job.pictureFormat, clipRun);
    return problem.empty() ? kGoOn : usageError(problem);
}
