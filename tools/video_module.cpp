// video_module: the tool's side: skewbit-video.so loaded on first use (tool_module),
// under a lock, and kept for the rest of the run.
#include "video_module.h"

#include "output_file.h"
#include "tool_module.h"

#include <mutex>

namespace {
// Owns its OutputFile by value, so the file object lives exactly as long as the VideoFile that is
// handed to a sink.
class OutputVideoFile final : public VideoFile {
public:
    bool open(const std::string& path, bool force, std::string& reason) override { return file_.open(path, force, reason); }
    int fd() const override { return file_.fd(); }
    bool commit(std::string& reason) override { return file_.commit(reason); }
    void discard() override { file_.discard(); }

private:
    OutputFile file_;
};
}  // namespace

const VideoModule* videoModule(std::string& reason) {
    static std::mutex loading;
    static const VideoModule* module = nullptr;
    // Keeps the first recorded failure: once it is set, later calls skip the load and return null
    // with the same text.
    static std::string problem;
    // Held through the whole load, so a second thread waits here and then finds either the module
    // or the problem already set.
    std::lock_guard<std::mutex> lock(loading);
    if (!module && problem.empty()) {
        const auto entry = reinterpret_cast<VideoModuleEntry>(
            loadToolModule(SKEWBIT_VIDEO_MODULE, kVideoModuleEntry, "the video encoders", problem));
        // The entry returns null when asked for a version other than its own.
        module = entry ? entry(kVideoModuleVersion) : nullptr;
        if (entry && !module) problem = "cannot start the video encoders: " SKEWBIT_VIDEO_MODULE " is another version's";
    }
    if (!module) reason = problem;
    return module;
}

std::unique_ptr<VideoFile> outputVideoFile() { return std::make_unique<OutputVideoFile>(); }
