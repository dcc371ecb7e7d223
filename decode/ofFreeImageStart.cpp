// ofFreeImageStart: FreeImage's start with our message handler. Messages are
// caught per thread (libjpeg's warnings name the damage a decode met).
#include "ofFreeImageStart.h"

#include <FreeImage.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstring>

namespace {
bool gFreeImageStarted = false;
thread_local std::string* tMessages = nullptr;  // where FreeImage's messages go

void catchFreeImageMessage(FREE_IMAGE_FORMAT, const char* message) {
    if (tMessages && message && tMessages->size() < 4096) {
        if (!tMessages->empty()) tMessages->push_back('\n');
        tMessages->append(message, strnlen(message, 512));
    }
}
void ignoreTiffMessage(const char*, const char*, va_list) {}

// FreeImage leaves libtiff's own handlers in place, which print every unknown
// EXIF tag to stderr. libtiff is loaded with FreeImage; silence it if it is there.
void silenceTiff() {
    using Handler = void (*)(const char*, const char*, va_list);
    using Setter = Handler (*)(Handler);
    for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
        if (void* sym = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<Setter>(sym)(ignoreTiffMessage);
}
}  // namespace

ofFreeImageMessages::ofFreeImageMessages() : previous(tMessages) { tMessages = &messages; }
ofFreeImageMessages::~ofFreeImageMessages() { tMessages = previous; }

void ofInitFreeImage() {
    if (gFreeImageStarted) return;
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(catchFreeImageMessage);
    silenceTiff();
    gFreeImageStarted = true;
}

void ofCloseFreeImage() {
    if (!gFreeImageStarted) return;
    FreeImage_DeInitialise();
    gFreeImageStarted = false;
}

FIBITMAP* ofBitmapFromRgb(const unsigned char* rgb, int w, int h) {
    FIBITMAP* dib = FreeImage_Allocate(w, h, 24);
    if (!dib) return nullptr;
    for (int y = 0; y < h; ++y) {
        // FreeImage counts scan lines from the bottom and keeps B, G, R here.
        BYTE* line = FreeImage_GetScanLine(dib, h - 1 - y);
        const unsigned char* s = rgb + static_cast<size_t>(y) * static_cast<size_t>(w) * 3;
        for (int x = 0; x < w; ++x, s += 3, line += 3) {
            line[FI_RGBA_RED] = s[0];
            line[FI_RGBA_GREEN] = s[1];
            line[FI_RGBA_BLUE] = s[2];
        }
    }
    return dib;
}
