// memory_budget: the counter behind --max-memory, its SIZE parser and its default.
#include "memory_budget.h"

#include "picture_measure.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

void MemoryBudget::acquire(uint64_t bytes) {
    if (limit_ == 0) return;
    std::unique_lock<std::mutex> lock(m_);
    const uint64_t ticket = nextTicket_++;
    changed_.wait(lock, [&] {
        return serving_ == ticket && (holders_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_));
    });
    ++serving_;
    held_ += bytes;
    ++holders_;
    mostHeld_ = std::max(mostHeld_, held_);
    changed_.notify_all();  // the next in line may fit as well
}

void MemoryBudget::release(uint64_t bytes) {
    if (limit_ == 0) return;
    {
        std::lock_guard<std::mutex> lock(m_);
        held_ -= std::min(held_, bytes);
        --holders_;
    }
    changed_.notify_all();
}

uint64_t MemoryBudget::held() const {
    std::lock_guard<std::mutex> lock(m_);
    return held_;
}

int MemoryBudget::waiting() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(nextTicket_ - serving_);
}

uint64_t MemoryBudget::mostHeld() const {
    std::lock_guard<std::mutex> lock(m_);
    return mostHeld_;
}

bool parseMemorySize(const std::string& text, uint64_t& bytes, std::string& why) {
    const std::string form = "'" + text + "' is not a size: write a decimal number with an optional K, M or G";
    size_t i = 0;
    uint64_t whole = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (whole > (uint64_t(1) << 60)) {
            why = "'" + text + "' is more than the largest size taken, 1073741824G";
            return false;
        }
        whole = whole * 10 + static_cast<uint64_t>(text[i++] - '0');
    }
    if (i == 0) {
        why = form;
        return false;
    }
    // A fraction, in millionths: enough for "1.5G" or "0.25M".
    uint64_t millionths = 0;
    if (i < text.size() && text[i] == '.') {
        const size_t start = ++i;
        uint64_t scale = 100000;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            millionths += scale * static_cast<uint64_t>(text[i++] - '0');
            scale /= 10;
        }
        if (i == start) {
            why = form;
            return false;
        }
    }
    int shift = 0;
    if (i < text.size()) {
        switch (text[i]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: why = form; return false;
        }
        ++i;
    }
    if (i != text.size() || (shift == 0 && millionths != 0)) {
        why = shift == 0 && i == text.size() ? "'" + text + "': a fraction needs K, M or G" : form;
        return false;
    }
    const uint64_t cap = uint64_t(1) << 60;
    if (whole > (cap >> shift)) {
        why = "'" + text + "' is more than the largest size taken, 1073741824G";
        return false;
    }
    const uint64_t value = (whole << shift) + ((millionths << shift) / 1000000);
    if (value == 0) {
        why = "'" + text + "' is no memory at all: give more than 0";
        return false;
    }
    bytes = value;
    return true;
}

std::string describeMemorySize(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 10 && value != static_cast<double>(static_cast<uint64_t>(value)) ? "%.1f %s" : "%.0f %s",
                  value, kUnits[unit]);
    return text;
}

uint64_t memAvailableFrom(const std::string& meminfoText) {
    std::istringstream in(meminfoText);
    std::string name, unit;
    uint64_t value = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (!(fields >> name) || name != "MemAvailable:") continue;
        if (!(fields >> value)) return 0;
        fields >> unit;
        if (unit != "kB" || value > (uint64_t(1) << 50)) return 0;
        return value * 1024;
    }
    return 0;
}

uint64_t defaultMemoryBudget(const std::string& meminfo) {
    std::ifstream file(meminfo);
    std::ostringstream text;
    text << file.rdbuf();
    uint64_t available = memAvailableFrom(text.str());
    if (available == 0) {
        const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    }
    return std::max(available / 2, kMinDefaultBudget);
}

// A picture passes through two phases that do not overlap. Loading: the decoder
// child at its peak while the pixels arrive in this tool (`loadPeak` covers both).
// Rendering, once the child has ended: the decoded RGB (3 bytes a pixel) and the
// Glitcher's output (3 bytes); a folder's PNG is filtered in that output and
// deflated into the spent RGB (only a picture that does not compress takes a
// third buffer), and other encoders run once the RGB is freed. Measured on a 16384 x 16384
// picture, the tool alone peaked at 6.05 bytes a pixel and the child at 6.0.
constexpr uint64_t kRenderBytesPerPixel = 6;
// Beyond that, per picture: the file's path, its sinks, a worker's share of the allocator.
constexpr uint64_t kBytesPerPicture = uint64_t(8) << 20;

uint64_t picturePeakBytes(uint64_t loadPeak, long long width, long long height) {
    const uint64_t pixels = width > 0 && height > 0 ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height) : 0;
    return std::max(loadPeak, kRenderBytesPerPixel * pixels) + kBytesPerPicture;
}

uint64_t pictureHeaderBytes(const std::string& path) { return measureCeiling(path) + kBytesPerPicture; }
