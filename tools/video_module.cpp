// video_module: the tool's side: skewbit-video.so found in the folder of the decoder
// program the tool runs (the build's bundle, or lib/skewbit/... once installed),
// loaded whole (RTLD_NOW, so a missing library shows at once, not mid-clip) on first
// use, under a lock, and kept for the rest of the run.
#include "video_module.h"

#include "ofImageLoader.h"
#include "output_file.h"

#include <dlfcn.h>

#include <mutex>

namespace {
std::mutex gLoading;
const VideoModule* gModule = nullptr;
std::string gProblem;

const VideoModule* load(std::string& problem) {
    const std::string missing = "cannot start the video encoders: " SKEWBIT_VIDEO_MODULE
                                " beside skewbit-decode, or a library it needs, is missing";
    const std::string decoder = ofFindDecoderHelper();
    if (decoder.empty()) {
        problem = "cannot start the video encoders: skewbit-decode, beside which they live, not found beside the "
                  "program or in its Skewbit.app/Contents/MacOS";
        return nullptr;
    }
    const std::string path = decoder.substr(0, decoder.rfind('/') + 1) + SKEWBIT_VIDEO_MODULE;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        problem = missing;
        return nullptr;
    }
    const auto entry = reinterpret_cast<VideoModuleEntry>(dlsym(handle, kVideoModuleEntry));
    const VideoModule* module = entry ? entry(kVideoModuleVersion) : nullptr;
    if (!module) problem = "cannot start the video encoders: " + path + " is not this skewbit-render's video module";
    return module;
}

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
    std::lock_guard<std::mutex> lock(gLoading);
    if (!gModule && gProblem.empty()) {
        gModule = load(gProblem);
    }
    if (!gModule) reason = gProblem;
    return gModule;
}

std::unique_ptr<VideoFile> outputVideoFile() { return std::make_unique<OutputVideoFile>(); }
