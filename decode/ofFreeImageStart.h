// ofFreeImageStart: starting and stopping FreeImage in a process that uses it
// directly (the decoder program; the render tool's picture encoders until they
// leave FreeImage), and catching its messages. The window and the loader's client
// never use FreeImage.
#pragma once
#include <string>

// Idempotent. Starting installs a message handler that keeps FreeImage's messages
// out of the output, and silences libtiff's own.
void ofInitFreeImage();
void ofCloseFreeImage();

// Collects FreeImage's messages on this thread for as long as it lives.
struct ofFreeImageMessages {
    std::string messages;
    std::string* previous;
    ofFreeImageMessages();
    ~ofFreeImageMessages();
    ofFreeImageMessages(const ofFreeImageMessages&) = delete;
    ofFreeImageMessages& operator=(const ofFreeImageMessages&) = delete;
};
