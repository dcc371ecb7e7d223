// motion_job: one motion run, streaming: source -> (retiming to --fps) -> one
// Glitcher for the whole clip -> sink (video file and/or numbered PNG frames).
// Holds one source frame (a shared slot of the decoder child, which decodes up to
// three ahead), one output buffer and the encoder's own queue; a GIF takes two
// passes over the source (palette, then frames).
#pragma once
#include "keys_at.h"
#include "output_options.h"
#include "render_lib.h"
#include "video_sink.h"

#include <string>
#include <vector>

struct MotionJob {
    std::string input;
    bool stillInput = false;   // a picture, through the picture loader
    std::string output;        // video file; empty when only --frames-dir
    std::string framesDir;     // numbered PNG frames; empty when none
    SinkSettings sink;
    GlitchParams start;
    std::vector<TimedKey> keysAt;
    bool hasSweep = false;
    Sweep sweep;
    std::vector<int> keys;     // a still sweep replays these on every frame
    Rational fps{0, 1};        // {0,1}: keep the clip's own timing (stills: 25)
    double duration = 0;       // seconds, a still picture with --keys-at
    bool force = false;
    bool quiet = false;
    int threads = 1;           // cores a PNG frame's encoder may use (frames come one at a time)
    OutputOptions out;         // sizes and percentages (output_options.h)
};

// Runs the job; returns the exit status (0, or 1 after one line on stderr).
int runMotionJob(const MotionJob& job);
