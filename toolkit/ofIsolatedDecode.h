// ofIsolatedDecode: runs a picture decoder in a forked child process, so that a
// decoder crash, hang or runaway allocation on a hostile file costs only that
// child: the caller sees a failed decode. The child hands back its pixels over a
// pipe and ends with _exit, touching nothing else of the parent's (GL, X, stdio).
#pragma once
#include "ofImageLoader.h"

#include <functional>

// Limits of one isolated decode.
struct ofDecodeLimits {
    double seconds = 10.0;                 // wall-clock time for decoding and hand-over
    unsigned long long addressSpace = 0;   // child's RLIMIT_AS in bytes; 0 for none
};

// Calls `decode` in a child. True, with `out` filled, when the child decoded a
// picture and handed all of it over within the limits; else false, `out` empty.
bool ofDecodeIsolated(const std::function<bool(ofLoadedPixels&)>& decode, const ofDecodeLimits& limits,
                      ofLoadedPixels& out);
