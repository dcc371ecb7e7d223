// keys: key names, parsing of --keys-at and the per-frame schedule. Seconds are
// kept as an exact decimal fraction and compared with frame times in 128-bit
// integers, so a moment equal to a frame's start is never lost to rounding.
#include "keys.h"

#include "controls.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {
// Keys of a keyboard that the window ignores: accepted and ignored, as there.
bool ignoredKeyName(const std::string& name) {
    // Names are compared exactly, so "Esc" or "TAB" is not found here and keyCode reports it as no
    // key.
    static const char* const kNames[] = {"esc",      "escape", "tab",    "space",  "enter", "return",
                                         "backspace", "delete", "insert", "home",   "end",   "pageup",
                                         "pagedown", "shift",  "ctrl",   "control", "alt",  "super"};
    for (const char* n : kNames)
        if (name == n) return true;
    // A lone "f" does not get this far, because keyCode takes single characters first. "f12" gives
    // n = 12 and is accepted; "f0" and "f13" fail the range test, and a word such as "fit" fails
    // at its first non-digit.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {  // f1 ... f12
        int n = 0;
        for (size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return false;
            n = n * 10 + (name[i] - '0');
        }
        return n >= 1 && n <= 12;
    }
    return false;
}
}  // namespace

int keyCode(const std::string& name) {
    if (name == "left") return kKeyLeft;
    if (name == "right") return kKeyRight;
    if (name == "up") return kKeyUp;
    if (name == "down") return kKeyDown;
    // The cast keeps bytes above 127 positive. With a signed char such a byte could come out
    // negative, and byte 255 would equal the -1 that means no key.
    if (name.size() == 1) return static_cast<unsigned char>(name[0]);
    if (ignoredKeyName(name)) return kIgnoredKey;
    return -1;
}

// The text is split at whitespace after commas become spaces, so "a,,z" and "a z" give the same
// two codes. Empty text succeeds with no keys. On failure, out still holds the codes read before
// the bad name.
bool parseKeyNames(const std::string& names, std::vector<int>& out, std::string& reason) {
    std::string spaced = names;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::istringstream in(spaced);
    out.clear();
    for (std::string name; in >> name;) {
        const int code = keyCode(name);
        if (code < 0) {
            reason = "'" + name + "' is not a key (left right up down, a single character, or esc, tab, f1 ...)";
            return false;
        }
        out.push_back(code);
    }
    return true;
}

namespace {
bool parseMoment(const std::string& s, TimedKey& k) {
    if (s.empty()) return false;
    if (s.back() == 'f') {
        const std::string digits = s.substr(0, s.size() - 1);
        // Twelve digits fit easily in 64 bits, so std::stoll below cannot throw for overflow, and
        // the digit check that follows rules out its other exception.
        if (digits.empty() || digits.size() > 12) return false;
        for (char c : digits)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        k.isFrame = true;
        k.frame = std::stoll(digits);
        return true;
    }
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Nine digits on each side keep num below 10^18, within int64_t. Without a dot, substr takes
    // the whole string as the integer part.
    if ((whole.empty() && frac.empty()) || whole.size() > 9 || frac.size() > 9) return false;
    // A trailing point, as in "1.", is refused, while ".5" passes with an empty whole part that
    // counts as 0.
    if (dot != std::string::npos && frac.empty()) return false;
    for (char c : whole + frac)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    k.isFrame = false;
    k.den = 1;
    for (size_t i = 0; i < frac.size(); ++i) k.den *= 10;
    // For "1.05" den has become 100, so num = 1 * 100 + 5 = 105. Leading zeros of the fraction are
    // kept by den, which counts its digits.
    k.num = (whole.empty() ? 0 : std::stoll(whole)) * k.den + (frac.empty() ? 0 : std::stoll(frac));
    return true;
}

// True when `k` is due before the frame at `pts - start` in `tb`, or frame `index`.
bool due(const TimedKey& k, const FrameTiming& t, int64_t startPts) {
    if (k.isFrame) return t.index >= k.frame;
    // num/den <= (pts - start) * tb.num / tb.den
    const __int128 lhs = static_cast<__int128>(k.num) * t.timeBase.den;
    // Both sides are cross-multiplied, which keeps the comparison exact and is valid because the
    // denominators are positive. For 1.5 s (15/10) and a time base of 1/25, the left side is 15 *
    // 25 = 375; pts 37 gives 370, not yet due, and pts 38 gives 380, due. The cast comes before
    // the products so that they are formed in 128 bits.
    const __int128 rhs = static_cast<__int128>(t.pts - startPts) * t.timeBase.num * k.den;
    return lhs <= rhs;
}
}  // namespace

bool parseKeysAt(const std::string& text, std::vector<TimedKey>& out, std::string& reason) {
    out.clear();
    std::string spaced = text;
    for (char& c : spaced)
        if (c == ',') c = ' ';
    std::istringstream in(spaced);
    std::string word;
    // momentHasKey starts true so that the first time passes the check for a preceding time
    // without keys.
    bool haveMoment = false, momentHasKey = true;
    TimedKey moment;
    std::string momentText;
    while (in >> word) {
        std::string keyName = word;
        const size_t colon = word.find(':');
        if (colon != std::string::npos) {
            if (!momentHasKey) {
                reason = "time '" + momentText + "' has no keys";
                return false;
            }
            TimedKey m;
            if (!parseMoment(word.substr(0, colon), m)) {
                reason = "'" + word.substr(0, colon) + "' is not a time (seconds such as 1.5, or a frame such as 12f)";
                return false;
            }
            moment = m;
            momentText = word.substr(0, colon);
            haveMoment = true;
            momentHasKey = false;
            keyName = word.substr(colon + 1);
            // In "1.5: z" the word ends at the colon; the time is remembered and the next word
            // supplies its key.
            if (keyName.empty()) continue;
        }
        if (!haveMoment) {
            reason = "'" + word + "' comes before any time; write TIME:KEYS, e.g. 1.5:z z";
            return false;
        }
        const int code = keyCode(keyName);
        if (code < 0) {
            reason = "unknown key '" + keyName + "' (left right up down a z)";
            return false;
        }
        // Each key gets its own copy of the current moment, so "1.5:z z" yields two entries with
        // equal times that can be spent separately.
        TimedKey k = moment;
        k.key = code;
        out.push_back(k);
        momentHasKey = true;
    }
    if (!haveMoment) {
        reason = "no keys given; write TIME:KEYS, e.g. 1.5:z z 3:right";
        return false;
    }
    // The check in the loop runs only when a further time appears, so a text ending in one, such
    // as "1.5:z 3:", has to be caught here.
    if (!momentHasKey) {
        reason = "the last time has no keys";
        return false;
    }
    return true;
}

KeySchedule::KeySchedule(std::vector<TimedKey> keys) : keys_(std::move(keys)) {}

// Call it once per frame in stream order: each key is handed out a single time and then marked
// spent. Entries may be out of time order. With "3:right 12f:up" at 25 frames a second, up is
// spent at frame 12 while right waits, and next_ moves past both only once right is spent too.
void KeySchedule::dueBefore(const FrameTiming& timing, int64_t startPts, std::vector<int>& dueKeys) {
    dueKeys.clear();
    // Keys are few; a linear look serves frame and second moments in any order, and
    // keys due on the same frame are pressed in the order they were given.
    for (size_t i = next_; i < keys_.size(); ++i) {
        // -2 cannot clash with a parsed key, since parseKeysAt stores only codes of 0 or more.
        if (keys_[i].key == -2) continue;
        if (due(keys_[i], timing, startPts)) {
            dueKeys.push_back(keys_[i].key);
            keys_[i].key = -2;  // spent
        }
    }
    while (next_ < keys_.size() && keys_[next_].key == -2) ++next_;
}

size_t KeySchedule::unspent() const {
    size_t n = 0;
    for (const TimedKey& k : keys_) n += k.key != -2;
    return n;
}
