// picture_source: files go to the loader by name; standard input is copied into a
// memfd first and loaded through its /proc name, so it too is decoded by the
// loader's sealed helper, skewbit-decode.
#include "picture_source.h"

#include "ofFdIo.h"
#include "picture_encoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
// No picture the loader accepts needs a bigger file (16384 x 16384 at 16 bits
// per channel with alpha is 2 GiB); more is refused rather than kept in memory.
constexpr size_t kMaxInputBytes = size_t(4) << 30;

// Copies all of standard input into a new memory file; returns its descriptor.
int spoolStandardInput(std::string& reason) {
    const int fd = memfd_create("skewbit-stdin", MFD_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(0, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            close(fd);
            return -1;
        }
        if (n == 0) break;
        int error = 0;
        if (!ofWriteFully(fd, buffer.data(), static_cast<size_t>(n), error)) {
            reason = std::strerror(error);
            close(fd);
            return -1;
        }
        total += static_cast<size_t>(n);
        if (total > kMaxInputBytes) {
            reason = "more than 4 GiB, larger than any picture this tool reads";
            close(fd);
            return -1;
        }
    }
    if (total == 0) {
        reason = "empty file";
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool PictureSource::load(std::string& reason) {
    if (loaded_) return true;
    std::string why;
    bool ok = false;
    if (path_ == "-") {
        const int fd = spoolStandardInput(why);
        if (fd >= 0) {
            ok = loadPicture("/proc/self/fd/" + std::to_string(fd), picture_, why);
            close(fd);
        }
    } else {
        ok = loadPicture(path_, picture_, why);
    }
    if (!ok) {
        reason = displayName() + ": " + why;
        return false;
    }
    loaded_ = true;
    info_.width = picture_.width;
    info_.height = picture_.height;
    info_.expectedFrames = 1;
    return true;
}

FrameSource::Item PictureSource::next(RgbFrameView& frame, AudioPacket&, std::string& reason) {
    reason.clear();
    if (handedOut_) return Item::End;
    if (!load(reason)) return Item::Error;
    handedOut_ = true;
    frame = RgbFrameView{picture_.rgb.data(), picture_.width, picture_.height, FrameTiming{}};
    return Item::Frame;
}

void PictureSource::release() {
    picture_.rgb.clear();
    picture_.rgb.shrink_to_fit();
}
