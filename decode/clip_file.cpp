// clip_file: the checks of a clip's descriptor before anyone reads it.
#include "clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool checkClipFile(int fd, std::string& reason, long long* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (size) *size = st.st_size;
    if (S_ISDIR(st.st_mode)) reason = "is a folder";
    else if (!S_ISREG(st.st_mode)) reason = "not a regular file";
    else if (st.st_size == 0) reason = "empty file";
    else return true;
    return false;
}

int openClipFile(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (!checkClipFile(fd, reason)) {
        ::close(fd);
        return -1;
    }
    // Non-blocking only so that opening a FIFO cannot hang; reads of a file block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}
