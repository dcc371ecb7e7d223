// ofChildProcess: spawning, limiting, waiting for and describing a helper process.
// The descriptor map goes through numbers above every target first, so a pair
// such as {4 -> 3, 3 -> 4} cannot overwrite a descriptor still to be moved (a plain
// dup2 loop would). A child is waited for on a pidfd where the kernel has them.
#include "ofChildProcess.h"

#include "ofSanitizer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

int msUntil(double deadline) {
    const double left = deadline - ofMonotonicSeconds();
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

// `size` bytes through `io` (read or write), waiting for the descriptor to be
// ready for `events` each time, until the deadline.
template <class Byte, class Io>
bool transferAll(int fd, short events, Byte* p, size_t size, double deadline, bool* timedOut, Io io) {
    if (timedOut) *timedOut = false;
    while (size > 0) {
        if (!ready(fd, events, deadline)) {
            if (timedOut) *timedOut = ofMonotonicSeconds() >= deadline;
            return false;
        }
        const ssize_t n = io(fd, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The ASAN_OPTIONS entry for a sealed child in sanitizer builds: the caller's
// options, with leak checking, symbolising and fault descriptions off, since they
// need threads, programs and files the seal forbids (a fault then kills it plainly).
// disable_coredump=0: the sanitizer's start-up reads RLIMIT_CORE and writes it back
// with a soft limit of 0; the caller sets both limits to 0 with prlimit just after
// the spawn, and when that lands between the read and the write, the write raises
// the hard limit again and fails (EPERM): the runtime then ends the child ("setrlimit()
// failed 1"). The caller's limit already keeps the child from dumping core.
[[maybe_unused]] std::string sealedAsanOptions() {
    const char* asan = getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
           "detect_leaks=0:symbolize=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
           "disable_coredump=0";
}

}  // namespace

double ofMonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

bool ofWriteAll(int fd, const void* data, size_t size, double deadline, bool* timedOut) {
    return transferAll(fd, POLLOUT, static_cast<const unsigned char*>(data), size, deadline, timedOut, ::write);
}

bool ofReadAll(int fd, void* data, size_t size, double deadline, bool* timedOut) {
    return transferAll(fd, POLLIN, static_cast<unsigned char*>(data), size, deadline, timedOut, ::read);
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

std::string ofChildEnd::describe(const std::string& name) const {
    switch (how) {
        case How::Exited: return name + " exited with status " + std::to_string(status);
        case How::Killed: return name + " was killed at its deadline";
        case How::Signalled: break;
    }
    const char* abbrev = sigabbrev_np(status);
    return name + " terminated by signal " + (abbrev ? std::string("SIG") + abbrev : std::to_string(status));
}

ofChildProcess::~ofChildProcess() {
    if (pid_ > 0) stop();
}

int ofChildProcess::start(const ofChildSpawn& spawn) {
    if (pid_ > 0 || spawn.args.empty()) return EINVAL;
    std::vector<std::pair<int, int>> fds = spawn.fds;
    const auto mapped = [&fds](int target) {
        return std::any_of(fds.begin(), fds.end(), [target](const std::pair<int, int>& p) { return p.second == target; });
    };
#ifdef SKEWBIT_ASAN
    if (!mapped(2)) fds.emplace_back(2, 2);  // the sanitizer's reports
#endif
    int top = 2;
    for (const auto& p : fds) top = std::max(top, p.second);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> moved;  // our copies above every target, closed after the spawn
    int err = 0;
    for (const auto& p : fds) {
        const int copy = fcntl(p.first, F_DUPFD_CLOEXEC, top + 1);
        if (copy < 0) {
            err = errno;
            break;
        }
        moved.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, p.second);
    }
    for (int fd = 0; fd <= top; ++fd) {
        if (mapped(fd)) continue;
        if (fd == 2) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        else posix_spawn_file_actions_addclose(&actions, fd);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, top + 1);

    // Nothing blocked and every handler at its default, so its limits and its seal
    // end it whatever the caller blocks or catches.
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

    std::vector<std::string> env = spawn.env;
#ifdef SKEWBIT_ASAN
    env.push_back(sealedAsanOptions());
    if (const char* ubsan = getenv("UBSAN_OPTIONS")) env.push_back(std::string("UBSAN_OPTIONS=") + ubsan);
#endif
    std::vector<std::string> args = spawn.args;
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (err == 0) err = posix_spawn(&pid, spawn.program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : moved) close(fd);
    if (err != 0) return err;
    pid_ = pid;
    name_ = spawn.args[0];
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));  // -1 on old kernels: then polled
    return 0;
}

bool ofChildProcess::setLimit(int resource, rlim_t soft, rlim_t hard) {
    if (pid_ <= 0) return false;
    const rlimit rl{soft, hard};
    return prlimit(pid_, static_cast<__rlimit_resource>(resource), &rl, nullptr) == 0;
}

rlim_t ofChildProcess::hardLimit(int resource) const {
    rlimit rl{RLIM_INFINITY, RLIM_INFINITY};
    if (pid_ <= 0 || prlimit(pid_, static_cast<__rlimit_resource>(resource), nullptr, &rl) != 0) return RLIM_INFINITY;
    return rl.rlim_max;
}

ofChildEnd ofChildProcess::reaped(int status) {
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    ofChildEnd end;
    if (WIFSIGNALED(status)) {
        end.how = ofChildEnd::How::Signalled;
        end.status = WTERMSIG(status);
    } else {
        end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    return end;
}

ofChildEnd ofChildProcess::wait(double deadline) {
    if (pid_ <= 0) return ofChildEnd{};
    for (;;) {
        int status = 0;
        pid_t r;
        do r = waitpid(pid_, &status, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid_) return reaped(status);
        if (r < 0) return reaped(0);  // not ours to wait for any more: counts as ended
        const int ms = msUntil(deadline);
        if (ms == 0) break;
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            poll(&p, 1, ms);
        } else {
            const timespec pause{0, 1000000L};
            nanosleep(&pause, nullptr);
        }
    }
    ofChildEnd end = stop();
    return end.how == ofChildEnd::How::Signalled && end.status == SIGKILL ? ofChildEnd{ofChildEnd::How::Killed, SIGKILL}
                                                                          : end;
}

ofChildEnd ofChildProcess::stop() {
    if (pid_ <= 0) return ofChildEnd{};
    kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    return reaped(r == pid_ ? status : 0);
}
