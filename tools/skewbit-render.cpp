// skewbit-render: Skewbit's glitch without a window. Renders what the window would
// show for given start values and key presses, for one picture (a file or standard
// input), a folder, a parameter sweep (frames or an animated GIF), or a clip or
// animated picture as video (motion_options.cpp). Exit 0 ok, 1 picture not read
// or written, 2 usage error.
#include "motion_options.h"
#include "output_options.h"
#include "ofLog.h"
#include "picture_encoder.h"
#include "render_jobs.h"
#include "temp_registry.h"
#include "video_child.h"

#include "ofImageLoader.h"

#include <CLI/CLI.hpp>
#include <sched.h>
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
constexpr int kMaxJobs = 256;

int usageError(const std::string& message) {
    std::fprintf(stderr, "skewbit-render: %s\n%s\n", message.c_str(), kUsage);
    return kUsageError;
}

int coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::min(CPU_COUNT(&set), kMaxJobs);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, kMaxJobs)) : 1;
}

// A whole number option, read as decimal (010 is ten; 0x10, 1e3 and "" are usage
// errors), within [low, high].
CLI::Option* addNumber(CLI::App& app, const std::string& name, int& target, int low, int high,
                       const std::string& help) {
    return app
        .add_option_function<std::string>(
            name,
            [&target, name, low, high](const std::string& text) {
                int value = 0;
                if (!parseDecimalInt(text, value))
                    throw CLI::ValidationError(name, "'" + text + "' is not a whole decimal number");
                if (value < low || value > high)
                    throw CLI::ValidationError(name, std::to_string(value) + " is outside " + std::to_string(low) +
                                                         " to " + std::to_string(high));
                target = value;
            },
            help)
        ->type_name("N");
}

// Start values and key presses: what every frame is rendered with.
void addGlitchOptions(CLI::App& app, RenderJob& job, std::string& keys) {
    addStrengthOption(app, "--offset", job.start.offset, job.out.offset, "start offset, pixels or % of the width (default 100)");
    addNumber(app, "--interval", job.start.interval, 1, INT_MAX, "start marker interval, pixels (default 8)");
    addStrengthOption(app, "--paint", job.start.paint, job.out.paint,
                      "start length of the blanked band, bytes or % of the picture's (default 200000)");
    app.add_option("--keys", keys, "key presses to replay, one frame after each")->type_name("\"KEYS\"");
}

// Parameter sweeps: frames folder and animated GIF.
CLI::Option* addSweepOptions(CLI::App& app, RenderJob& job, std::string& sweep) {
    CLI::Option* sweepOpt =
        app.add_option("--sweep", sweep, "one frame per value")->type_name("offset|interval|paint:FROM:TO:STEP");
    app.add_option("--frames-dir", job.framesDir, "with --sweep or a clip: write DIR/frame-0001.png ...")
        ->type_name("DIR");
    CLI::Option* gifOpt = app.add_flag("--gif", job.gif, "with --sweep: write OUTPUT as an animated GIF")->needs(sweepOpt);
    addNumber(app, "--delay-ms", job.delayMs, 0, 655350,
              "with --gif: time each frame is shown, rounded to 10 ms (default 100)")
        ->needs(gifOpt);
    return sweepOpt;
}

// How the run writes and how hard it works.
void addRunOptions(CLI::App& app, RenderJob& job) {
    app.add_flag("--force", job.force, "replace existing output files (regular files only)");
    addNumber(app, "--jobs", job.jobs, 1, kMaxJobs, "pictures or frames made at once (default: one per core)");
    app.add_flag("--quiet", job.quiet, "no progress bar for sweeps, folders and clips");
    app.add_flag("--timings", job.timings, "print decode / glitch / encode times")->group("");
}

const char* const kFooter =
    "KEYS are names separated by spaces: left right up down a z; other names are\n"
    "ignored, as the window ignores other keys. The first frame uses the start values.\n"
    "Each --sweep frame starts afresh from the start values with the swept value set,\n"
    "then replays KEYS. Numbers are decimal: 010 is ten. --paint and --offset (and their\n"
    "--sweep bounds) may be percentages, of the picture's bytes and of its width, worked\n"
    "out for each picture after --width/--height/--fit scaling.\n\n"
    "Outputs appear whole or not at all. An existing output is kept unless --force is\n"
    "given, and --force replaces only regular files: a folder, device, FIFO or socket\n"
    "at OUTPUT is an error. A symlink to a file is followed (the file it points to is\n"
    "replaced, the link stays); a dangling symlink is an error. A replaced file keeps\n"
    "its permission bits but is a new file: hard links to it keep the old picture.\n"
    "With --force, --frames-dir also removes frame-N.png files an earlier, longer\n"
    "sweep left there; frame numbers have 4 digits, 5 for sweeps over 9999 frames.\n"
    "GIF delays are counted in hundredths of a second, so --delay-ms is rounded to\n"
    "10 ms; most viewers show delays under 20 ms as 100 ms.\n\n";

const char* const kExamples =
    "Examples:\n"
    "  skewbit-render photo.jpg glitched.png\n"
    "  skewbit-render --keys \"a a a z right up\" photo.jpg glitched.jpg\n"
    "  skewbit-render --sweep offset:0:300:10 --gif --delay-ms 80 photo.jpg sweep.gif\n"
    "  skewbit-render photos/ glitched/\n"
    "  cat photo.jpg | skewbit-render --keys \"a a\" - - > glitched.png\n"
    "  skewbit-render --keys-at \"1.5:z z z 3:right\" clip.mp4 glitched.mp4\n"
    "  skewbit-render --sweep offset:0:300:2 --fps 30 photo.jpg sweep.mp4\n\n"
    "Exit status: 0 done, 1 a picture could not be read or written, 2 usage error.\n";

// Checks that CLI11 cannot express; returns an empty string when the job is sound.
std::string checkJob(RenderJob& job, bool hasOutput, bool inputIsFolder) {
    namespace fs = std::filesystem;
    if (job.input.empty()) return "INPUT is empty";
    if (hasOutput && job.output.empty()) return "OUTPUT is empty";
    std::error_code ec;
    if (inputIsFolder) {
        if (job.hasSweep) return "--sweep takes a single picture, not a folder";
        if (!hasOutput) return "OUTPUT folder is required when INPUT is a folder";
        if (job.output == "-") return "a folder cannot be written to standard output";
        if (fs::exists(job.output, ec) && !fs::is_directory(job.output, ec))
            return "OUTPUT must be a folder when INPUT is a folder";
        if (fs::equivalent(job.input, job.output, ec)) return "INPUT and OUTPUT are the same folder";
        return checkOutputOptions(job.out, true, -1, false);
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
    if (hasOutput && job.input != "-" && job.output != "-" && fs::equivalent(job.input, job.output, ec))
        return "INPUT and OUTPUT are the same file";
    if (job.output == "-" && isatty(1)) return "refusing to write a PNG to a terminal; redirect or pipe it";
    return checkOutputOptions(job.out, false, job.gif ? FIF_GIF : job.outputFormat, false);
}
}  // namespace

int main(int argc, char** argv) {
    // The clip decoder's child process (video_child.cpp) is this program in another mode.
    if (argc == 3 && std::strcmp(argv[1], kDecodeVideoChildFlag) == 0) return runVideoDecoderChild(argv[2]);
    // Standard output is for pictures: whatever the platform layer logs goes to standard error.
    ofSetLogStream(stderr);
    CLI::App app{"Glitch a picture the way Skewbit's window does, and write the result.\n"
                 "INPUT '-' reads the picture from standard input; OUTPUT '-' writes PNG to\n"
                 "standard output. OUTPUT's extension picks the format (png, jpg, bmp, tif,\n"
                 "webp, ...; PNG without one). INPUT may be a folder: each picture in it (and\n"
                 "each symlink to one) is written to the OUTPUT folder under its own name, as PNG.",
                 "skewbit-render"};
    app.set_version_flag("--version", std::string("skewbit-render ") + SKEWBIT_VERSION);
    app.get_formatter()->column_width(44);

    RenderJob job;
    job.jobs = coreCount();
    std::string keys, sweep;
    app.add_option("INPUT", job.input, "picture to glitch, '-' or a folder of pictures")->required()->type_name("");
    CLI::Option* outputOpt = app.add_option("OUTPUT", job.output, "file to write, '-' or a folder")->type_name("");
    addGlitchOptions(app, job, keys);
    CLI::Option* sweepOpt = addSweepOptions(app, job, sweep);
    addRunOptions(app, job);
    addOutputOptions(app, job.out);
    MotionOptions motion;  // clips, animated pictures, sweeps as video: motion_options.cpp
    addMotionOptions(app, motion);
    app.footer(kFooter + std::string(kMotionHelp) + "\n" + kExamples);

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
    if (job.hasSweep && !parseSweepOption(sweep, job.out, job.sweep, reason)) return usageError("--sweep: " + reason);
    if (isMotionRun(app, motion, job, outputOpt->count() > 0)) {
        installInterruptCleanup();
        return runMotion(job, motion, outputOpt->count() > 0, !keys.empty(), usageError);
    }
    std::error_code ec;
    const bool inputIsFolder = job.input != "-" && std::filesystem::is_directory(job.input, ec);
    const std::string problem = checkJob(job, outputOpt->count() > 0, inputIsFolder);
    if (!problem.empty()) return usageError(problem);

    // A closed pipe is reported as a write error rather than ending the process silently.
    signal(SIGPIPE, SIG_IGN);
    installInterruptCleanup();
    ofInitFreeImage();  // once, before any worker thread
    if (inputIsFolder) return runFolder(job);
    if (job.hasSweep) return runSweep(job);
    return runSingle(job);
}
