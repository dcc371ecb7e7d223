// numbers: digit-by-digit reading in 64 bits (at most 18 digits), so no input
// overflows; the CLI11 validator shares the reader and the range wording.
#include "numbers.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>

// Writes out only on Ok. The sign is stepped over first and applied last: "-007" loses its zeros,
// reads 7 and becomes -7.
DecimalResult parseDecimalInt(const std::string& s, int64_t low, int64_t high, int64_t& out) {
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    // Catches both the empty string and a lone sign, and makes the later look at s[0] valid.
    if (i == s.size()) return DecimalResult::NotANumber;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return DecimalResult::NotANumber;
    while (i + 1 < s.size() && s[i] == '0') ++i;  // leading zeros say nothing
    // Eighteen digits stay below 10^18, so v cannot overflow. Zeros are dropped beforehand and do
    // not count; a longer number is out of range whatever the bounds are.
    if (s.size() - i > 18) return DecimalResult::OutOfRange;
    int64_t v = 0;
    for (; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
    if (s[0] == '-') v = -v;
    if (v < low || v > high) return DecimalResult::OutOfRange;
    out = v;
    return DecimalResult::Ok;
}

bool parseDecimalInt(const std::string& s, int& out) {
    int64_t v = 0;
    if (parseDecimalInt(s, INT32_MIN, INT32_MAX, v) != DecimalResult::Ok) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseDecimal(const std::string& text, double& out) {
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    // A lone "." has no digit and is refused here.
    if (!digit || text.size() > 32) return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

bool parseFps(const std::string& text, Rational& out) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int num = 0, den = 0;
        // Signs are refused up front because parseDecimalInt would accept one, as in "+30/1".
        if (text.find_first_of("+-") != std::string::npos || !parseDecimalInt(text.substr(0, slash), num) ||
            !parseDecimalInt(text.substr(slash + 1), den))
            return false;
        // The last test limits the rate to 1000 without dividing: 30000/1001 passes, 1001/1 does
        // not.
        if (num <= 0 || den <= 0 || num > 1000000 || den > 1000000 || num > 1000LL * den) return false;
        out = Rational{num, den};
        return true;
    }
    double v = 0;
    if (!parseDecimal(text, v) || !(v > 0) || v > 1000) return false;
    // Exact for whole rates and the usual decimals (29.97 = 2997/100).
    const long hundredths = std::lround(v * 100);
    // A rate below 0.005, such as 0.004, rounds to 0 hundredths and would give a zero numerator.
    if (hundredths <= 0) return false;
    // 25 becomes 2500 hundredths and is stored as 25/1; 29.97 becomes 2997/100. Further decimals
    // are rounded, so 23.976 is stored as 2398/100, and the N/D form is the way to give 24000/1001
    // exactly.
    if (hundredths % 100 == 0) out = Rational{static_cast<int>(hundredths / 100), 1};
    else out = Rational{static_cast<int>(hundredths), 100};
    return true;
}

std::string outOfRange(const std::string& value, int64_t low, int64_t high) {
    return value + " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

// Attach it with transform(), not check(): CLI11 keeps the rewritten text only from a transform.
// An empty return string means the value is accepted. The bounds are captured by value because the
// validator outlives this call.
CLI::Validator decimalIn(int64_t low, int64_t high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            int64_t v = 0;
            switch (parseDecimalInt(text, low, high, v)) {
                case DecimalResult::Ok: text = std::to_string(v); return "";
                case DecimalResult::NotANumber: return "'" + text + "' is not a whole decimal number";
                case DecimalResult::OutOfRange: return outOfRange(text, low, high);
            }
            return "";
        },
        "");
}
