// keys_at: the window's keys at moments of a clip, "--keys-at 1.5:z z z 3.0:right 12f:up".
// A moment is seconds from the first frame (decimal) or a frame number counted from
// 0 with the suffix f. Every key is applied, one step each, before the first frame
// whose time is at or after its moment, so a key on a frame's start lands on it.
#pragma once
#include "glitcher.h"

#include <cstdint>
#include <string>
#include <vector>

struct TimedKey {
    bool isFrame = false;  // a frame number rather than seconds
    int64_t frame = 0;
    int64_t num = 0;       // seconds as num / den, den a power of ten (exact)
    int64_t den = 1;
    int key = -1;
};

// Parses the text; on failure returns false with `reason` (one line). Keys due on
// the same frame are pressed in the order they are given.
bool parseKeysAt(const std::string& text, std::vector<TimedKey>& out, std::string& reason);

// Hands out the keys due before each frame of a stream, in order.
class KeySchedule {
public:
    explicit KeySchedule(std::vector<TimedKey> keys);
    // Keys due before the frame with `timing`: time is counted from `startPts`, the
    // first frame's pts. Appends their codes to `due` (cleared first).
    void dueBefore(const FrameTiming& timing, int64_t startPts, std::vector<int>& due);
    bool empty() const { return keys_.empty(); }
    // Seconds of the latest moment given in seconds; frame moments count with `fps`.
    double lastSeconds(double fps) const;

private:
    std::vector<TimedKey> keys_;
    size_t next_ = 0;
};
