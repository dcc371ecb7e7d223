// picture_measure: what loading a picture is expected to cost, from its header, for
// the memory budget. The decoder program reads the header (nothing is decoded) and
// tells the size and the expected peak of the load for that format.
#pragma once
#include <cstdint>
#include <string>

struct PictureMeasure {
    int width = 0, height = 0;
    uint64_t loadPeak = 0;  // the decoder child at its peak, and the pixels it hands over
};

// True with `out` filled; false when the header does not give a size the loader
// would accept (the load then says why).
bool measurePicture(const std::string& path, PictureMeasure& out);
// The most memory measuring the file at `path` can take: the decoder reads the
// header under an address-space limit of 1 GiB and the file twice over. Reading a
// header is not always cheap: FreeImage's JPEG reader sets up the whole
// coefficient buffer of a progressive JPEG (3 bytes a pixel) before it stops.
uint64_t measureCeiling(const std::string& path);
