// scale_module: the tool's side: skewbit-scale.so loaded on first use (tool_module),
// under a lock, and kept for the rest of the run.
#include "scale_module.h"

#include "tool_module.h"

#include <mutex>

const ScaleModule* scaleModule(std::string& reason) {
    static std::mutex loading;
    static const ScaleModule* module = nullptr;
    static std::string problem;
    std::lock_guard<std::mutex> lock(loading);
    if (!module && problem.empty()) {
        const auto entry = reinterpret_cast<ScaleModuleEntry>(
            loadToolModule(SKEWBIT_SCALE_MODULE, kScaleModuleEntry, "the scaler", problem));
        module = entry ? entry(kScaleModuleVersion) : nullptr;
        if (entry && !module) problem = "cannot start the scaler: " SKEWBIT_SCALE_MODULE " is another version's";
    }
    if (!module) reason = problem;
    return module;
}
