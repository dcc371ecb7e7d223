// options: the CLI11 declarations (the help text is help.cpp's). Numbers go through
// decimalIn (the one decimal reader) before CLI11 converts them; languages (--keys,
// --sweep, --keys-at, --fps) are parsed by their option functions, so a bad value
// is a usage error naming its option before any work starts.
#include "options.h"

#include "help.h"
#include "memory_budget.h"
#include "messages.h"
#include "numbers.h"

#include <CLI/CLI.hpp>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#ifndef SKEWBIT_VERSION
// Used only when the build does not define the macro; it has to be a string literal, as it is
// appended to the text of --version.
#define SKEWBIT_VERSION "0"
#endif

namespace {
// Limits both what --jobs accepts and the default that coreCount() gives.
constexpr int kMaxJobs = 256;
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Only compares and never changes the text, so check() is enough for it. Matching is exact, and an
// empty return accepts the name.
CLI::Validator presetName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            for (const char* p : kPresets)
                if (text == p) return "";
            return "unknown preset '" + text + "' (ultrafast ... veryslow)";
        },
        "");
}

// An option whose text a parser turns into a job field; the parser's reason is the message.
template <class Parse>
CLI::Option* addParsed(CLI::App& app, const std::string& name, const std::string& help, const std::string& type,
                       Parse parse) {
    // The callback runs during app.parse(), long after this function has returned, so name and
    // parse are captured by copy. The callers' parsers hold a reference to the job, which
    // therefore has to outlive the parse. The parser's false is turned into an exception here,
    // which parseCommandLine reports as a usage error.
    return app
        .add_option_function<std::string>(
            name,
            [name, parse](const std::string& text) {
                std::string reason;
                if (!parse(text, reason)) throw CLI::ValidationError(name, reason);
            },
            help)
        ->type_name(type);
}

// Start values: one option per value of the glitch table, with its range and start.
void addGlitchOptions(CLI::App& app, RenderJob& job) {
    // Both arrays are indexed by the integer value of GlitchValueId, so their order has to follow
    // that enum. A new entry in kGlitchValues needs a slot in each, or the lookup runs past the
    // end.
    int* const targets[] = {&job.start.offset, &job.start.interval, &job.start.paint};
    // The null entry marks interval as a plain number with no percentage form; the loop below
    // branches on it.
    Percent* const percents[] = {&job.out.offset, nullptr, &job.out.paint};
    for (const GlitchValue& v : kGlitchValues) {
        const std::string help = std::string("start ") + v.name + ", " + v.unit + " (default " +
                                 std::to_string(v.start) + "): " + v.meaning;
        // Offset and paint also take a share of the picture (output_options.cpp).
        if (Percent* percent = percents[static_cast<int>(v.id)]) {
            addStrengthOption(app, std::string("--") + v.name, *targets[static_cast<int>(v.id)], *percent, v.min, v.max,
                              help + (v.id == GlitchValueId::Paint ? "; or P% of the picture's bytes"
                                                                    : "; or P% of the picture's width"));
            continue;
        }
        app.add_option(std::string("--") + v.name, *targets[static_cast<int>(v.id)], help)
            ->transform(decimalIn(v.min, v.max))
            ->type_name("N");
    }
    addParsed(app, "--keys", "key presses to replay, one frame after each", "\"KEYS\"",
              [&job](const std::string& t, std::string& why) { return parseKeyNames(t, job.keys, why); });
}

void addSweepOptions(CLI::App& app, RenderJob& job) {
    CLI::Option* sweep = addParsed(app, "--sweep", "one frame per value", "offset|interval|paint:FROM:TO:STEP",
                                   [&job](const std::string& t, std::string& why) {
                                       // Set before the text is parsed, which does no harm: a bad
                                       // sweep throws and the run ends as a usage error.
                                       job.hasSweep = true;
                                       return parseSweepOption(t, job.out, job.sweep, why);
                                   });
    app.add_option("--frames-dir", job.framesDir, "with --sweep or a clip: write DIR/frame-0001.png ...")
        ->type_name("DIR");
    // needs() makes CLI11 refuse --gif without --sweep. --delay-ms in turn needs --gif, so it
    // requires both.
    CLI::Option* gif = app.add_flag("--gif", job.gif, "with --sweep: write OUTPUT as an animated GIF")->needs(sweep);
    // The upper bound is 65535 hundredths of a second, the most that the 16-bit delay field of a
    // GIF frame can hold.
    app.add_option("--delay-ms", job.delayMs, "with --gif: time each frame is shown, rounded to 10 ms (default 100)")
        ->transform(decimalIn(0, 655350))
        ->type_name("N")
        ->needs(gif);
}

// Has to run after addSweepOptions, because it looks up --delay-ms to tie it to --fps.
void addMotionOptions(CLI::App& app, RenderJob& job) {
    addParsed(app, "--keys-at", "keys at moments of a clip, e.g. \"1.5:z z 3:right 12f:up\"", "KEYS-AT",
              [&job](const std::string& t, std::string& why) { return parseKeysAt(t, job.keysAt, why); });
    addParsed(app, "--duration", "a still picture as a clip this long (with --keys-at)", "SECONDS",
              [&job](const std::string& t, std::string& why) {
                  // The reason is filled in before parsing because parseDecimal reports only true
                  // or false; addParsed reads it only on failure. The test for more than 0 is
                  // needed since parseDecimal accepts "0".
                  why = "give seconds above 0 as a decimal number, at most a million frames";
                  return parseDecimal(t, job.duration) && job.duration > 0;
              });
    CLI::Option* fps = addParsed(app, "--fps", "video rate of a picture (default 25); retimes a clip", "RATE",
                                 [&job](const std::string& t, std::string& why) {
                                     why = "'" + t + "' is not a frame rate (a number above 0, up to 1000: 25, 29.97, 30000/1001)";
                                     return parseFps(t, job.fps);
                                 });
    // A frame delay and a frame rate would set the same timing twice, so CLI11 refuses the two
    // together. get_option throws if --delay-ms has not been declared yet.
    app.get_option("--delay-ms")->excludes(fps);
    app.add_option("--crf", job.video.crf, "quality of .mp4/.mov (23) and .webm (31); lower is better")
        ->transform(decimalIn(0, 63))
        ->type_name("N");
    // each() runs only when the option appears on the command line, so presetGiven tells an
    // explicit "--preset medium" from a preset that was left at its default.
    app.add_option("--preset", job.video.preset, "H.264 preset, ultrafast ... veryslow (medium)")
        ->check(presetName())
        ->each([&job](const std::string&) { job.presetGiven = true; })
        ->type_name("NAME");
}

void addRunOptions(CLI::App& app, RenderJob& job) {
    // The {false} suffix is CLI11's way of giving a flag its value: when present, it stores false
    // in job.autorotate instead of true.
    app.add_flag("--no-autorotate{false}", job.autorotate,
                 "keep the stored orientation (the window's view) instead of turning upright");
    app.add_option_function<std::string>(
           "--colour,--color",
           [&job](const std::string& text) {
               // Matching is exact and case-sensitive. The word "window" selects the mode called
               // Stored. When the option is absent this callback does not run and job.colour keeps
               // its initial value.
               const std::map<std::string, ofColourMode> modes = {
                   {"keep", ofColourMode::Keep}, {"srgb", ofColourMode::Srgb}, {"window", ofColourMode::Stored}};
               const auto it = modes.find(text);
               if (it == modes.end())
                   throw CLI::ValidationError("--colour", "'" + text + "' is not keep, srgb or window");
               job.colour = it->second;
           },
           "keep: pixels as stored, with their colour profile (default); srgb: turned into sRGB through their "
           "profile, for places that drop profiles; window: the window's pixels, no profile, no alpha")
        ->type_name("keep|srgb|window");
    CLI::Option* metadata = app.add_flag(
        "--keep-metadata", job.keepMetadata,
        "keep EXIF, XMP and IPTC (camera, date, copyright; orientation reset to 1, GPS removed); by default "
        "only the colour profile is kept");
    // Tied to --keep-metadata, so asking for the position alone is a usage error rather than being
    // ignored.
    app.add_flag("--keep-gps", job.keepGps, "with --keep-metadata: keep the GPS position too")->needs(metadata);
    app.add_flag("--force", job.force, "replace existing output files (regular files only)");
    app.add_option("--jobs", job.jobs, "pictures or frames made at once (default: one per core)")
        ->transform(decimalIn(1, kMaxJobs))
        ->type_name("N");
    addParsed(app, "--max-memory", "memory a folder's pictures may expect to need at once (default: half of what is available)",
              "SIZE", [&job](const std::string& t, std::string& why) { return parseMemorySize(t, job.maxMemory, why); });
    app.add_flag("--quiet", job.quiet, "no progress bar for sweeps, folders and clips");
    // An empty group name hides the option from --help while it still works.
    app.add_flag("--timings", job.timings, "print decode / glitch / encode times")->group("");
}

// The first argument that looks like an option and is none of ours (CLI11 names all
// the extra arguments, which starts with the OUTPUT an unknown option pushed out).
std::string unknownOption(const CLI::App& app, int argc, char** argv) {
    // Run only after CLI11 has failed with extra arguments. It goes through the raw arguments in
    // order and returns the first unknown option, or an empty string, in which case the caller
    // falls back to CLI11's own message.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After "--" everything is positional, so a file name starting with a dash is not taken
        // for an option.
        if (arg == "--") break;
        // A lone "-" stands for standard input or output and is skipped by the length test.
        if (arg.size() < 2 || arg[0] != '-') continue;
        int ignored = 0;
        if (parseDecimalInt(arg, ignored)) continue;  // a negative value
        // Cuts "--foo=3" to "--foo", the form in which options are declared and looked up.
        const std::string name = arg.substr(0, arg.find('='));
        if (!app.get_option_no_throw(name) && name != "--help" && name != "-h" && name != "--version") return name;
    }
    return "";
}
}  // namespace

int coreCount() {
    cpu_set_t set;
    // The affinity mask counts the cores this process may run on, which can be fewer than the
    // machine has: under taskset with 2 of 16 cores it gives 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return std::min(CPU_COUNT(&set), kMaxJobs);
    // Fallback for when the mask cannot be read. sysconf returns -1 on failure, which ends as a
    // single job.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(std::min<long>(n, kMaxJobs)) : 1;
}

// Returns -1 when the job is filled in and the run should go on; any other value is the exit
// status to end with. The job may be partly filled after a failure.
int parseCommandLine(int argc, char** argv, RenderJob& job) {
    CLI::App app{kDescription, "skewbit-render"};
    app.set_version_flag("--version", std::string("skewbit-render ") + SKEWBIT_VERSION);
    app.get_formatter()->column_width(44);
    // Set before parsing so that --jobs, when given, overwrites it.
    job.jobs = coreCount();
    app.add_option("INPUT", job.input, "picture or clip to glitch, '-' or a folder of pictures")
        ->required()
        ->type_name("");
    // OUTPUT is not marked as required, so its option pointer is kept to ask after the parse
    // whether it was given.
    CLI::Option* output = app.add_option("OUTPUT", job.output, "file to write, '-' or a folder")->type_name("");
    addGlitchOptions(app, job);
    addSweepOptions(app, job);
    addMotionOptions(app, job);
    addRunOptions(app, job);
    addOutputOptions(app, job.out);
    app.footer(helpFooter());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version by throwing as well, with exit code 0; app.exit
        // prints their text.
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        // Only leftover arguments call for the search. CLI11 would list them starting with a file
        // name that the unknown option displaced, which would point the user at the wrong word.
        const std::string unknown = dynamic_cast<const CLI::ExtrasError*>(&e) ? unknownOption(app, argc, argv) : "";
        if (!unknown.empty()) return usageError(unknown + ": unknown option");
        std::string message = e.what();
        // Keeps the first line of the message. Without a line break, find returns npos and substr
        // keeps the whole text.
        return usageError(message.substr(0, message.find('\n')));
    }
    // Counts occurrences rather than testing job.output for emptiness, so it records whether the
    // argument was present, whatever its text.
    job.hasOutput = output->count() > 0;
    return -1;
}
