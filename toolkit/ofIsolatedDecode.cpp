// ofIsolatedDecode: the loader's end of a conversation with skewbit-decode (see
// ofDecodeProtocol.h). Limits are set from here with prlimit: a short CPU budget
// while the helper reads headers, then one that follows the picture's pixel count.
// Everything the helper says is checked; any fault becomes a reason, never a hang.
#include "ofIsolatedDecode.h"

#include "ofDecodeProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

extern char** environ;

namespace {

using namespace decodeproto;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int msUntil(double deadline) {
    const double left = deadline - now();
    return left <= 0 ? 0 : static_cast<int>(std::min(left * 1000.0 + 1, 1e9));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, double deadline) {
    for (;;) {
        const int ms = msUntil(deadline);
        if (ms == 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

bool writeAll(int fd, const void* data, size_t size, double deadline) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        const ssize_t n = write(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly `size` bytes before `deadline`; false on end of file or time.
bool readAll(int fd, void* data, size_t size, double deadline) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        if (!ready(fd, POLLIN, deadline)) return false;
        const ssize_t n = read(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A helper that dies makes writes to its pipe raise SIGPIPE. It is held back in
// this thread only (the process's handlers stay as they are) and discarded.
class HoldSigpipe {
public:
    HoldSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~HoldSigpipe() {
        if (!wasPending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

void setLimit(pid_t pid, __rlimit_resource resource, rlim_t soft, rlim_t hard) {
    const rlimit rl{soft, hard};
    prlimit(pid, resource, &rl, nullptr);  // fails only when the helper is gone already
}

rlim_t wholeSeconds(double s) { return static_cast<rlim_t>(std::ceil(s)); }

std::string cleanText(const char (&text)[kTextBytes]) {
    std::string s(text, strnlen(text, kTextBytes));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return s;
}

ofLoadResult failure(ofLoadReason reason, std::string text) {
    ofLoadResult r;
    r.reason = reason;
    r.text = std::move(text);
    return r;
}

class HelperRun {
public:
    ~HelperRun() {
        closePipes();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            reap(0);
        }
    }

    // Starts the helper with its pipes on fd 0 and 1, default signal handling and
    // an environment of its own; everything else the caller has open stays out.
    int start(const std::string& helper, const std::string& selfTest) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0) return errno;
        if (pipe2(fromChild, O_CLOEXEC) != 0) {
            const int e = errno;
            close(toChild[0]);
            close(toChild[1]);
            return e;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> env = {"OMP_NUM_THREADS=1"};  // LibRaw's OpenMP: no threads
#ifdef SKEWBIT_ASAN
        // Leak checking, symbolising and describing a faulting address need threads,
        // programs and files the seal forbids: a fault in the decoder is left to kill
        // it plainly (the fuzz target is where decoder faults get full reports).
        const char* asan = getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "detect_leaks=0:symbolize=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0");
        if (const char* ubsan = getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
#endif
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string name = "skewbit-decode", flag = "--self-test", mode = selfTest;
        std::vector<char*> argv = {&name[0]};
        if (!selfTest.empty()) argv.insert(argv.end(), {&flag[0], &mode[0]});
        argv.push_back(nullptr);

        const int err = posix_spawn(&pid_, helper.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        if (err != 0) {
            pid_ = -1;
            closePipes();
            return err;
        }
        fcntl(in_, F_SETFL, O_NONBLOCK);
        return 0;
    }

    pid_t pid() const { return pid_; }
    int in() const { return in_; }
    int out() const { return out_; }
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Waits for the helper to end (it should, having answered or failed) and
    // says why it ended when that was not a clean exit. `deadline`: then it is killed.
    ofLoadResult end(double deadline, double cpuSeconds) {
        closePipes();
        int status = 0;
        bool killed = false;
        while (reap(WNOHANG) == 0) {
            if (now() >= deadline) {
                kill(pid_, SIGKILL);
                killed = true;
                reap(0);
                break;
            }
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
        status = status_;
        pid_ = -1;
        if (killed)
            return failure(ofLoadReason::DecoderStopped, "decoder stopped: no answer within " +
                                                             std::to_string(static_cast<long>(waitLimit_)) + " s");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ofLoadResult();
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNoMemory)
            return failure(ofLoadReason::DecoderStopped, "decoder stopped: it ran out of its memory limit");
        if (WIFEXITED(status))
            return failure(ofLoadReason::DecoderCrashed,
                           "decoder crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (sig == SIGSYS)
            return failure(ofLoadReason::DecoderStopped, "decoder stopped: it tried a system call it may not make");
        if (sig == SIGXCPU || sig == SIGKILL)
            return failure(ofLoadReason::DecoderStopped, "decoder stopped: it used up its " +
                                                             std::to_string(wholeSeconds(cpuSeconds)) +
                                                             " s of CPU time");
        const char* abbrev = sig ? sigabbrev_np(sig) : nullptr;
        return failure(ofLoadReason::DecoderCrashed,
                       std::string("decoder crashed (signal ") + (abbrev ? std::string("SIG") + abbrev : std::to_string(sig)) + ")");
    }

    // The same after a reply that broke off: a clean exit is a fault too.
    ofLoadResult fault(double deadline, double cpuSeconds) {
        ofLoadResult r = end(deadline, cpuSeconds);
        return r.ok() ? failure(ofLoadReason::DecoderCrashed, "decoder crashed: its reply was cut short") : r;
    }

    void setWaitLimit(double seconds) { waitLimit_ = seconds; }

private:
    pid_t reap(int flags) {
        pid_t r;
        do r = waitpid(pid_, &status_, flags);
        while (r < 0 && errno == EINTR);
        return r < 0 ? pid_ : r;  // already gone counts as ended
    }
    void closePipes() {
        closeInput();
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = 0;
    double waitLimit_ = 0;
};

// Streams the file to the helper through a small buffer: the parent never holds it whole.
bool sendFile(int fd, uint64_t size, int to, double deadline, int& readError) {
    std::vector<unsigned char> buf(256 * 1024);
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readError = n < 0 ? errno : EIO;
            return false;
        }
        if (!writeAll(to, buf.data(), static_cast<size_t>(n), deadline)) return false;
        at += static_cast<uint64_t>(n);
    }
    return true;
}

bool validReason(int32_t r) { return r >= 0 && r <= static_cast<int32_t>(ofLoadReason::HelperNotFound); }
bool validSize(int32_t w, int32_t h) {
    return w > 0 && h > 0 && static_cast<long long>(w) * h <= kMaxPicturePixels;
}

}  // namespace

ofLoadResult ofDecodeInHelper(const std::string& helper, int fd, uint64_t size, const std::string& hint,
                              const ofLoadOptions& options, ofLoadedPixels& out) {
    out.clear();
    HoldSigpipe holdSigpipe;
    HelperRun run;
    if (const int err = run.start(helper, options.selfTest))
        return failure(err == ENOENT || err == EACCES || err == ENOEXEC ? ofLoadReason::HelperNotFound
                                                                        : ofLoadReason::DecoderCrashed,
                       "decoder helper not found: " + helper + " (" + std::strerror(err) + ")");
    const pid_t pid = run.pid();

    // Header reading: a short CPU budget; the hard limits already cover the largest picture.
    const bool fixedCpu = options.cpuSeconds > 0;
    const double maxCpu = fixedCpu ? options.cpuSeconds : decodeCpuSeconds(kMaxPicturePixels);
    double cpu = fixedCpu ? options.cpuSeconds : kProbeCpuSeconds;
    setLimit(pid, RLIMIT_CORE, 0, 0);
    setLimit(pid, RLIMIT_CPU, wholeSeconds(cpu), wholeSeconds(maxCpu) + 1);
#ifndef SKEWBIT_ASAN  // the sanitizer reserves terabytes of address space for itself
    setLimit(pid, RLIMIT_AS, addressSpace(size, 0), addressSpace(size, kMaxPicturePixels));
#endif
    double wall = options.wallSeconds > 0 ? options.wallSeconds : wallSeconds(cpu);
    double deadline = now() + wall;
    run.setWaitLimit(wall);

    Request req{};
    req.magic = kMagic;
    req.flags = options.rgb ? kFlagRgb : 0;
    req.size = size;
    snprintf(req.hint, sizeof req.hint, "%s", hint.c_str());
    int readError = 0;
    if (!writeAll(run.in(), &req, sizeof req, deadline) || !sendFile(fd, size, run.in(), deadline, readError)) {
        if (readError) return failure(ofLoadReason::Unreadable, std::string("unreadable: ") + std::strerror(readError));
        return run.fault(deadline, cpu);
    }

    Probe probe{};
    if (!readAll(run.out(), &probe, sizeof probe, deadline)) return run.fault(deadline, cpu);
    const std::string probeText = cleanText(probe.text);
    if (!validReason(probe.reason) || (probe.reason == 0 && !validSize(probe.width, probe.height)))
        return failure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    if (probe.reason != 0) {
        ofLoadResult ended = run.end(deadline, cpu);
        return ended.ok() ? failure(static_cast<ofLoadReason>(probe.reason), probeText) : ended;
    }

    // Decoding: the budget follows the pixel count.
    const long long pixels = static_cast<long long>(probe.width) * probe.height;
    if (!fixedCpu) cpu = decodeCpuSeconds(pixels);
    setLimit(pid, RLIMIT_CPU, wholeSeconds(cpu), wholeSeconds(cpu) + 1);
#ifndef SKEWBIT_ASAN
    setLimit(pid, RLIMIT_AS, addressSpace(size, pixels), addressSpace(size, pixels));
#endif
    wall = options.wallSeconds > 0 ? options.wallSeconds : wallSeconds(cpu);
    deadline = now() + wall;
    run.setWaitLimit(wall);
    const char go = 'g';
    if (!writeAll(run.in(), &go, 1, deadline)) return run.fault(deadline, cpu);
    run.closeInput();

    Pixels head{};
    if (!readAll(run.out(), &head, sizeof head, deadline)) return run.fault(deadline, cpu);
    const std::string text = cleanText(head.text);
    if (!validReason(head.reason)) return failure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    if (head.reason != 0) {
        ofLoadResult ended = run.end(deadline, cpu);
        return ended.ok() ? failure(static_cast<ofLoadReason>(head.reason), text) : ended;
    }
    const int bpp = head.bytesPerPixel;
    if (!validSize(head.width, head.height) || (options.rgb ? bpp != 3 : (bpp != 1 && bpp != 3 && bpp != 4)))
        return failure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    try {
        out.data.resize(static_cast<size_t>(head.width) * static_cast<size_t>(head.height) * bpp);
    } catch (const std::bad_alloc&) {
        out.clear();
        return failure(ofLoadReason::TooLarge, "too large: no memory for " + std::to_string(head.width) + " x " +
                                                   std::to_string(head.height) + " pixels");
    }
    if (!readAll(run.out(), out.data.data(), out.data.size(), deadline)) {
        out.clear();
        return run.fault(deadline, cpu);
    }
    ofLoadResult ended = run.end(deadline, cpu);
    if (!ended.ok()) {
        out.clear();
        return ended;
    }
    out.width = head.width;
    out.height = head.height;
    out.bytesPerPixel = bpp;
    ended.warning = text;
    return ended;
}
