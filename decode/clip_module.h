// clip_module: the entry of skewbit-decode's clip mode, which lives in a module of
// its own (skewbit-clip.so, beside the program) so that only a clip's decoder
// loads libav; the program loads it with dlopen for --clip alone.
#pragma once

extern "C" {
// runClipMode (ofDecoderModes.h) behind a C name; `selfTest` is "" when none.
// The module's one exported symbol.
__attribute__((visibility("default"))) int skewbitClipMode(const char* nameHint, const char* selfTest);
}

// The name dlsym looks up, and the entry's type.
inline constexpr char kClipModeEntry[] = "skewbitClipMode";
using ClipModeEntry = int (*)(const char* nameHint, const char* selfTest);
