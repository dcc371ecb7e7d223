// temp_output: unnamed temporary files and, in their place, a hidden name with a
// cleanup slot. The slots are the one thing a signal handler can reach: fixed
// buffers claimed with an atomic flag per writer, read by the handler with
// async-signal-safe calls only (unlink, signal, raise).
#include "temp_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace {
// Publishes an output from a temporary file: open() chooses an unnamed file or a hidden named one,
// and an empty tempName_ tells commit() which it was. Names that exist on disk are armed in
// gSlots, which the process's writers share, so onSignal() can unlink them. commit() needs a
// successful open(), and discard() clears up what was not committed.
constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;
struct CleanupSlot {
    std::atomic<int> state{0};  // 0 free, 1 claimed (path being written), 2 armed
    char path[kPathMax];
};
CleanupSlot gSlots[kSlots];

void onSignal(int sig) {
    for (CleanupSlot& s : gSlots)
        if (s.state.load() == 2) unlink(s.path);
    // The default action is restored before raising again, so the process still ends by this
    // signal and its parent sees that. The signal stays blocked inside the handler, so it arrives
    // on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    });
}

// Returns the claimed index, or -1 when the path does not fit with its terminating zero (4095
// bytes is the longest) or no slot is free; releaseSlot() accepts -1.
int armSlot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    installHandlers();
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        // The exchange from 0 to 1 lets one writer win the slot. State 2 is stored after the copy,
        // so the handler never reads a half-written path.
        if (gSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
            gSlots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) gSlots[slot].state.store(0);
    slot = -1;
}

// "a/b.png" gives "a", "b.png" gives "." and "/b.png" gives "/".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process's umask, read without changing it (umask() would, for every thread).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value is octal text after the six characters of "Umask:"; strtol skips the blank
    // between. Without such a line the result is 022.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
    return 022;
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Sixteen hex digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

const char* kExists = "already exists (use --force to overwrite)";
}  // namespace

bool TempOutput::open(const std::string& path, bool force, std::string& reason) {
    discard();
    path_ = path;
    force_ = force;
    struct stat st;
    // lstat looks at a symbolic link itself, so with force a link is refused as not regular
    // instead of being followed.
    if (lstat(path.c_str(), &st) == 0) {
        if (!force) {
            reason = kExists;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            reason = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            reason = "exists and is not a regular file; only regular files are replaced";
            return false;
        }
    }
    const std::string dir = folderOf(path);
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return true;
    // These three errors mean that unnamed files are not available here, so the named way is
    // tried; others, such as a missing folder, are final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        reason = std::strerror(errno);
        return false;
    }
    std::string temp = dir + "/." + baseOf(path) + ".XXXXXX";
    fd_ = mkostemp(&temp[0], O_CLOEXEC);
    if (fd_ < 0) {
        reason = std::strerror(errno);
        return false;
    }
    tempName_ = temp;
    slot_ = armSlot(tempName_);
    // mkostemp creates the file with mode 0600. This gives it the mode an ordinary create would:
    // umask 022 makes it 0644.
    if (fchmod(fd_, 0666 & ~currentUmask()) != 0) {
        reason = std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

// Needs fd_ still open, as the unnamed file has no other handle. An existing target is never
// replaced, and gives kExists.
bool TempOutput::linkInto(const std::string& to, std::string& reason) {
    if (linkat(fd_, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) {
        // AT_EMPTY_PATH needs a capability; /proc names the same open file.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    }
    reason = errno == EEXIST ? kExists : std::strerror(errno);
    return false;
}

bool TempOutput::commit(std::string& reason) {
    if (fd_ < 0) {
        reason = "nothing written";
        return false;
    }
    bool ok = true;
    if (tempName_.empty()) {
        if (!force_) {
            ok = linkInto(path_, reason);
        } else {
            // Link under a hidden name, then rename over the old file in one step.
            std::string hidden;
            int slot = -1;
            for (int attempt = 0; attempt < 8; ++attempt) {
                hidden = folderOf(path_) + "/." + baseOf(path_) + "." + randomSuffix();
                // Armed before the link is made, so a signal between link and rename finds the
                // name.
                slot = armSlot(hidden);
                ok = linkInto(hidden, reason);
                // Only a name collision is worth another random suffix; the loop gives up after
                // eight.
                if (ok || reason != kExists) break;
                releaseSlot(slot);
            }
            if (ok && rename(hidden.c_str(), path_.c_str()) != 0) {
                reason = std::strerror(errno);
                unlink(hidden.c_str());
                ok = false;
            }
            releaseSlot(slot);
        }
        if (close(fd_) != 0 && ok) {
            reason = std::strerror(errno);
            ok = false;
        }
        fd_ = -1;
        return ok;
    }
    // Closed before the file gets its name, so an error reported by close keeps it from being
    // published.
    if (close(fd_) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    fd_ = -1;
    if (ok && !force_) {
        // link fails if the target exists, where rename would replace it, so a file that appeared
        // since open() is kept.
        if (link(tempName_.c_str(), path_.c_str()) == 0) {
            unlink(tempName_.c_str());
        } else {
            reason = errno == EEXIST ? kExists : std::strerror(errno);
            ok = false;
        }
    } else if (ok && rename(tempName_.c_str(), path_.c_str()) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    // The name is unlinked before its slot is released, so the handler covers it until it is gone.
    if (!ok) unlink(tempName_.c_str());
    tempName_.clear();
    releaseSlot(slot_);
    return ok;
}

// Can be called repeatedly: after a commit both fd_ and tempName_ are already cleared. For an
// unnamed file, closing alone frees it.
void TempOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) unlink(tempName_.c_str());
    tempName_.clear();
    releaseSlot(slot_);
}
