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
