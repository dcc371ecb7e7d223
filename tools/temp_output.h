// temp_output: an output file that appears under its name only when complete. The
// bytes go to an unnamed file in the output's folder (O_TMPFILE), linked into place
// by commit(); where the file system has no unnamed files, to a hidden name beside
// the output that a signal handler removes on SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#pragma once
#include <string>

class TempOutput {
public:
    TempOutput() = default;
    ~TempOutput() { discard(); }
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    // Checks `path` (without `force` it must not exist; with it, only a regular file
    // is replaced) and opens the temporary file. One-line `reason` on failure.
    bool open(const std::string& path, bool force, std::string& reason);
    int fd() const { return fd_; }
    // Closes the file and gives it its name; the output then exists, complete.
    bool commit(std::string& reason);
    // Removes what was written, if not committed.
    void discard();

private:
    bool linkInto(const std::string& to, std::string& reason);

    std::string path_;
    std::string tempName_;  // named fallback only
    bool force_ = false;
    int fd_ = -1;
    int slot_ = -1;
};
