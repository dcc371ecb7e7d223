// ofFdIo: whole-buffer read and write loops on blocking descriptors: a signal
// (EINTR) retries, a short transfer carries on from where it stopped.
#include "ofFdIo.h"

#include <unistd.h>

#include <cerrno>

bool ofWriteFully(int fd, const void* data, size_t size, int& error) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ofReadFully(int fd, void* data, size_t size, int& error) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
