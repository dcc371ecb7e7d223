// ofHelperProcess: a helper program run for one job: started with posix_spawn
// (never a bare fork: the window runs threads) with pipes on its fd 0 and 1,
// default signal handling, its own small environment and no other descriptors;
// limited with prlimit; reaped whatever happens, and its end told as a reason.
#pragma once
#include "ofImageLoader.h"

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Monotonic seconds, and whole pipe transfers that give up at a deadline.
double ofMonotonicSeconds();
bool ofWriteAll(int fd, const void* data, size_t size, double deadline);
bool ofReadAll(int fd, void* data, size_t size, double deadline);  // false on end of file

// Spawn attributes for a sealed child: nothing blocked and every handler at its
// default, so its limits and its seal end it whatever the caller blocks or catches.
// The caller destroys `attr` after posix_spawn.
void ofInitChildSpawnAttributes(posix_spawnattr_t& attr);

// The ASAN_OPTIONS entry for a sealed child in sanitizer builds: the caller's
// options, with leak checking, symbolising and fault descriptions off, since they
// need threads, programs and files the seal forbids (a fault then kills it plainly).
std::string ofSealedChildAsanOptions();

// A helper that dies makes writes to its pipe raise SIGPIPE. For as long as this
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

class ofHelperProcess {
public:
    ofHelperProcess() = default;
    ~ofHelperProcess();  // kills and reaps a helper still running
    ofHelperProcess(const ofHelperProcess&) = delete;
    ofHelperProcess& operator=(const ofHelperProcess&) = delete;

    // 0, or the errno of a failed start. `selfTest` non-empty adds "--self-test MODE".
    int start(const std::string& helper, const std::string& selfTest);
    pid_t pid() const { return pid_; }
    int in() const { return in_; }    // its standard input (non-blocking)
    int out() const { return out_; }  // its standard output
    void closeInput();
    void setLimit(__rlimit_resource resource, rlim_t soft, rlim_t hard);

    // Waits for the helper to end (it should, having answered or failed) until
    // `deadline`, then kills it. Ok for a clean exit; else why it ended, with the
    // CPU budget it had (`cpuSeconds`) and the wall-clock limit (setWaitLimit) named.
    ofLoadResult end(double deadline, double cpuSeconds);
    // The same after a reply that broke off: a clean exit is a fault too.
    ofLoadResult fault(double deadline, double cpuSeconds);
    void setWaitLimit(double seconds) { waitLimit_ = seconds; }

private:
    pid_t reap(int flags);
    void closePipes();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = 0;
    double waitLimit_ = 0;
};
