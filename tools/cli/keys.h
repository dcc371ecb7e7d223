// keys: key names (--keys "a z right") and keys at moments of a clip (--keys-at
// "1.5:z z z 3.0:right 12f:up"). A moment is seconds from the first frame (decimal)
// or a frame number counted from 0 with the suffix f. Every key is applied, one step
// each, before the first frame whose time is at or after its moment.
#pragma once
#include "glitcher.h"

#include <cstdint>
#include <string>
#include <vector>

// What a key the window ignores (esc, tab, f1 ...) is pressed as: nothing changes.
constexpr int kIgnoredKey = 0;

// The key code of a name: left right up down map to the arrow codes, a single
// character to its own code (the window ignores most of them, as it ignores other
// keys), a named key the window ignores to kIgnoredKey; -1 for any other name,
// which is no key.
int keyCode(const std::string& name);

// Key names separated by spaces or commas. On a name that is no key returns false
// with `reason` naming it.
bool parseKeyNames(const std::string& names, std::vector<int>& out, std::string& reason);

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
    // Keys never due: timed after the last frame of the stream.
    size_t unspent() const;

private:
    std::vector<TimedKey> keys_;
    size_t next_ = 0;
};
