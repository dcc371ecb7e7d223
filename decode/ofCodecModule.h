// ofCodecModule: the decoder program's side of its codecs module (codec_module.h):
// loads skewbit-codecs.so from beside the program's resolved path (or the path a
// test sets) once, and decodes through it into a FreeImage bitmap like every other
// picture's. Loading opens files: the program does it before its seal.
#pragma once
#include "ofCodecSniff.h"

#include <FreeImage.h>

#include <cstddef>
#include <string>
#include <vector>

// For tests and tools that decode in their own process: where the module is.
void ofSetCodecModulePath(const std::string& path);
// Loads the module now; false with `why` when it cannot be loaded.
bool ofLoadCodecModule(std::string& why);

struct ofCodecProbe {
    int result = 0;  // codec_module.h's kCodecOk, kCodecDamaged, kCodecNoMemory; -1: no module
    std::string why;
    int width = 0, height = 0;
    bool alpha = false;
};
ofCodecProbe ofProbeCodec(ofCodec codec, const unsigned char* data, size_t size, bool stored);

// A 24- or 32-bit bitmap, or nullptr with `probe.result` and `probe.why` set. The
// picture's ICC profile, if any, goes to `icc`.
FIBITMAP* ofDecodeCodec(ofCodec codec, const unsigned char* data, size_t size, bool stored, int threads,
                        ofCodecProbe& probe, std::vector<unsigned char>& icc);
