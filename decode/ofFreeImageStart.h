// ofFreeImageStart: starting and stopping FreeImage in a process that uses it
// directly (the decoder program; tests and benchmarks that check against it),
// catching its messages, and packed RGB as a FreeImage bitmap. The window, the
// render tool and the loader's client never use FreeImage.
#pragma once
#include <string>

struct FIBITMAP;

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

// A 24-bit bitmap of packed RGB (rows from the top); nullptr without memory for it.
FIBITMAP* ofBitmapFromRgb(const unsigned char* rgb, int w, int h);
