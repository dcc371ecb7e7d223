// messages: the one way skewbit-render prints a message: "skewbit-render: WHAT: WHY"
// on standard error, one line each; usage errors add the usage line and exit 2.
#pragma once
#include <string>

constexpr int kUsageError = 2;

// "WHAT: WHY", the form of every message the tool prints after its name.
inline std::string failure(const std::string& what, const std::string& why) { return what + ": " + why; }

// Prints "skewbit-render: MESSAGE".
void report(const std::string& message);
// Prints the message and the usage line; returns kUsageError.
int usageError(const std::string& message);
