// ofHelperProcess: spawning, limiting and reaping the decoder helper. A helper
// killed by its seal ends with SIGSYS, by its CPU limit with SIGXCPU or SIGKILL;
// its own exit status 3 means an allocation failed under its memory limit.
#include "ofHelperProcess.h"

#include "ofDecodeProtocol.h"
#include "ofSanitizer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double nowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

int msUntil(double deadline) {
    const double left = deadline - nowSeconds();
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

rlim_t wholeSeconds(double s) { return static_cast<rlim_t>(std::ceil(s)); }

}  // namespace

double ofMonotonicSeconds() { return nowSeconds(); }

namespace {
// `size` bytes through `io` (read or write) on a non-blocking pipe, waiting for it
// to be ready for `events` each time, until the deadline.
template <class Byte, class Io>
bool transferAll(int fd, short events, Byte* p, size_t size, double deadline, Io io) {
    while (size > 0) {
        if (!ready(fd, events, deadline)) return false;
        const ssize_t n = io(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

bool ofWriteAll(int fd, const void* data, size_t size, double deadline) {
    return transferAll(fd, POLLOUT, static_cast<const unsigned char*>(data), size, deadline, ::write);
}

bool ofReadAll(int fd, void* data, size_t size, double deadline) {
    return transferAll(fd, POLLIN, static_cast<unsigned char*>(data), size, deadline, ::read);
}

ofHoldSigpipe::ofHoldSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
}

ofHoldSigpipe::~ofHoldSigpipe() {
    if (!wasPending_) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

ofHelperProcess::~ofHelperProcess() {
    closePipes();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(0);
    }
}

void ofInitChildSpawnAttributes(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

std::string ofSealedChildAsanOptions() {
    const char* asan = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
           "detect_leaks=0:symbolize=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}

// Pipes on fd 0 and 1, default signal handling (the caller's blocked signals and
// handlers stay behind), an environment of its own; nothing else the caller has
// open reaches the helper.
int ofHelperProcess::start(const std::string& helper, const std::string& selfTest) {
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
#ifndef SKEWBIT_ASAN
    // Whatever a decoder prints (or a hostile file makes it print) reaches no
    // terminal; sanitizer builds keep standard error for their reports.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    posix_spawnattr_t attr;
    ofInitChildSpawnAttributes(attr);

    std::vector<std::string> env = {"OMP_NUM_THREADS=1"};  // LibRaw's OpenMP: no threads
#ifdef SKEWBIT_ASAN
    // The fuzz target is where decoder faults get full reports.
    env.push_back(ofSealedChildAsanOptions());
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

void ofHelperProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

void ofHelperProcess::closePipes() {
    closeInput();
    if (out_ >= 0) close(out_);
    out_ = -1;
}

void ofHelperProcess::setLimit(__rlimit_resource resource, rlim_t soft, rlim_t hard) {
    const rlimit rl{soft, hard};
    prlimit(pid_, resource, &rl, nullptr);  // fails only when the helper is gone already
}

pid_t ofHelperProcess::reap(int flags) {
    pid_t r;
    do r = waitpid(pid_, &status_, flags);
    while (r < 0 && errno == EINTR);
    return r < 0 ? pid_ : r;  // already gone counts as ended
}

ofLoadResult ofHelperProcess::end(double deadline, double cpuSeconds) {
    // A helper still running when its time is up has stopped answering: stop it
    // before closing its pipes, or it might end on its own and look crashed.
    bool killed = false;
    if (nowSeconds() >= deadline && reap(WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        killed = true;
        reap(0);
    }
    closePipes();
    while (!killed && reap(WNOHANG) == 0) {
        if (nowSeconds() >= deadline) {
            kill(pid_, SIGKILL);
            killed = true;
            reap(0);
            break;
        }
        const timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
    const int status = status_;
    pid_ = -1;
    if (killed)
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: no answer within " +
                                                         std::to_string(static_cast<long>(waitLimit_)) + " s");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ofLoadResult();
    if (WIFEXITED(status) && WEXITSTATUS(status) == decodeproto::kExitNoMemory)
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it ran out of its memory limit");
    if (WIFEXITED(status))
        return ofLoadFailure(ofLoadReason::DecoderCrashed,
                       "decoder crashed (exit status " + std::to_string(WEXITSTATUS(status)) + ")");
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (sig == SIGSYS)  // the seal
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it tried a system call it may not make");
    if (sig == SIGXCPU || sig == SIGKILL)  // the soft and the hard CPU limit
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it used up its " +
                                                         std::to_string(wholeSeconds(cpuSeconds)) +
                                                         " s of CPU time");
    const char* abbrev = sig ? sigabbrev_np(sig) : nullptr;
    return ofLoadFailure(ofLoadReason::DecoderCrashed,
                   std::string("decoder crashed (signal ") + (abbrev ? std::string("SIG") + abbrev : std::to_string(sig)) + ")");
}

ofLoadResult ofHelperProcess::fault(double deadline, double cpuSeconds) {
    ofLoadResult r = end(deadline, cpuSeconds);
    return r.ok() ? ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed: its reply was cut short") : r;
}
