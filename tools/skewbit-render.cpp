// skewbit-render: Skewbit's glitch without a window. Renders what the window would
// show for given start values and key presses, for one picture (a file or standard
// input), a folder, a parameter sweep, or a clip or animated picture: the command
// line (cli/), the checks and the mode (run/plan), then the one pipeline (run/).
// Exit 0 ok, 1 picture not read or written, 2 usage error.
#include "ofLog.h"
#include "ofImageLoader.h"
#include "options.h"
#include "pipeline.h"
#include "plan.h"
#include "standard_input.h"
#include "temp_registry.h"

#include <signal.h>

#include <cstring>

int main(int argc, char** argv) {
    // Standard output is for pictures: whatever the platform layer logs goes to standard error.
    ofSetLogStream(stderr);
    RenderJob job;
    const int parsed = parseCommandLine(argc, argv, job);
    if (parsed >= 0) return parsed;
    // A closed pipe, and a file grown past the size limit, are reported as write
    // errors rather than ending the process silently.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    StandardInput standardInput;
    const int planned = planRun(job, standardInput);
    if (planned >= 0) return planned;
    installInterruptCleanup();
    return runJob(job);
}
