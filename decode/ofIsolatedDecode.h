// ofIsolatedDecode: runs one decode in the helper program skewbit-decode, started
// with posix_spawn (never a bare fork: the window runs threads), fed the file's
// bytes over a pipe, limited in CPU time and memory to what the picture's size
// needs, and reaped whatever happens. Pixels arrive straight in the caller's buffer.
#pragma once
#include "ofImageLoader.h"

#include <cstdint>
#include <string>

// Decodes the `size` bytes readable from `fd` (a regular file, read from its
// start). `hint` is "x.EXT" from the file's name, or empty.
ofLoadResult ofDecodeInHelper(const std::string& helper, int fd, uint64_t size, const std::string& hint,
                              const ofLoadOptions& options, ofLoadedPixels& out);
