// picture_measure: the first half of the loader's conversation with skewbit-decode
// (ofDecodeProtocol.h): the request and the file, then its probe; the helper is told
// nothing more, so it ends without decoding.
#include "picture_measure.h"

#include "ofDecodeProtocol.h"
#include "ofHelperProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
using namespace decodeproto;

// The decoder's memory for a w x h picture of a format not known here: the file it
// holds, a working bitmap of the widest pixel type (16 bytes a pixel) with its 8-bit
// copy and conversion buffers (12 more; its address space is capped at 32 bytes a
// pixel), the RGB it hands over (3), and the program itself.
uint64_t worstLoadPeak(uint64_t fileBytes, uint64_t pixels) { return (uint64_t(16) << 20) + fileBytes + 31 * pixels; }

bool sendFile(int fd, uint64_t size, int to, double deadline) {
    std::vector<unsigned char> buf(256 * 1024);
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !ofWriteAll(to, buf.data(), static_cast<size_t>(n), deadline)) return false;
        at += static_cast<uint64_t>(n);
    }
    return true;
}

bool probe(const std::string& helper, int fd, uint64_t size, const std::string& path, PictureMeasure& out) {
    ofHoldSigpipe holdSigpipe;
    ofHelperProcess run;
    if (run.start(helper, "") != 0) return false;
    run.setLimit(RLIMIT_CORE, 0, 0);
    run.setLimit(RLIMIT_CPU, static_cast<rlim_t>(kProbeCpuSeconds), static_cast<rlim_t>(kProbeCpuSeconds) + 1);
#ifndef SKEWBIT_ASAN
    run.setLimit(RLIMIT_AS, addressSpace(size, 0), addressSpace(size, 0));
#endif
    const double wall = wallSeconds(kProbeCpuSeconds);
    const double deadline = ofMonotonicSeconds() + wall;
    run.setWaitLimit(wall);
    Request req{};
    req.magic = kMagic;
    req.flags = kFlagRgb;
    req.size = size;
    // "x.EXT" from the name, as the loader sends it, for formats known only by name.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && path.size() - dot - 1 <= 16)
        snprintf(req.hint, sizeof req.hint, "x%s", path.substr(dot).c_str());
    if (!ofWriteAll(run.in(), &req, sizeof req, deadline) || !sendFile(fd, size, run.in(), deadline)) return false;
    Probe p{};
    if (!ofReadAll(run.out(), &p, sizeof p, deadline)) return false;
    run.closeInput();  // no "go": the helper ends here
    run.end(deadline, kProbeCpuSeconds);
    if (p.reason != 0 || p.width <= 0 || p.height <= 0 ||
        static_cast<long long>(p.width) * p.height > kMaxPicturePixels)
        return false;
    out.width = p.width;
    out.height = p.height;
    out.loadPeak = worstLoadPeak(size, static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height));
    return true;
}
}  // namespace

uint64_t measureCeiling(const std::string& path) {
    struct stat st;
    const uint64_t size = stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return addressSpace(std::min<uint64_t>(size, kMaxPictureFileBytes), 0);
}

bool measurePicture(const std::string& path, PictureMeasure& out) {
    out = PictureMeasure();
    const std::string helper = ofFindDecoderHelper();
    if (helper.empty()) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                    st.st_size <= kMaxPictureFileBytes &&
                    probe(helper, fd, static_cast<uint64_t>(st.st_size), path, out);
    close(fd);
    return ok;
}
