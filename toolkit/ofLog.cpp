// ofLog: level prefixes, threshold filtering and printf formatting; each line is
// written whole to standard output or to the stream the program chose.
#include "ofLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {
// Threshold that formatLine reads for both ofLog and ofLogLine. A level equal to it passes: at
// OF_LOG_WARNING (2), a notice (1) is dropped and an error (3) goes out.
int gLogLevel = OF_LOG_WARNING;
FILE* gLogStream = nullptr;  // standard output

const char* prefixFor(int level) {
    switch (level) {
        case OF_LOG_VERBOSE: return "OF_VERBOSE: ";
        case OF_LOG_NOTICE: return "OF_NOTICE: ";
        case OF_LOG_WARNING: return "OF_WARNING: ";
        case OF_LOG_ERROR: return "OF_ERROR: ";
        case OF_LOG_FATAL_ERROR: return "OF_FATAL_ERROR: ";
        default: return "";
    }
}

std::string formatLine(int level, const char* format, va_list args) {
    // OF_LOG_SILENT (5) works as a threshold that drops levels 0 to 4; a message sent at 5 or
    // above is dropped too. The empty result can only mean "filtered", since a line that passes
    // ends in a newline.
    if (level < gLogLevel || level >= OF_LOG_SILENT) return "";
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up a va_list, so this pass walks the copy and leaves args fresh for the real
    // formatting.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line = prefixFor(level);
    if (n > 0) {
        // One extra byte for the terminator vsnprintf writes; it is not appended to the line.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        line.append(buf.data(), static_cast<size_t>(n));
    }
    line += '\n';
    return line;
}
}  // namespace

void ofSetLogLevel(int level) { gLogLevel = level; }
void ofSetLogStream(FILE* stream) { gLogStream = stream; }
int ofGetLogLevel() { return gLogLevel; }

void ofLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = formatLine(level, format, args);
    va_end(args);
    if (!line.empty()) {
        FILE* out = gLogStream ? gLogStream : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    }
}

std::string ofLogLine(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = formatLine(level, format, args);
    va_end(args);
    return line;
}
