// ofIsolatedDecode: fork, decode in the child, stream [width, height, bytes per
// pixel, pixels] back through a pipe, and reap the child whatever happened.
#include "ofIsolatedDecode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

struct Header {
    int32_t width, height, bytesPerPixel;
};

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool writeAll(int fd, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes before `deadline`.
bool readAll(int fd, void* data, size_t size, double deadline) {
    unsigned char* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        const double left = deadline - now();
        if (left <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = read(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;  // the child ended early
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void runChild(int fd, const std::function<bool(ofLoadedPixels&)>& decode,
                           const ofDecodeLimits& limits) {
    if (limits.addressSpace > 0) {
        rlimit rl{limits.addressSpace, limits.addressSpace};
        setrlimit(RLIMIT_AS, &rl);
    }
    rlimit core{0, 0};  // a crashing decoder leaves no core file behind
    setrlimit(RLIMIT_CORE, &core);
    ofLoadedPixels pixels;
    bool ok = decode(pixels) && !pixels.empty();
    if (ok) {
        const Header h{pixels.width, pixels.height, pixels.bytesPerPixel};
        ok = writeAll(fd, &h, sizeof h) && writeAll(fd, pixels.data.data(), pixels.data.size());
    }
    _exit(ok ? 0 : 1);
}

}  // namespace

bool ofDecodeIsolated(const std::function<bool(ofLoadedPixels&)>& decode, const ofDecodeLimits& limits,
                      ofLoadedPixels& out) {
    out.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        runChild(fds[1], decode, limits);
    }
    close(fds[1]);

    const double deadline = now() + limits.seconds;
    Header h{0, 0, 0};
    bool ok = readAll(fds[0], &h, sizeof h, deadline) && h.width > 0 && h.height > 0 &&
              (h.bytesPerPixel == 1 || h.bytesPerPixel == 3 || h.bytesPerPixel == 4) &&
              static_cast<long long>(h.width) * h.height <= kMaxPicturePixels;
    if (ok) {
        out.data.resize(static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * h.bytesPerPixel);
        ok = readAll(fds[0], out.data.data(), out.data.size(), deadline);
    }
    close(fds[0]);

    // Everything needed is read (or the time is up): the child must be gone now.
    int status = 0;
    auto reap = [&](int flags) {
        pid_t r;
        do r = waitpid(pid, &status, flags);
        while (r < 0 && errno == EINTR);
        return r;
    };
    pid_t done = reap(WNOHANG);
    while (done == 0 && now() < deadline) {
        timespec pause{0, 2000000L};
        nanosleep(&pause, nullptr);
        done = reap(WNOHANG);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        reap(0);
        ok = false;
    }
    ok = ok && done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ok) {
        out.width = h.width;
        out.height = h.height;
        out.bytesPerPixel = h.bytesPerPixel;
    } else {
        out.clear();
    }
    return ok;
}
