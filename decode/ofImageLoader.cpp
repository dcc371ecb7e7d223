// ofImageLoader: opens the file (without blocking: a FIFO must not hang the
// open), insists on a regular non-empty file, and hands its descriptor to the
// sealed helper (ofIsolatedDecode). This process never runs a decoder on a file.
#include "ofImageLoader.h"

#include "ofIsolatedDecode.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {
std::mutex gHelperMutex;
std::string gHelperPath;  // set by ofSetDecoderHelper

std::string ownFolder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string lowerFirst(const char* s) {
    std::string t = s;
    if (!t.empty() && t[0] >= 'A' && t[0] <= 'Z') t[0] = static_cast<char>(t[0] - 'A' + 'a');
    return t;
}

// "x.EXT" of the file's name, for formats FreeImage knows only by name.
std::string nameHint(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    const std::string ext = path.substr(dot + 1);
    if (ext.empty() || ext.size() > 16) return std::string();
    return "x." + ext;
}
}  // namespace

const char* ofLoadReasonName(ofLoadReason reason) {
    switch (reason) {
        case ofLoadReason::Ok: return "ok";
        case ofLoadReason::Missing: return "missing";
        case ofLoadReason::Unreadable: return "unreadable";
        case ofLoadReason::NotRegularFile: return "not a regular file";
        case ofLoadReason::UnknownFormat: return "unknown format";
        case ofLoadReason::RefusedFormat: return "refused format";
        case ofLoadReason::TooLarge: return "too large";
        case ofLoadReason::Damaged: return "damaged";
        case ofLoadReason::DecoderCrashed: return "decoder crashed";
        case ofLoadReason::DecoderStopped: return "decoder stopped";
        case ofLoadReason::HelperNotFound: return "decoder helper not found";
    }
    return "unknown";
}

void ofSetDecoderHelper(const std::string& path) {
    std::lock_guard<std::mutex> lock(gHelperMutex);
    gHelperPath = path;
}

std::string ofFindDecoderHelper() {
    {
        std::lock_guard<std::mutex> lock(gHelperMutex);
        if (!gHelperPath.empty()) return isExecutableFile(gHelperPath) ? gHelperPath : std::string();
    }
    return ofFindDecoderHelperFor(ownFolder());
}

std::string ofFindDecoderHelperFor(const std::string& dir) {
    if (dir.empty()) return std::string();
    for (const char* rel : {"/skewbit-decode", "/Skewbit.app/Contents/MacOS/skewbit-decode",
                            "/../lib/skewbit/Skewbit.app/Contents/MacOS/skewbit-decode"}) {
        const std::string candidate = dir + rel;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::string();
}

namespace {
// Opens and checks the file, then has the helper decode it (or, with `peakBytes`,
// only read its header).
ofLoadResult load(const std::string& path, ofLoadedPixels& out, const ofLoadOptions& options,
                  unsigned long long* peakBytes) {
    out.clear();
    // A device or FIFO is not even opened (opening some has effects of its own);
    // what is opened is checked again, in case the path changed in between.
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
        return ofLoadFailure(ofLoadReason::NotRegularFile,
                             S_ISDIR(before.st_mode) ? "not a regular file: a folder" : "not a regular file");
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return ofLoadFailure(ofLoadReason::Missing, "missing: no such file");
        if (e == ELOOP) return ofLoadFailure(ofLoadReason::NotRegularFile, "not a regular file: a loop of symbolic links");
        if (e == EISDIR) return ofLoadFailure(ofLoadReason::NotRegularFile, "not a regular file: a folder");
        return ofLoadFailure(ofLoadReason::Unreadable, "unreadable: " + lowerFirst(std::strerror(e)));
    }
    struct stat st;
    ofLoadResult r;
    if (fstat(fd, &st) != 0) {
        r = ofLoadFailure(ofLoadReason::Unreadable, "unreadable: " + lowerFirst(std::strerror(errno)));
    } else if (S_ISDIR(st.st_mode)) {
        r = ofLoadFailure(ofLoadReason::NotRegularFile, "not a regular file: a folder");
    } else if (!S_ISREG(st.st_mode)) {
        r = ofLoadFailure(ofLoadReason::NotRegularFile, "not a regular file");
    } else if (st.st_size <= 0) {
        r = ofLoadFailure(ofLoadReason::Damaged, "damaged: the file is empty");
    } else if (st.st_size > kMaxPictureFileBytes) {
        r = ofLoadFailure(ofLoadReason::TooLarge, "too large: a file of " + std::to_string(st.st_size >> 20) +
                                                      " MB, more than any picture of 16384 x 16384 pixels needs");
    } else {
        const std::string helper = ofFindDecoderHelper();
        if (helper.empty())
            r = ofLoadFailure(ofLoadReason::HelperNotFound,
                              "decoder helper not found: no skewbit-decode beside the program or in its "
                              "Skewbit.app/Contents/MacOS");
        else
            r = ofDecodeInHelper(helper, fd, static_cast<uint64_t>(st.st_size), nameHint(path), options, out,
                                 peakBytes);
    }
    close(fd);
    if (!r.ok()) out.clear();
    return r;
}
}  // namespace

ofLoadResult ofLoadPicture(const std::string& path, ofLoadedPixels& out, const ofLoadOptions& options) {
    return load(path, out, options, nullptr);
}

ofLoadResult ofMeasurePicture(const std::string& path, ofPictureMeasure& out, const ofLoadOptions& options) {
    out = ofPictureMeasure();
    ofLoadedPixels size;
    unsigned long long decoderPeak = 0;
    ofLoadResult r = load(path, size, options, &decoderPeak);
    if (!r.ok()) return r;
    out = ofMeasureOf(size.width, size.height, decoderPeak);
    return r;
}

bool ofLoadImagePixels(const std::string& path, ofLoadedPixels& out) {
    ofLoadOptions options;
    options.storedOrientation = true;
    return ofLoadPicture(path, out, options).ok();
}

void ofConvertToRGB(ofLoadedPixels& pixels) {
    if (pixels.empty()) {
        pixels.clear();
        pixels.bytesPerPixel = 3;
        return;
    }
    if (pixels.bytesPerPixel == 3) return;
    const size_t n = static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height);
    std::vector<unsigned char> rgb(n * 3);
    const unsigned char* s = pixels.data.data();
    unsigned char* d = rgb.data();
    const int bpp = pixels.bytesPerPixel;
    for (size_t i = 0; i < n; ++i, s += bpp, d += 3) {
        if (bpp == 1) {
            d[0] = d[1] = d[2] = s[0];
        } else {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    pixels.data.swap(rgb);
    pixels.bytesPerPixel = 3;
}
