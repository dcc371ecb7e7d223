// ofCodecModule: dlopen (RTLD_NOW, so that no library is looked for later, under
// the seal) of the module beside /proc/self/exe, and the bitmap it writes into:
// FreeImage's bottom-up rows, reached from the top.
#include "ofCodecModule.h"

#include "codec_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace {
std::mutex gMutex;
std::string gPath;                 // set by ofSetCodecModulePath
const CodecApi* gApi = nullptr;
std::string gWhy;
// Set before the attempt, so a failed load is remembered and not repeated.
bool gTried = false;

// readlink writes no terminating zero, so the string is built from the returned length. Erasing
// after the last slash keeps the slash itself: "/opt/a/prog" becomes "/opt/a/" plus the module's
// name. Empty when the link cannot be read.
std::string besideProgram() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string path(self, static_cast<size_t>(n));
    return path.erase(path.rfind('/') + 1) + SKEWBIT_CODECS_MODULE;
}

// Loads at the first call and gives the same answer from then on. The module is never closed, so
// the table stays usable until the process ends. `why` is overwritten either way, with an empty
// string on success.
const CodecApi* api(std::string& why) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gTried) {
        gTried = true;
        const std::string path = gPath.empty() ? besideProgram() : gPath;
        void* module = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const auto entry = module ? reinterpret_cast<CodecsEntry>(dlsym(module, kCodecsEntry)) : nullptr;
        const CodecApi* table = entry ? entry() : nullptr;
        if (table && table->version == kCodecApiVersion) gApi = table;
        else gWhy = std::string("its codecs module ") + SKEWBIT_CODECS_MODULE + " is missing or broken";
    }
    why = gWhy;
    return gApi;
}

// What the module's callbacks get back as `ctx`; `icc` is borrowed from the caller.
struct Bitmap {
    FIBITMAP* dib = nullptr;
    int height = 0;
    std::vector<unsigned char>* icc = nullptr;
};

// Returns 1 on success, 0 to refuse. 3 channels give 24 bits, 4 give 32. A second call would leak
// the first bitmap and strand its row pointers.
int allocate(void* ctx, int w, int h, int channels) {
    auto* b = static_cast<Bitmap*>(ctx);
    if (b->dib) return 0;  // once only
    b->dib = FreeImage_Allocate(w, h, channels * 8, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    b->height = h;
    return b->dib != nullptr;
}

// Needs a successful allocate first. With height 100, row 0 is scanline 99.
unsigned char* row(void* ctx, int y) {
    auto* b = static_cast<Bitmap*>(ctx);
    return FreeImage_GetScanLine(b->dib, b->height - 1 - y);
}

void profile(void* ctx, const unsigned char* icc, size_t size) {
    static_cast<Bitmap*>(ctx)->icc->assign(icc, icc + size);
}
}  // namespace

// Has an effect only before the first load attempt.
void ofSetCodecModulePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    gPath = path;
}

bool ofLoadCodecModule(std::string& why) { return api(why) != nullptr; }

ofCodecProbe ofProbeCodec(ofCodec codec, const unsigned char* data, size_t size, bool stored) {
    ofCodecProbe p;
    const CodecApi* a = api(p.why);
    if (!a) {
        p.result = -1;
        return p;
    }
    CodecHeader h{};
    char why[200] = {0};
    p.result = a->probe(static_cast<int>(codec), data, size, stored, &h, why, sizeof why);
    p.why = why;
    p.width = h.width;
    p.height = h.height;
    p.alpha = h.alpha != 0;
    return p;
}

FIBITMAP* ofDecodeCodec(ofCodec codec, const unsigned char* data, size_t size, bool stored, int threads,
                        ofCodecProbe& p, std::vector<unsigned char>& icc) {
    const CodecApi* a = api(p.why);
    if (!a) {
        p.result = -1;
        return nullptr;
    }
    Bitmap bitmap;
    bitmap.icc = &icc;
    const CodecTarget target{&bitmap, allocate, row, FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA, profile};
    char why[200] = {0};
    p.result = a->decode(static_cast<int>(codec), data, size, stored, threads, &target, why, sizeof why);
    p.why = why;
    // A decode can fail after allocating; its half-filled bitmap is freed here.
    if (p.result != kCodecOk && bitmap.dib) {
        FreeImage_Unload(bitmap.dib);
        bitmap.dib = nullptr;
    }
    // Keeps kCodecOk and a non-null bitmap together.
    if (p.result == kCodecOk && !bitmap.dib) {
        p.result = kCodecDamaged;
        p.why = "decoded to no pixels";
    }
    // The caller now owns the bitmap and unloads it.
    return bitmap.dib;
}
