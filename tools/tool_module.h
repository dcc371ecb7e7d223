// tool_module: finds and loads one of skewbit-render's own modules (the video
// module, the scale module), which lie beside the decoder program the tool runs
// (the build's bundle, or lib/skewbit/Skewbit.app/... once installed), so a run
// maps a library only once it needs what the library does.
#pragma once
#include <string>

// The module `fileName`'s symbol `entry`, loaded whole (RTLD_NOW: a missing library
// shows at once, not midway) and kept for the rest of the process; null with
// "cannot start WHAT: FILE beside skewbit-decode, or a library it needs, is missing"
// (or that skewbit-decode is not found) in `reason`.
void* loadToolModule(const std::string& fileName, const char* entry, const std::string& what, std::string& reason);
