// ofIsolatedDecode: runs one decode in the decoder program skewbit-decode (its
// picture mode, through ofChildProcess), fed the file's bytes over a pipe, limited
// in CPU time and memory to what the picture's size needs, and reaped whatever
// happens. Pixels arrive straight in the caller's buffer.
#pragma once
#include "ofLoadResult.h"

#include <cstdint>
#include <string>

// Decodes the `size` bytes readable from `fd` (a regular file, read from its
// start). `hint` is "x.EXT" from the file's name, or empty. With `peakBytes`
// given, only the header is read: the picture's size goes to `out` (no pixels)
// and the decoder's expected peak memory to `*peakBytes`.
ofLoadResult ofDecodeInHelper(const std::string& helper, int fd, uint64_t size, const std::string& hint,
                              const ofLoadOptions& options, ofLoadedPixels& out,
                              unsigned long long* peakBytes = nullptr);
