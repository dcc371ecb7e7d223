// ofIsolatedDecode: the loader's end of a conversation with skewbit-decode (see
// ofDecodeProtocol.h). Limits are set from here with prlimit: a short CPU budget
// while the helper reads headers, then one that follows the picture's pixel count.
// Everything the helper says is checked; any fault becomes a reason, never a hang.
#include "ofIsolatedDecode.h"

#include "ofDecodeProtocol.h"
#include "ofHelperProcess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

using namespace decodeproto;

rlim_t wholeSeconds(double s) { return static_cast<rlim_t>(std::ceil(s)); }

std::string cleanText(const char (&text)[kTextBytes]) {
    std::string s(text, strnlen(text, kTextBytes));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return s;
}

// Streams the file to the helper through a small buffer: the parent never holds it whole.
bool sendFile(int fd, uint64_t size, int to, double deadline, int& readError) {
    std::vector<unsigned char> buf(256 * 1024);
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        const ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            readError = n < 0 ? errno : EIO;
            return false;
        }
        if (!ofWriteAll(to, buf.data(), static_cast<size_t>(n), deadline)) return false;
        at += static_cast<uint64_t>(n);
    }
    return true;
}

bool validReason(int32_t r) { return r >= 0 && r <= static_cast<int32_t>(ofLoadReason::HelperNotFound); }
bool validSize(int32_t w, int32_t h) {
    return w > 0 && h > 0 && static_cast<long long>(w) * h <= kMaxPicturePixels;
}

}  // namespace

ofLoadResult ofDecodeInHelper(const std::string& helper, int fd, uint64_t size, const std::string& hint,
                              const ofLoadOptions& options, ofLoadedPixels& out) {
    out.clear();
    ofHoldSigpipe holdSigpipe;
    ofHelperProcess run;
    if (const int err = run.start(helper, options.selfTest))
        return ofLoadFailure(err == ENOENT || err == EACCES || err == ENOEXEC ? ofLoadReason::HelperNotFound
                                                                        : ofLoadReason::DecoderCrashed,
                       "decoder helper not found: " + helper + " (" + std::strerror(err) + ")");

    // Header reading: a short CPU budget; the hard limits already cover the largest picture.
    const bool fixedCpu = options.cpuSeconds > 0;
    const double maxCpu = fixedCpu ? options.cpuSeconds : decodeCpuSeconds(kMaxPicturePixels);
    double cpu = fixedCpu ? options.cpuSeconds : kProbeCpuSeconds;
    run.setLimit(RLIMIT_CORE, 0, 0);
    run.setLimit(RLIMIT_CPU, wholeSeconds(cpu), wholeSeconds(maxCpu) + 1);
#ifndef SKEWBIT_ASAN  // the sanitizer reserves terabytes of address space for itself
    run.setLimit(RLIMIT_AS, addressSpace(size, 0), addressSpace(size, kMaxPicturePixels));
#endif
    double wall = options.wallSeconds > 0 ? options.wallSeconds : wallSeconds(cpu);
    double deadline = ofMonotonicSeconds() + wall;
    run.setWaitLimit(wall);

    Request req{};
    req.magic = kMagic;
    req.flags = (options.rgb ? kFlagRgb : 0) | (options.storedOrientation ? kFlagStoredOrientation : 0);
    req.size = size;
    snprintf(req.hint, sizeof req.hint, "%s", hint.c_str());
    int readError = 0;
    if (!ofWriteAll(run.in(), &req, sizeof req, deadline) || !sendFile(fd, size, run.in(), deadline, readError)) {
        if (readError) return ofLoadFailure(ofLoadReason::Unreadable, std::string("unreadable: ") + std::strerror(readError));
        return run.fault(deadline, cpu);
    }

    Probe probe{};
    if (!ofReadAll(run.out(), &probe, sizeof probe, deadline)) return run.fault(deadline, cpu);
    const std::string probeText = cleanText(probe.text);
    if (!validReason(probe.reason) || (probe.reason == 0 && !validSize(probe.width, probe.height)))
        return ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    if (probe.reason != 0) {
        ofLoadResult ended = run.end(deadline, cpu);
        return ended.ok() ? ofLoadFailure(static_cast<ofLoadReason>(probe.reason), probeText) : ended;
    }

    // Decoding: the budget follows the pixel count.
    const long long pixels = static_cast<long long>(probe.width) * probe.height;
    if (!fixedCpu) cpu = decodeCpuSeconds(pixels);
    run.setLimit(RLIMIT_CPU, wholeSeconds(cpu), wholeSeconds(cpu) + 1);
#ifndef SKEWBIT_ASAN
    run.setLimit(RLIMIT_AS, addressSpace(size, pixels), addressSpace(size, pixels));
#endif
    wall = options.wallSeconds > 0 ? options.wallSeconds : wallSeconds(cpu);
    deadline = ofMonotonicSeconds() + wall;
    run.setWaitLimit(wall);
    const char go = 'g';
    if (!ofWriteAll(run.in(), &go, 1, deadline)) return run.fault(deadline, cpu);
    run.closeInput();

    Pixels head{};
    if (!ofReadAll(run.out(), &head, sizeof head, deadline)) return run.fault(deadline, cpu);
    const std::string text = cleanText(head.text);
    if (!validReason(head.reason)) return ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    if (head.reason != 0) {
        ofLoadResult ended = run.end(deadline, cpu);
        return ended.ok() ? ofLoadFailure(static_cast<ofLoadReason>(head.reason), text) : ended;
    }
    const int bpp = head.bytesPerPixel;
    if (!validSize(head.width, head.height) || (options.rgb ? bpp != 3 : (bpp != 1 && bpp != 3 && bpp != 4)))
        return ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed: it sent a broken reply");
    try {
        out.data.resize(static_cast<size_t>(head.width) * static_cast<size_t>(head.height) * bpp);
    } catch (const std::bad_alloc&) {
        out.clear();
        return ofLoadFailure(ofLoadReason::TooLarge, "too large: no memory for " + std::to_string(head.width) + " x " +
                                                   std::to_string(head.height) + " pixels");
    }
    if (!ofReadAll(run.out(), out.data.data(), out.data.size(), deadline)) {
        out.clear();
        return run.fault(deadline, cpu);
    }
    ofLoadResult ended = run.end(deadline, cpu);
    if (!ended.ok()) {
        out.clear();
        return ended;
    }
    out.width = head.width;
    out.height = head.height;
    out.bytesPerPixel = bpp;
    ended.warning = text;
    return ended;
}
