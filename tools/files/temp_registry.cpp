// temp_registry: a lock-free table of paths, claimed slot by slot with a
// compare-and-swap; the handler unlinks every published path, then re-raises.
#include "temp_registry.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

namespace {
constexpr int kSlots = 512;
constexpr size_t kPathBytes = 4096;

enum : int { kFree = 0, kFilling = 1, kPublished = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
Slot gSlots[kSlots];

// Frames folders: a run fills at most one, a few slots spare.
constexpr int kFolderSlots = 8;
struct FolderSlot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
    int digits = 4;
    bool made = false;
    std::atomic<int64_t> placed{0};
};
FolderSlot gFolders[kFolderSlots];

// "DIR/frame-000N.png" into `out` without allocating (the handler's own formatting).
void framePath(const FolderSlot& f, int64_t number, char* out, size_t size) {
    char digits[24];
    int n = 0;
    for (int64_t v = number; v > 0 || n == 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n < f.digits && n < static_cast<int>(sizeof digits)) digits[n++] = '0';
    size_t at = 0;
    const auto put = [&](char c) {
        if (at + 1 < size) out[at++] = c;
    };
    for (const char* p = f.path; *p; ++p) put(*p);
    for (const char* p = "/frame-"; *p; ++p) put(*p);
    while (n > 0) put(digits[--n]);
    for (const char* p = ".png"; *p; ++p) put(*p);
    out[at] = '\0';
}

void takeBackFolders() {
    char path[kPathBytes + 64];
    for (FolderSlot& f : gFolders) {
        if (f.state.load(std::memory_order_acquire) != kPublished) continue;
        const int64_t placed = f.placed.load();
        for (int64_t i = 1; i <= placed; ++i) {
            framePath(f, i, path, sizeof path);
            unlink(path);
        }
        if (f.made) rmdir(f.path);
    }
}
std::atomic<int> gMaking{0};
std::atomic<bool> gDying{false};
pid_t gOwner = 0;  // the process whose files these are (a forked child inherits the table)

void onInterrupt(int sig) {
    if (getpid() != gOwner) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // Other threads keep running meanwhile: none starts a new file from now on, and
    // one being made gets its name published before the sweep (100 ms at most, in
    // case it is this very thread that the signal interrupted).
    gDying.store(true);
    for (int i = 0; i < 2000 && gMaking.load() > 0; ++i) {
        timespec pause{0, 50000};
        nanosleep(&pause, nullptr);
    }
    for (Slot& s : gSlots)
        if (s.state.load(std::memory_order_acquire) == kPublished) unlink(s.path);
    takeBackFolders();
    // Die of the same signal, so the parent sees how the run ended.
    signal(sig, SIG_DFL);
    raise(sig);
}
}  // namespace

void installInterruptCleanup() {
    gOwner = getpid();
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

TempName& TempName::operator=(TempName&& other) noexcept {
    if (this != &other) {
        forget();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

namespace temp_registry_detail {
bool beginMaking() {
    gMaking.fetch_add(1);
    if (!gDying.load()) return true;
    // The process is about to die of a signal: make nothing more.
    gMaking.fetch_sub(1);
    for (;;) pause();
}
void endMaking() { gMaking.fetch_sub(1); }
}  // namespace temp_registry_detail

bool TempName::claim(const std::string& path) {
    if (path.size() >= kPathBytes) return false;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!gSlots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
        gSlots[i].state.store(kPublished, std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

void TempName::forget() {
    if (slot_ < 0) return;
    gSlots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

bool FramesFolderRecord::remember(const std::string& dir, int digits, bool made) {
    forget();
    if (dir.size() >= kPathBytes) return false;
    for (int i = 0; i < kFolderSlots; ++i) {
        int expected = kFree;
        FolderSlot& f = gFolders[i];
        if (!f.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(f.path, dir.c_str(), dir.size() + 1);
        f.digits = digits;
        f.made = made;
        f.placed.store(0);
        f.state.store(kPublished, std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

void FramesFolderRecord::count(int64_t placed) {
    if (slot_ < 0) return;
    std::atomic<int64_t>& p = gFolders[slot_].placed;
    if (placed == p.load() + 1) p.store(placed);  // only an unbroken run 1..N is counted
}

void FramesFolderRecord::forget() {
    if (slot_ < 0) return;
    gFolders[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}
