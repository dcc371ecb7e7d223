// picture_measure: the memory budget's view of a picture: the decoder program reads
// its header (nothing is decoded) and tells its size and the expected peak of its
// load for that format (ofMeasurePicture); measureCeiling bounds the measuring.
#include "picture_measure.h"

#include "ofDecodeProtocol.h"
#include "ofImageLoader.h"

#include <sys/stat.h>

#include <algorithm>

uint64_t measureCeiling(const std::string& path) {
    struct stat st;
    const uint64_t size = stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return decodeproto::addressSpace(std::min<uint64_t>(size, kMaxPictureFileBytes), 0);
}

bool measurePicture(const std::string& path, PictureMeasure& out) {
    out = PictureMeasure();
    ofPictureMeasure m;
    if (!ofMeasurePicture(path, m).ok()) return false;
    out.width = m.width;
    out.height = m.height;
    out.loadPeak = m.peakBytes;
    return true;
}
