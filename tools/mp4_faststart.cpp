// mp4_faststart: the top-level boxes are read, moov is rebuilt in memory with its
// chunk offsets moved, then the boxes between ftyp and moov (and any after moov)
// are copied towards the end in blocks, last block first, and moov written into
// the gap. A failure halfway leaves a damaged temporary file that is never placed.
#include "mp4_faststart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {
using Bytes = std::vector<unsigned char>;

uint32_t get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t get64(const unsigned char* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }
void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v >> 32));
    put32(b, static_cast<uint32_t>(v));
}

// All n bytes at offset `at` through pread or pwrite (`io`), retried after signals
// and short transfers; false with errno set otherwise (EIO when none move).
template <class Byte, class Io>
bool allAt(Io io, int fd, Byte* p, size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t r = io(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = EIO;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

bool readAt(int fd, void* buf, size_t n, uint64_t at) { return allAt(pread, fd, static_cast<unsigned char*>(buf), n, at); }

bool writeAt(int fd, const void* buf, size_t n, uint64_t at) {
    return allAt(pwrite, fd, static_cast<const unsigned char*>(buf), n, at);
}

// Boxes on the path from moov to the chunk offset tables; the rest are copied as they are.
bool isContainer(const unsigned char* type) {
    for (const char* c : {"moov", "trak", "mdia", "minf", "stbl"})
        if (std::memcmp(type, c, 4) == 0) return true;
    return false;
}

using MoveOffset = std::function<uint64_t(uint64_t)>;

// Rewrites the boxes in p[0..n) into `out` with every chunk offset moved; with
// `widen`, 32-bit tables become 64-bit ones. Sets `overflow` when a 32-bit table
// would need more. False when the boxes do not add up.
bool rewrite(const unsigned char* p, size_t n, const MoveOffset& move, bool widen, bool& overflow, Bytes& out) {
    size_t at = 0;
    while (at < n) {
        if (n - at < 8) return false;
        uint64_t size = get32(p + at);
        size_t head = 8;
        if (size == 1) {
            if (n - at < 16) return false;
            size = get64(p + at + 8);
            head = 16;
        } else if (size == 0) {
            size = n - at;
        }
        if (size < head || size > n - at) return false;
        const unsigned char* type = p + at + 4;
        const unsigned char* body = p + at + head;
        const size_t bodySize = static_cast<size_t>(size) - head;
        const bool stco = std::memcmp(type, "stco", 4) == 0, co64 = std::memcmp(type, "co64", 4) == 0;
        if (isContainer(type)) {
            Bytes inner;
            if (!rewrite(body, bodySize, move, widen, overflow, inner)) return false;
            put32(out, static_cast<uint32_t>(8 + inner.size()));
            out.insert(out.end(), type, type + 4);
            out.insert(out.end(), inner.begin(), inner.end());
        } else if (stco || co64) {
            if (bodySize < 8) return false;
            const uint32_t count = get32(body + 4);
            const size_t width = stco ? 4 : 8;
            if ((bodySize - 8) / width < count) return false;
            const bool wide = co64 || widen;
            put32(out, static_cast<uint32_t>(16 + uint64_t(count) * (wide ? 8 : 4)));
            out.insert(out.end(), wide ? "co64" : "stco", (wide ? "co64" : "stco") + 4);
            out.insert(out.end(), body, body + 8);  // version, flags, entry count
            for (uint32_t i = 0; i < count; ++i) {
                const unsigned char* e = body + 8 + size_t(i) * width;
                const uint64_t moved = move(stco ? get32(e) : get64(e));
                if (wide) {
                    put64(out, moved);
                } else {
                    if (moved > UINT32_MAX) overflow = true;
                    put32(out, static_cast<uint32_t>(moved));
                }
            }
        } else {
            out.insert(out.end(), p + at, p + at + size);
        }
        at += static_cast<size_t>(size);
    }
    return true;
}

// Copies [from, from + n) to [from + by, ...), last block first, so it may overlap.
bool shiftUp(int fd, uint64_t from, uint64_t n, uint64_t by, Bytes& buffer) {
    uint64_t left = n;
    while (left > 0) {
        const size_t block = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        left -= block;
        if (!readAt(fd, buffer.data(), block, from + left) || !writeAt(fd, buffer.data(), block, from + left + by))
            return false;
    }
    return true;
}
}  // namespace

std::vector<TopBox> topLevelBoxes(int fd) {
    std::vector<TopBox> boxes;
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    while (at < end) {
        unsigned char h[16];
        if (end - at < 8 || !readAt(fd, h, 8, at)) return {};
        TopBox box;
        box.type.assign(reinterpret_cast<char*>(h + 4), 4);
        box.offset = at;
        box.size = get32(h);
        if (box.size == 1) {
            if (end - at < 16 || !readAt(fd, h + 8, 8, at + 8)) return {};
            box.size = get64(h + 8);
        } else if (box.size == 0) {
            box.size = end - at;
        }
        if (box.size < 8 || box.size > end - at) return {};
        boxes.push_back(box);
        at += box.size;
    }
    return boxes;
}

bool moveIndexToFront(int fd, std::string& reason) {
    const std::vector<TopBox> boxes = topLevelBoxes(fd);
    auto find = [&](const char* type) {
        return std::find_if(boxes.begin(), boxes.end(), [&](const TopBox& b) { return b.type == type; });
    };
    const auto moov = find("moov"), mdat = find("mdat");
    if (boxes.empty() || moov == boxes.end() || mdat == boxes.end()) {
        reason = "the file written is not a sequence of MP4 boxes with moov and mdat";
        return false;
    }
    if (moov < mdat) return true;
    // Media and anything else between ftyp and moov moves up by moov's new size; boxes
    // after moov move by what moov grew.
    const uint64_t insertAt = boxes.front().type == "ftyp" ? boxes.front().size : 0;
    const uint64_t moovStart = moov->offset, moovEnd = moov->offset + moov->size;
    const uint64_t fileEnd = boxes.back().offset + boxes.back().size;
    if (moov->size > (uint64_t(1) << 30)) {
        reason = "the index is larger than 1 GiB";
        return false;
    }
    Bytes old(static_cast<size_t>(moov->size));
    if (!readAt(fd, old.data(), old.size(), moovStart)) {
        reason = std::string("cannot read back the index: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    Bytes moved;
    auto build = [&](bool widen, bool& overflow) {
        // The new size does not depend on the offsets, so it is known before they are moved.
        Bytes sizing;
        bool ignore = false;
        if (!rewrite(old.data(), old.size(), [](uint64_t v) { return v; }, widen, ignore, sizing)) return false;
        const uint64_t newSize = sizing.size();
        const MoveOffset move = [&](uint64_t v) {
            if (v >= insertAt && v < moovStart) return v + newSize;
            if (v >= moovEnd) return v + newSize - moov->size;
            return v;
        };
        moved.clear();
        return rewrite(old.data(), old.size(), move, widen, overflow, moved);
    };
    bool overflow = false;
    bool built = build(false, overflow);
    if (built && overflow) built = build(true, overflow);
    if (!built) {
        reason = "cannot follow the boxes of the index";
        return false;
    }
    Bytes buffer(size_t(1) << 20);
    if (!shiftUp(fd, moovEnd, fileEnd - moovEnd, moved.size() - moov->size, buffer) ||
        !shiftUp(fd, insertAt, moovStart - insertAt, moved.size(), buffer) ||
        !writeAt(fd, moved.data(), moved.size(), insertAt)) {
        reason = std::string("cannot move the index to the front: ") + std::strerror(errno ? errno : EIO);
        return false;
    }
    return true;
}
