// plan: mode selection and every check that needs more than the command line (the
// input's content, OUTPUT's format, what lies at the paths), in one place, before
// any work starts. Standard input is read here, once, so its content decides.
#pragma once
#include "render_job.h"
#include "standard_input.h"

// Fills the decided part of `job`. Returns -1 to go on, or the exit status after
// printing the message (2 for usage errors, 1 for an input that is not there or
// cannot be read).
int planRun(RenderJob& job, StandardInput& standardInput);
