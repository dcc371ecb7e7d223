// memory_budget: how much memory the pictures being made at once may expect to
// need. A worker asks for a picture's expected peak (from its header) before it
// decodes it, and starts only when that fits in what is left; a picture larger
// than the whole budget starts alone, once nothing else holds any. Callers are
// served in the order they asked, so a big picture is not overtaken for ever.
// Like libvips' memory.c it counts only what it is told: the estimates cover the
// decoder's bitmaps and this tool's own buffers for the picture, not what the
// libraries keep beside them (libjpeg's coefficient buffers, libpng's rows, zlib's
// windows), the C library's allocator holds on to, nor thread stacks and program
// code. Reading a header is the exception: it is held at the decoder's
// address-space limit, which bounds everything the decoder does then.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class MemoryBudget {
public:
    // `limit` bytes; 0 is no limit (every request is granted at once).
    explicit MemoryBudget(uint64_t limit = 0) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t limit() const { return limit_; }
    // Waits until `bytes` fits in what is left of the budget, or, when it is more
    // than the whole budget, until nothing else is held. Pair with release(bytes).
    void acquire(uint64_t bytes);
    void release(uint64_t bytes);

    uint64_t held() const;
    uint64_t mostHeld() const;  // the largest sum held at once so far
    int waiting() const;        // requests not yet granted

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    const uint64_t limit_;
    uint64_t held_ = 0, mostHeld_ = 0;
    int holders_ = 0;
    uint64_t nextTicket_ = 0, serving_ = 0;  // first come, first served
};

// Holds `bytes` of a budget (none when `budget` is null) for as long as it lives.
class BudgetHold {
public:
    BudgetHold(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {
        if (budget_) budget_->acquire(bytes_);
    }
    ~BudgetHold() {
        if (budget_) budget_->release(bytes_);
    }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    // Holds `bytes` instead: what is held is given back first, so a hold that grows
    // waits its turn like a new one (and one larger than the whole budget, alone).
    void resize(uint64_t bytes) {
        if (!budget_ || bytes == bytes_) return;
        budget_->release(bytes_);
        bytes_ = bytes;
        budget_->acquire(bytes_);
    }

private:
    MemoryBudget* budget_;
    uint64_t bytes_;
};

// SIZE of --max-memory: a decimal number of bytes, or a decimal number (a fraction
// allowed) followed by K, M or G (or k, m, g) for KiB, MiB, GiB: "2G", "1.5G",
// "512M". Numbers are read as decimal (010M is ten MiB). False, with `why` set,
// for anything else, for 0 and for more than 1 << 60 bytes.
bool parseMemorySize(const std::string& text, uint64_t& bytes, std::string& why);
// "1.5 GiB", "512 MiB", "900 KiB", "12 bytes": a size for messages and --help.
std::string describeMemorySize(uint64_t bytes);

// The budget when --max-memory is not given: half of the memory available when the
// run starts (MemAvailable in `meminfo`, /proc/meminfo's format), or half of the
// free memory the system reports when that cannot be read; at least 256 MiB.
constexpr uint64_t kMinDefaultBudget = uint64_t(256) << 20;
uint64_t defaultMemoryBudget(const std::string& meminfo = "/proc/meminfo");
// MemAvailable from text in /proc/meminfo's format, in bytes; 0 when absent.
uint64_t memAvailableFrom(const std::string& meminfoText);

// What one w x h picture is expected to need at its peak, given the expected peak
// of loading it (the decoder child's, from the header, and the pixels it hands
// over): the larger of that and this tool's buffers for rendering it.
uint64_t picturePeakBytes(uint64_t loadPeak, long long width, long long height);
// What one picture file holds before its header is read: the most that reading it
// may take (sources/picture_measure.h) and the fixed cost of a picture.
uint64_t pictureHeaderBytes(const std::string& path);
