// skewbit-render: Skewbit's glitch without a window. Renders what the window would
// show for given start values and key presses, for one picture, a folder, or a
// parameter sweep (frames or an animated GIF). Exit 0 ok, 1 picture not read or
// written, 2 usage error.
#include "motion_options.h"
#include "video_child.h"
#include "render_io.h"
#include "render_jobs.h"

#include <CLI/CLI.hpp>
#include <FreeImage.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef SKEWBIT_VERSION
#define SKEWBIT_VERSION "0"
#endif

namespace {
const char* const kUsage = "Usage: skewbit-render [OPTIONS] INPUT [OUTPUT]   (see --help)";
constexpr int kUsageError = 2;

int usageError(const std::string& message) {
    std::fprintf(stderr, "skewbit-render: %s\n%s\n", message.c_str(), kUsage);
    return kUsageError;
}

// Checks that CLI11 cannot express; returns an empty string when the job is sound.
std::string checkJob(RenderJob& job, bool hasOutput, bool inputIsFolder) {
    namespace fs = std::filesystem;
    if (inputIsFolder) {
        if (job.hasSweep) return "--sweep takes a single picture, not a folder";
        if (!hasOutput) return "OUTPUT folder is required when INPUT is a folder";
        if (job.output == "-") return "a folder cannot be written to standard output";
        std::error_code ec;
        if (fs::exists(job.output, ec) && !fs::is_directory(job.output, ec))
            return "OUTPUT must be a folder when INPUT is a folder";
        if (fs::equivalent(job.input, job.output, ec)) return "INPUT and OUTPUT are the same folder";
        return "";
    }
    if (!job.framesDir.empty() && !job.hasSweep) return "--frames-dir needs --sweep, or a clip as INPUT";
    if (job.hasSweep) {
        if (!job.gif && job.framesDir.empty()) return "--sweep needs --frames-dir, --gif or both";
        if (job.gif && !hasOutput) return "--gif needs OUTPUT, the GIF to write";
        if (!job.gif && hasOutput) return "OUTPUT with --sweep is the GIF: add --gif, or leave OUTPUT out";
        if (job.gif && job.output == "-") return "--gif writes a file, not standard output";
        std::string reason;
        if (job.gif && outputFormatFor(job.output, reason) != FIF_GIF &&
            fs::path(job.output).filename().string().find('.') != std::string::npos)
            return "--gif writes a GIF: OUTPUT should end in .gif, not " + fs::path(job.output).extension().string();
    } else if (!hasOutput) {
        return "OUTPUT is required";
    }
    std::string reason;
    if (hasOutput && !job.gif) {
        job.outputFormat = outputFormatFor(job.output, reason);
        if (job.outputFormat < 0) return job.output + ": " + reason;
    }
    std::error_code ec;
    if (hasOutput && job.output != "-" && fs::equivalent(job.input, job.output, ec))
        return "INPUT and OUTPUT are the same file";
    if (job.output == "-" && isatty(1)) return "refusing to write a PNG to a terminal; redirect or pipe it";
    return "";
}
}  // namespace

int main(int argc, char** argv) {
    // The clip decoder's child process (video_child.cpp) is this program in another mode.
    if (argc == 3 && std::strcmp(argv[1], kDecodeVideoChildFlag) == 0) return runVideoDecoderChild(argv[2]);
    CLI::App app{"Glitch a picture the way Skewbit's window does, and write the result.\n"
                 "OUTPUT '-' writes PNG to standard output; its extension picks the format\n"
                 "(png, jpg, bmp, tif, webp, ...; PNG without one). INPUT may be a folder:\n"
                 "each picture in it is written to the OUTPUT folder under its own name, as PNG.",
                 "skewbit-render"};
    app.set_version_flag("--version", std::string("skewbit-render ") + SKEWBIT_VERSION);
    app.get_formatter()->column_width(44);

    RenderJob job;
    std::string keys, sweep;
    const auto atLeast = [](int low, int high) { return CLI::Range(low, high).description(""); };
    app.add_option("INPUT", job.input, "picture to glitch, or a folder of pictures")->required()->type_name("");
    CLI::Option* outputOpt =
        app.add_option("OUTPUT", job.output, "file to write, '-' or a folder")->type_name("");
    app.add_option("--offset", job.start.offset, "start offset, pixels")->capture_default_str()->type_name("N");
    app.add_option("--interval", job.start.interval, "start marker interval, pixels (1 or more)")
        ->capture_default_str()
        ->type_name("N")
        ->check(atLeast(1, INT_MAX));
    app.add_option("--paint", job.start.paint, "start length of the blanked band, bytes")
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--keys", keys, "key presses to replay, one frame after each")->type_name("\"KEYS\"");
    CLI::Option* sweepOpt =
        app.add_option("--sweep", sweep, "one frame per value")->type_name("offset|interval|paint:FROM:TO:STEP");
    app.add_option("--frames-dir", job.framesDir, "with --sweep or a clip: write DIR/frame-0001.png ...")
        ->type_name("DIR");
    CLI::Option* gifOpt = app.add_flag("--gif", job.gif, "with --sweep: write OUTPUT as an animated GIF")->needs(sweepOpt);
    app.add_option("--delay-ms", job.delayMs, "with --gif: time each frame is shown")
        ->capture_default_str()
        ->type_name("N")
        ->check(atLeast(0, 655350))
        ->needs(gifOpt);
    app.add_flag("--force", job.force, "overwrite existing output files");
    app.add_flag("--quiet", job.quiet, "no progress bar for sweeps, folders and clips");
    MotionOptions motion;  // clips, animated pictures, sweeps as video: motion_options.cpp
    addMotionOptions(app, motion);
    app.footer("KEYS are names separated by spaces: left right up down a z; other names are\n"
               "ignored, as the window ignores other keys. The first frame uses the start values.\n"
               "Each --sweep frame starts afresh from the start values with the swept value set,\n"
               "then replays KEYS.\n\n" +
               std::string(kMotionHelp) + "\n"
               "Examples:\n"
               "  skewbit-render photo.jpg glitched.png\n"
               "  skewbit-render --keys \"a a a z right up\" photo.jpg glitched.jpg\n"
               "  skewbit-render --sweep offset:0:300:10 --gif --delay-ms 80 photo.jpg sweep.gif\n"
               "  skewbit-render photos/ glitched/\n"
               "  skewbit-render --keys-at \"1.5:z z z 3:right\" clip.mp4 glitched.mp4\n"
               "  skewbit-render --sweep offset:0:300:2 --fps 30 photo.jpg sweep.mp4\n\n"
               "Exit status: 0 done, 1 a picture could not be read or written, 2 usage error.\n");
    app.add_flag("--timings", job.timings, "print decode / glitch / encode times")->group("");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        std::string message = e.what();
        message = message.substr(0, message.find('\n'));
        return usageError(message);
    }

    std::string reason;
    job.keys = parseKeyNames(keys);
    job.hasSweep = !sweep.empty() || sweepOpt->count() > 0;
    if (job.hasSweep && !parseSweep(sweep, job.sweep, reason)) return usageError("--sweep: " + reason);
    if (isMotionRun(app, motion, job, outputOpt->count() > 0))
        return runMotion(job, motion, outputOpt->count() > 0, !keys.empty(), usageError);
    std::error_code ec;
    const bool inputIsFolder = std::filesystem::is_directory(job.input, ec);
    const std::string problem = checkJob(job, outputOpt->count() > 0, inputIsFolder);
    if (!problem.empty()) return usageError(problem);

    // A closed pipe is reported as a write error rather than ending the process silently.
    signal(SIGPIPE, SIG_IGN);
    installTempCleanupOnSignals();
    if (inputIsFolder) return runFolder(job);
    if (job.hasSweep) return runSweep(job);
    return runSingle(job);
}
