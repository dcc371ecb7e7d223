// output_file: one output file written safely. open() checks what lies at the
// path and makes a temporary file in the same folder; commit() puts it in place
// in one step; destroying an uncommitted OutputFile leaves no trace. Only regular
// files are ever replaced.
#pragma once
#include <string>

#include "paths.h"
#include "temp_registry.h"

//   - Only regular files are replaced, and only with `force`: a folder, device,
//     FIFO or socket is refused either way. A symlink to a regular file is followed
//     (its target is replaced, the link stays); a dangling symlink is refused. A
//     symlink put at the path during the run is followed the same way at commit().
//   - The replacement keeps the old file's permission bits (rwx for user, group,
//     other; never set-id bits); a new file gets 0666 less the umask. The new file
//     is a new inode: hard links to the old one keep the old content.
//   - The temporary file is unnamed (O_TMPFILE) where the file system allows, so
//     it cannot outlive the process; elsewhere it is ".skewbit-XXXXXX" beside the
//     output, registered for removal on an interrupt. Either way a long output name
//     (up to the 255-byte limit) needs no longer temporary name.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // On failure `reason` is the short cause ("already exists (use --force to
    // overwrite)", "is not a regular file", "is a folder", "no such folder: DIR",
    // an errno text, ...). The file's folder must exist: none is made here.
    bool open(const std::string& path, bool force, std::string& reason);
    // Where the bytes go until commit().
    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes the file and moves it into place. Without `force` a file that
    // appeared at the path meanwhile is kept and the commit fails.
    bool commit(std::string& reason);
    // Throws the written bytes away.
    void discard();

private:
    bool placeNew(std::string& reason);
    bool replaceExisting(std::string& reason);
    bool placeThroughLink(std::string& reason);
    bool linkTo(const std::string& name);

    int dirFd_ = -1;           // the output's folder
    int fd_ = -1;              // the temporary file
    std::string folder_;       // the output's folder, for messages and the registry
    std::string name_;         // the output's name in that folder (a symlink's target)
    std::string tempName_;     // the temporary file's name, when it has one
    TempName registered_;      // tempName_ while it exists on disk
    bool force_ = false;
};

// Makes the output folder `dir` unless it is there (another run making it at the
// same moment is fine). False with "WHAT: WHY" in `reason` when it cannot be made
// or something else is in its place. `made` tells whether this call made it.
bool makeOutputFolder(const std::string& dir, std::string& reason, bool* made = nullptr);
