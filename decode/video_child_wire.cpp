// video_child_wire: the writing helpers both ends of the clip decoder's pipe use.
#include "video_child_wire.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wire {
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}


bool writeText(int fd, Tag tag, const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(std::min(text.size(), kMaxText));
    return writeAll(fd, &tag, 1) && writeAll(fd, &n, 4) && writeAll(fd, text.data(), n);
}

}  // namespace wire
