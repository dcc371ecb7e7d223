// pipeline: the one run loop. Every run is FrameSource -> Glitcher -> FrameSinks:
// a picture is a source of one frame, a sweep one fresh Glitcher per frame of a still
// source, a clip (or an animated picture, or a still with --duration) one Glitcher
// for the whole stream; a folder is one such picture run per entry. runJob carries
// out a job that planRun has checked; it returns the exit status (0, or 1 after one
// line per picture or frame it could not read or write).
#pragma once
#include "render_job.h"

int runJob(const RenderJob& job);
