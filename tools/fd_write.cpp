// fd_write: the one EINTR-safe write loop of the render tool.
#include "fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Sends the buffer from a moving pointer: an interrupted write repeats with pointer and size
// unchanged, a short one advances both. Size 0 succeeds without calling write; after a failure,
// earlier bytes may already be written.
bool writeAll(int fd, const void* data, size_t size, std::string& reason) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            return false;
        }
        if (n == 0) {
            reason = "the output takes no more bytes";
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
