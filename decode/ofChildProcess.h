// ofChildProcess: the one way this program starts a helper process. posix_spawn
// (never fork: the window runs threads) with an explicit descriptor map and every
// other descriptor closed, a clean environment, default signal handling; limits set
// with prlimit; pipe transfers bound by deadlines on one monotonic clock; and an end
// told as what happened to the child, its name first. Knows nothing of decoding.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Seconds on the monotonic clock: every deadline here is one of these.
double ofMonotonicSeconds();

// Whole transfers on a non-blocking (or blocking) pipe that give up at `deadline`.
// False when the other end is gone (or, reading, at end of file) or time ran out;
// `timedOut`, when given, says which.
bool ofWriteAll(int fd, const void* data, size_t size, double deadline, bool* timedOut = nullptr);
bool ofReadAll(int fd, void* data, size_t size, double deadline, bool* timedOut = nullptr);

// Exit status a child uses when an allocation failed (under its memory limit).
constexpr int kChildExitNoMemory = 3;

// A child that dies makes writes to its pipe raise SIGPIPE. For as long as this
// lives it is held back in this thread only (the process's handlers stay) and discarded.
class ofHoldSigpipe {
public:
    ofHoldSigpipe();
    ~ofHoldSigpipe();
    ofHoldSigpipe(const ofHoldSigpipe&) = delete;
    ofHoldSigpipe& operator=(const ofHoldSigpipe&) = delete;

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

struct ofChildSpawn {
    std::string program;            // the executable's path
    std::vector<std::string> args;  // argv, argv[0] first (the child's name in messages)
    // Descriptors the child gets: {ours, its number}. Every other one is closed;
    // its 2 is /dev/null unless mapped (sanitizer builds keep ours, for reports).
    std::vector<std::pair<int, int>> fds;
    // Its whole environment ("NAME=value"); sanitizer builds add the options the
    // sealed runtime needs.
    std::vector<std::string> env;
};

// How a child ended.
struct ofChildEnd {
    enum class How { Exited, Signalled, Killed };  // Killed: by us, at its deadline
    How how = How::Exited;
    int status = 0;  // exit status, or the signal
    bool clean() const { return how == How::Exited && status == 0; }
    bool signalled(int sig) const { return how == How::Signalled && status == sig; }
    bool outOfMemory() const { return how == How::Exited && status == kChildExitNoMemory; }
    // "NAME exited with status 2", "NAME terminated by signal SIGSYS", "NAME was
    // killed at its deadline".
    std::string describe(const std::string& name) const;
};

class ofChildProcess {
public:
    ofChildProcess() = default;
    ~ofChildProcess();  // kills and reaps a child still running
    ofChildProcess(const ofChildProcess&) = delete;
    ofChildProcess& operator=(const ofChildProcess&) = delete;

    // 0, or the errno of a failed start. The caller keeps (and closes) its own
    // descriptors named in `spawn.fds`.
    int start(const ofChildSpawn& spawn);
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0; }

    // Sets a limit of the running child (false when it is gone already); the
    // hard limit it has, RLIM_INFINITY when unknown.
    bool setLimit(int resource, rlim_t soft, rlim_t hard);
    rlim_t hardLimit(int resource) const;

    // Waits for the child to end until `deadline`, then kills it (Killed). The
    // caller closes its pipes first, so a child waiting on them can end.
    ofChildEnd wait(double deadline);
    // Kills it now (a child that ended already keeps its own end).
    ofChildEnd stop();

private:
    ofChildEnd reaped(int status);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::string name_;
};
