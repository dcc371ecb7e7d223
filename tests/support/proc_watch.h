// proc_watch: what a running process holds, read from /proc, so that a test acts
// at a moment of the run (a signal once the output is open) instead of after a
// fixed sleep that may come too early or too late, or checks what reached a child.
#pragma once
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

// True when process `pid` holds an output being written in `folder` open: an
// unnamed O_TMPFILE file (shown as "folder/#N (deleted)") or a hidden temporary
// name (".skewbit-...").
bool holdsTemporaryFileIn(pid_t pid, const std::string& folder);

// Every process on the machine with its parent and name, from one pass over
// /proc/PID/stat (the kernel's per-task children lists miss children that another
// thread of the parent started, and are not always built in).
struct ProcessEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    std::string comm;  // the name without its parentheses
};
std::vector<ProcessEntry> processTable();

// The direct children of `pid`.
std::vector<pid_t> childrenOf(pid_t pid);

// A child of `parent` named `comm` whose program has started, waited for up to
// `seconds`; 0 when none appears. The kernel names a process after its new program
// before it has laid out that program's arguments and environment (/proc shows
// them empty for a moment), so a child counts only once its command line is there.
pid_t waitForChildNamed(pid_t parent, const std::string& comm, double seconds);

// Polls `ready` (every 2 ms) until it is true, or `seconds` have passed: false then.
bool waitFor(const std::function<bool()>& ready, double seconds);

// What reached process `pid`: its descriptors (numbers, and targets in the order
// /proc lists them) and its environment, one entry a variable.
struct Inherited {
    std::set<int> fds;
    std::vector<std::string> fdTargets, env;
};
Inherited inheritedBy(pid_t pid);

// What a careless caller leaves for the children it starts, for tests that a child
// gets none of it: fd 7 open read-write (and inheritable) on `secretPath`, made
// holding "keep out", and SKEWBIT_TEST_MARKER in the environment. end(), or the
// destructor, takes both back.
class CallersLeftovers {
public:
    explicit CallersLeftovers(const std::string& secretPath);
    ~CallersLeftovers() { end(); }
    CallersLeftovers(const CallersLeftovers&) = delete;
    CallersLeftovers& operator=(const CallersLeftovers&) = delete;
    // True when fd 7 is the secret file.
    bool ok() const { return ok_; }
    void end();

private:
    bool ok_ = false, ended_ = false;
};
