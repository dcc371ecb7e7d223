// picture_measure: what the memory budget holds for a picture before its header is
// read; once read, the loader tells the size and the expected peak of the decode
// itself (ofLoadOptions::beforeDecode), before decoding.
#pragma once
#include <cstdint>
#include <string>

// The most memory measuring the file at `path` can take: the decoder reads the
// header under an address-space limit of 1 GiB and the file twice over. Reading a
// header is not always cheap: FreeImage's JPEG reader sets up the whole
// coefficient buffer of a progressive JPEG (3 bytes a pixel) before it stops.
uint64_t measureCeiling(const std::string& path);
