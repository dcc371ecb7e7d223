// ofLog: the toolkit's log. A line goes to standard output (or the stream a
// program without a window chose, such as standard error for the render tool,
// whose standard output is for pictures) only when its level is at or above the
// threshold (warning by default): "<PREFIX>: <message>\n".
#pragma once
#include <cstdio>
#include <string>

enum ofLogLevel {
    OF_LOG_VERBOSE = 0,
    OF_LOG_NOTICE = 1,
    OF_LOG_WARNING = 2,
    OF_LOG_ERROR = 3,
    OF_LOG_FATAL_ERROR = 4,
    OF_LOG_SILENT = 5
};

void ofSetLogLevel(int level);
// Where log lines go; standard output unless a program sets another stream at start.
void ofSetLogStream(FILE* stream);
int ofGetLogLevel();
// printf-style message; prints "<prefix><message>\n" when level >= threshold.
void ofLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The line ofLog would print, or "" when it is filtered out (for tests).
std::string ofLogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
