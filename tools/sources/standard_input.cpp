// standard_input: a memfd filled from fd 0 in 1 MiB reads. Once 64 KiB are in, they
// are checked by the signature checks that pick a file's decoder; shorter inputs go
// to the decoders whole, which say what is wrong with them.
#include "standard_input.h"

#include "media_sniff.h"
#include "ofFdIo.h"
#include "ofImageLoader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
// Enough for every signature the sniffers look at (a GIF's or PNG's first blocks
// and chunks, an MP4's first boxes).
constexpr size_t kSniffBytes = 64 << 10;
}

StandardInput::~StandardInput() {
    if (fd_ >= 0) close(fd_);
}

bool StandardInput::spool(std::string& reason) {
    fd_ = memfd_create("skewbit-stdin", MFD_CLOEXEC);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    std::vector<char> buffer(1 << 20);
    long long total = 0;
    bool sniffed = false;
    for (;;) {
        const ssize_t n = read(0, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (n > 0) {
            int error = 0;
            if (!ofWriteFully(fd_, buffer.data(), static_cast<size_t>(n), error)) {
                reason = std::strerror(error);
                return false;
            }
            total += n;
        }
        if (total > kMaxPictureFileBytes) {
            reason = "larger than " + std::to_string(kMaxPictureFileBytes >> 30) +
                     " GiB, the largest file this tool reads";
            return false;
        }
        if (!sniffed && total >= static_cast<long long>(kSniffBytes)) {
            sniffed = true;
            if (sniffMedia(path_) == MediaKind::Other) {
                reason = "unknown format";
                return false;
            }
        }
        if (n == 0) break;
    }
    if (total == 0) {
        reason = "empty file";
        return false;
    }
    return true;
}
