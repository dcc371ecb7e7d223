// skewbit-decode: the sealed decoder program, the only program that links
// decoders: FreeImage here, libav's demuxers and decoders in its clip module
// (skewbit-clip.so beside it, clip_module.h), which only the clip mode loads, so a
// picture's decoder starts without libav's libraries. Started by the loader's
// client and the render tool's clip and picture-encoder clients, never by hand:
//   skewbit-decode [--self-test MODE]              a picture (ofDecoderHelper)
//   skewbit-decode --clip NAME [--self-test MODE]  a clip (video_child_main, in the module)
//   skewbit-decode --encode [--self-test MODE]     a still picture encoded (ofEncoderMode)
// `--self-test MODE` (tests only) makes it act out a fault once sealed.
#include "clip_module.h"
#include "ofDecoderModes.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {
void say(const std::string& line) {
    const std::string text = "skewbit-decode: " + line + "\n";
    if (write(2, text.data(), text.size()) < 0) return;
}

// The clip mode: its module, from the folder of this program's resolved path,
// loaded whole (RTLD_NOW) before anything else; the mode seals itself. 127, as
// for a missing library, when it cannot be loaded.
int loadAndRunClipMode(const std::string& nameHint, const std::string& selfTest) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return say("cannot find its clip module: /proc/self/exe unreadable"), 127;
    std::string path(self, static_cast<size_t>(n));
    path.erase(path.rfind('/') + 1);
    path += SKEWBIT_CLIP_MODULE;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return say(std::string("cannot load its clip module: ") + dlerror()), 127;
    const auto entry = reinterpret_cast<ClipModeEntry>(dlsym(module, kClipModeEntry));
    if (!entry) return say("cannot load its clip module: " + path + " has no " + kClipModeEntry), 127;
    return entry(nameHint.c_str(), selfTest.c_str());
}
}  // namespace

int main(int argc, char** argv) {
    std::string clip, selfTest;
    bool isClip = false, isEncode = false, ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        if (std::strcmp(argv[i], "--clip") == 0 && i + 1 < argc && !isClip && !isEncode) {
            isClip = true;
            clip = argv[++i];
        } else if (std::strcmp(argv[i], "--encode") == 0 && !isClip && !isEncode) {
            isEncode = true;
        } else if (std::strcmp(argv[i], "--self-test") == 0 && i + 1 < argc && selfTest.empty()) {
            selfTest = argv[++i];
        } else {
            ok = false;
        }
    }
    if (!ok) {
        static const char usage[] = "skewbit-decode: decodes pictures and clips for Skewbit; not for use by hand\n";
        return write(2, usage, sizeof usage - 1) < 0 ? 2 : 2;
    }
    // Sealed, it may not run the exit handlers' calls: leave at once.
    _exit(isClip ? loadAndRunClipMode(clip, selfTest) : isEncode ? runEncodeMode(selfTest) : runPictureMode(selfTest));
}
