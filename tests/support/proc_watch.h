// proc_watch: what a running process holds, read from /proc, so that a test acts
// at a moment of the run (a signal once the output is open) instead of after a
// fixed sleep that may come too early or too late.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// True when process `pid` holds an output being written in `folder` open: an
// unnamed O_TMPFILE file (shown as "folder/#N (deleted)") or a hidden temporary
// name (".skewbit-...").
bool holdsTemporaryFileIn(pid_t pid, const std::string& folder);

// The direct children of `pid`.
std::vector<pid_t> childrenOf(pid_t pid);

// Polls `ready` (every 2 ms) until it is true, or `seconds` have passed: false then.
bool waitFor(const std::function<bool()>& ready, double seconds);
