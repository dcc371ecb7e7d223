// standard_input: INPUT "-" as a file like any other. Its bytes are kept in an
// anonymous memory file, reached through its /proc name, so the content decides
// picture or clip and the same decoders read it. Reading stops at the largest file
// the picture loader takes, and at once when the first bytes are neither a picture
// nor a clip the tool reads.
#pragma once
#include <string>

class StandardInput {
public:
    StandardInput() = default;
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    // Reads all of standard input. False with `reason` (the WHY of a message).
    bool spool(std::string& reason);
    // "/proc/self/fd/N" while this object lives.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};
