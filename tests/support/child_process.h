// child_process: starts a program for a test or a benchmark with standard input
// from a file (/dev/null unless told) and its standard output and error going to
// files (or left as the caller's), and turns a wait status into the number a shell
// would report.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Where the child's standard streams go, and what it adds to the environment.
struct ChildStart {
    std::string stdinPath = "/dev/null";
    std::string stdoutPath;          // created or truncated, mode 0600; "" keeps the caller's
    std::string stderrPath;          // the same, unless stderrExisting
    bool stderrExisting = false;     // stderrPath exists already (a terminal, say): open it as it is
    std::vector<std::string> env;    // extra "NAME=value" entries
};

// Starts args[0] (searched on PATH when it has no "/") with `args`. Returns the pid, or -1.
pid_t spawnChild(const std::vector<std::string>& args, const ChildStart& start);

// spawnChild with standard input from /dev/null and the two outputs in files.
pid_t spawnWithOutputFiles(const std::vector<std::string>& args, const std::string& outPath,
                           const std::string& errPath);

// The exit status, or 128 + the signal number for a process a signal ended.
int exitCode(int waitStatus);
