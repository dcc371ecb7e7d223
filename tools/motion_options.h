// motion_options: skewbit-render's command line for clips, animated pictures and
// sweeps as video: the options it adds, when a run is a motion run, and the checks
// and dispatch of such a run (the pipeline itself is motion_job).
#pragma once
#include "render_jobs.h"

#include <functional>
#include <string>

namespace CLI {
class App;
}

struct MotionOptions {
    std::string keysAt;
    std::string fps;
    std::string duration;  // seconds, decimal
    std::string crf;       // a whole decimal number

    std::string preset;
    bool keysAtGiven = false, fpsGiven = false, durationGiven = false, crfGiven = false, presetGiven = false;
};

// Adds --keys-at, --duration, --fps, --crf and --preset to `app`.
void addMotionOptions(CLI::App& app, MotionOptions& options);

// Call after parsing: fills the *Given flags. True when the run is a motion run:
// a motion option is given, OUTPUT is .mp4/.mov/.mkv/.webm, INPUT is a clip, or
// INPUT is an animated GIF/APNG written to .gif or (without --sweep) to --frames-dir.
bool isMotionRun(const CLI::App& app, MotionOptions& options, const RenderJob& job, bool hasOutput);

// Checks and runs a motion job. Usage errors go through `usageError` (exit 2).
int runMotion(const RenderJob& job, const MotionOptions& options, bool hasOutput, bool hasKeys,
              const std::function<int(const std::string&)>& usageError);

// The --help text about motion runs.
extern const char* const kMotionHelp;
