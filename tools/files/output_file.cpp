// output_file: O_TMPFILE + linkat (or a short registered name + renameat2) in
// the output's own folder, reached through a folder descriptor so the check and
// the placement name the same folder.
#include "output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
const char* const kExists = "already exists (use --force to overwrite)";

// Set in tests to exercise the named fallback on file systems that have O_TMPFILE.
bool namedTempsOnly() {
    static const bool named = [] {
        const char* v = std::getenv("SKEWBIT_RENDER_NAMED_TEMPS");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return named;
}

std::string randomTempName() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        const unsigned long v = static_cast<unsigned long>(getpid()) * 2654435761u ^ reinterpret_cast<uintptr_t>(&bytes);
        std::memcpy(bytes, &v, sizeof bytes < sizeof v ? sizeof bytes : sizeof v);
    }
    std::string name = ".skewbit-";
    for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
    return name;
}

struct Target {
    std::string path;       // the file to write: `path` itself, or a symlink's target
    bool exists = false;    // a regular file is there (replaced, as force allows)
    mode_t mode = 0;        // its permission bits
};

// What lies at `path`; "" when it may be written (the target filled in).
std::string classify(const std::string& path, bool force, Target& target) {
    target = Target{};
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::strerror(errno);
        target.path = path;
        return "";
    }
    target.path = path;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0)
            return errno == ENOENT ? "is a dangling symbolic link" : std::strerror(errno);
        char* real = realpath(path.c_str(), nullptr);
        if (!real) return std::strerror(errno);
        target.path = real;
        std::free(real);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (!force) return kExists;
    target.exists = true;
    target.mode = st.st_mode & 0777;
    return "";
}
}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this == &other) return *this;
    discard();
    dirFd_ = std::exchange(other.dirFd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    tempName_ = std::move(other.tempName_);
    other.tempName_.clear();
    registered_ = std::move(other.registered_);
    force_ = other.force_;
    return *this;
}

bool OutputFile::open(const std::string& path, bool force, std::string& reason) {
    discard();
    force_ = force;
    Target target;
    reason = classify(path, force, target);
    if (!reason.empty()) return false;
    folder_ = folderOf(target.path);
    name_ = nameOf(target.path);
    if (name_.empty() || name_ == "." || name_ == "..") {
        // A folder's name, and nothing there (a folder would have been refused
        // above). One output is a file; only a folder run makes its OUTPUT folder.
        reason = "no such folder (OUTPUT here is a file, such as " + joinPath(path, "glitched.png") + ")";
        return false;
    }
    dirFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) {
        reason = errno == ENOENT ? "no such folder: " + folder_ : std::strerror(errno);
        return false;
    }
    // Mode 0666: the kernel takes the umask off, as for any new file.
    if (!namedTempsOnly()) fd_ = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 && !namedTempsOnly() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        reason = std::strerror(errno);
        discard();
        return false;
    }
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        const std::string name = randomTempName();
        bool full = false;
        int error = 0;
        const auto create = [&] {
            fd_ = openat(dirFd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
            error = errno;
            return fd_ >= 0;
        };
        if (registered_.remember(joinPath(folder_, name), create, &full)) {
            tempName_ = name;
        } else if (full || error != EEXIST) {
            reason = full ? "too many files being written at once" : std::strerror(error);
            discard();
            return false;
        }
    }
    if (fd_ < 0) {
        reason = "cannot make a temporary file";
        discard();
        return false;
    }
    if (target.exists && fchmod(fd_, target.mode) != 0) {
        reason = std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::linkTo(const std::string& name) {
    if (linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc name works for anyone.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    return linkat(AT_FDCWD, proc, dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool OutputFile::placeNew(std::string& reason) {
    bool ok = false;
    if (tempName_.empty()) {
        ok = linkTo(name_);
    } else {
        ok = renameat2(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            // No RENAME_NOREPLACE here: a hard link refuses an existing name too.
            ok = linkat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), 0) == 0;
            if (ok) unlinkat(dirFd_, tempName_.c_str(), 0);
        }
        if (ok) {
            tempName_.clear();
            registered_.forget();
        }
    }
    if (!ok) reason = errno == EEXIST ? kExists : std::strerror(errno);
    return ok;
}

bool OutputFile::placeThroughLink(std::string& reason) {
    OutputFile through;
    if (!through.open(joinPath(folder_, name_), true, reason)) return false;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    const int in = ::open(proc, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = sendfile(through.fd(), in, nullptr, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
    }
    close(in);
    return ok && through.commit(reason);
}

bool OutputFile::replaceExisting(std::string& reason) {
    // A symlink that took the output's place during the run is followed, as one that
    // was there at the start: the file it points to is replaced, the link stays.
    struct stat st;
    if (fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return placeThroughLink(reason);
    // What is there now must still be a regular file we may replace.
    Target target;
    reason = classify(joinPath(folder_, name_), true, target);
    if (!reason.empty()) return false;
    if (tempName_.empty()) {
        // An unnamed file gets a short name first, then takes the old one's place.
        for (int attempt = 0; tempName_.empty() && attempt < 100; ++attempt) {
            const std::string name = randomTempName();
            bool full = false;
            int error = 0;
            const auto create = [&] {
                const bool linked = linkTo(name);
                error = errno;
                return linked;
            };
            if (registered_.remember(joinPath(folder_, name), create, &full)) {
                tempName_ = name;
            } else if (full || error != EEXIST) {
                reason = full ? "too many files being written at once" : std::strerror(error);
                return false;
            }
        }
        if (tempName_.empty()) {
            reason = "cannot make a temporary file";
            registered_.forget();
            return false;
        }
    }
    if (renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str()) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    tempName_.clear();
    registered_.forget();
    return true;
}

bool OutputFile::commit(std::string& reason) {
    if (fd_ < 0) {
        reason = "nothing to write";
        return false;
    }
    bool ok = placeNew(reason);
    if (!ok && reason == kExists && force_) ok = replaceExisting(reason);
    if (ok) {
        const int fd = std::exchange(fd_, -1);
        if (close(fd) != 0) {
            reason = std::strerror(errno);
            ok = false;
        }
    }
    discard();
    return ok;
}

void OutputFile::discard() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
    if (!tempName_.empty() && dirFd_ >= 0) unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
    registered_.forget();
    if (dirFd_ >= 0) close(std::exchange(dirFd_, -1));
}

bool makeOutputFolder(const std::string& dir, std::string& reason, bool* made) {
    const bool fresh = mkdir(dir.c_str(), 0777) == 0;
    if (made) *made = fresh;
    if (!fresh && errno != EEXIST) {
        reason = dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = dir + ": exists and is not a folder";
        return false;
    }
    return true;
}
