// render_jobs: the three things skewbit-render does once its options are checked:
// one picture, a folder of pictures, or a parameter sweep, each as
// source -> Glitcher -> sink. Folders and sweeps run on `jobs` worker threads and
// write their results in order. Each returns the exit status (0, or 1 after
// printing one line per picture or frame it could not read or write).
#pragma once
#include "output_options.h"
#include "render_lib.h"

#include <string>
#include <vector>

struct RenderJob {
    std::string input;      // a picture, "-" for standard input, or a folder
    std::string output;     // a file, "-" for standard output, or a folder
    int outputFormat = 0;   // FreeImage format for a single output
    GlitchParams start;
    std::vector<int> keys;
    bool hasSweep = false;
    Sweep sweep;
    std::string framesDir;  // with a sweep: one PNG per frame here
    bool gif = false;       // with a sweep: OUTPUT is an animated GIF
    int delayMs = 100;
    bool force = false;
    bool quiet = false;
    int jobs = 1;           // worker threads for folders and sweeps; cores for one picture or a clip's PNG frames
    bool timings = false;   // print decode / glitch / encode times on stderr
    OutputOptions out;      // sizes, folder format, quality, percentages (output_options.h)
};

int runSingle(const RenderJob& job);
int runFolder(const RenderJob& job);
int runSweep(const RenderJob& job);

// Prints "skewbit-render: WHAT: WHY" on standard error.
void reportError(const std::string& what, const std::string& why);
