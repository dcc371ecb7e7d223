// numbers: the one decimal reader of the command line. Whole numbers are digits with
// an optional sign ("010" is ten; "0x10", "1e3", " 5" and "" are refused); seconds
// and rates are digits with at most one point. CLI11 would read "010" as octal, so
// every numeric option goes through decimalInt() before its range check.
#pragma once
#include "glitcher.h"

#include <cstdint>
#include <string>

namespace CLI {
class Validator;
}

enum class DecimalResult { Ok, NotANumber, OutOfRange };

// Reads a whole decimal number into `out` when it lies in [low, high].
DecimalResult parseDecimalInt(const std::string& text, int64_t low, int64_t high, int64_t& out);
// The same for an int; false for text that is not a whole decimal number or does not fit.
bool parseDecimalInt(const std::string& text, int& out);
// A plain decimal number: digits with at most one point among them ("25", "29.97",
// ".5"); no sign, exponent, hex, "inf" or spaces.
bool parseDecimal(const std::string& text, double& out);
// A frame rate: a decimal above 0 up to 1000, or N/D (30000/1001).
bool parseFps(const std::string& text, Rational& out);

// "V is out of range (LOW to HIGH)", the one wording of a range error.
std::string outOfRange(const std::string& value, int64_t low, int64_t high);

// CLI11 check of a whole decimal number within [low, high]; on success the text is
// rewritten without leading zeros, so CLI11's own base-0 conversion reads it as decimal.
CLI::Validator decimalIn(int64_t low, int64_t high);
