// picture_measure: what reading a picture's header may take at most, for the
// memory budget's first hold.
#include "picture_measure.h"

#include "ofDecodeProtocol.h"
#include "ofLoadResult.h"

#include <sys/stat.h>

#include <algorithm>

uint64_t measureCeiling(const std::string& path) {
    struct stat st;
    const uint64_t size = stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return decodeproto::addressSpace(std::min<uint64_t>(size, kMaxPictureFileBytes), 0);
}
