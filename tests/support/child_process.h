// child_process: starts a program for a test or a benchmark with standard input
// from /dev/null and its standard output and error going to files, and turns a
// wait status into the number a shell would report.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Starts args[0] (searched on PATH when it has no "/") with `args`; the two files
// are created or truncated, mode 0600. Returns the pid, or -1.
pid_t spawnWithOutputFiles(const std::vector<std::string>& args, const std::string& outPath,
                           const std::string& errPath);

// The exit status, or 128 + the signal number for a process a signal ended.
int exitCode(int waitStatus);
