// skewbit-decode: the sealed decoder program, the only program that links
// decoders (FreeImage, libav's demuxers and decoders) and FreeImage. Started by
// the loader's client and the render tool's clip and picture-encoder clients,
// never by hand:
//   skewbit-decode [--self-test MODE]              a picture (ofDecoderHelper)
//   skewbit-decode --clip NAME [--self-test MODE]  a clip (video_child_main)
//   skewbit-decode --encode [--self-test MODE]     a still picture encoded (ofEncoderMode)
// `--self-test MODE` (tests only) makes it act out a fault once sealed.
#include "ofDecoderModes.h"

#include <unistd.h>

#include <cstring>
#include <string>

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
    _exit(isClip ? runClipMode(clip, selfTest) : isEncode ? runEncodeMode(selfTest) : runPictureMode(selfTest));
}
