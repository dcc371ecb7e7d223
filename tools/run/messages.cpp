// messages: stderr, unbuffered, so lines keep their order with the progress bar's.
#include "messages.h"

#include <cstdio>

namespace {
const char* const kUsage = "Usage: skewbit-render [OPTIONS] INPUT [OUTPUT]   (see --help)";
}

void report(const std::string& message) { std::fprintf(stderr, "skewbit-render: %s\n", message.c_str()); }

int usageError(const std::string& message) {
    report(message);
    std::fprintf(stderr, "%s\n", kUsage);
    return kUsageError;
}
