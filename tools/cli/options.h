// options: skewbit-render's command line, declared in one place: every option, its
// type, its validator (one decimal reader, ranges, presets, key names, the --sweep
// and --keys-at languages) and the options it needs or excludes, all written into
// one RenderJob. Checks that need the input's content are planRun's (run/plan.cpp).
#pragma once
#include "render_job.h"

// Parses the command line into `job`. Returns -1 to go on, or the exit status (0
// after --help or --version, 2 after a usage error, which it has printed).
int parseCommandLine(int argc, char** argv, RenderJob& job);

// The default worker count: the cores this process may run on.
int coreCount();
