// ofIsolatedDecode: the loader's end of a conversation with skewbit-decode (see
// ofDecodeProtocol.h). Limits are set from here with prlimit: a short CPU budget
// while the helper reads headers, then one that follows the picture's pixel count.
// Everything the helper says is checked; any fault becomes a reason, never a hang.
// How the helper ended is told in the loader's words here (ofChildProcess only
// says what happened to the process).
#include "ofIsolatedDecode.h"

#include "ofBigBuffer.h"
#include "ofChildProcess.h"
#include "ofDecodeProtocol.h"

#include <fcntl.h>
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

// The helper with its two pipes (its fd 0 and 1) and the limits it was given.
class Helper {
public:
    ~Helper() { closePipes(); }
    int start(const std::string& program, const std::string& selfTest);
    int in() const { return in_; }
    int out() const { return out_; }
    void closeInput() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    void setLimit(int resource, rlim_t soft, rlim_t hard) { child_.setLimit(resource, soft, hard); }
    void setWaitLimit(double seconds) { waitLimit_ = seconds; }
    // Waits for the helper to end (it should, having answered or failed) until
    // `deadline`. Ok for a clean exit; else why it ended, with the CPU budget it
    // had (`cpuSeconds`) and the wall-clock limit named.
    ofLoadResult end(double deadline, double cpuSeconds);
    // The same after a reply that broke off: a clean exit is a fault too.
    ofLoadResult fault(double deadline, double cpuSeconds);

private:
    void closePipes() {
        closeInput();
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    ofChildProcess child_;
    int in_ = -1, out_ = -1;
    double waitLimit_ = 0;
};

int Helper::start(const std::string& program, const std::string& selfTest) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return errno;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        const int e = errno;
        close(toChild[0]);
        close(toChild[1]);
        return e;
    }
    ofChildSpawn spawn;
    spawn.program = program;
    spawn.args = {"skewbit-decode"};
    if (!selfTest.empty()) spawn.args.insert(spawn.args.end(), {"--self-test", selfTest});
    spawn.fds = {{toChild[0], 0}, {fromChild[1], 1}};
    // LibRaw's OpenMP: no threads. glibc's malloc: the decoded bitmap (as large as
    // the picture) in transparent huge pages, as ofReserveBig asks on this side.
    spawn.env = {"OMP_NUM_THREADS=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    const int err = child_.start(spawn);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (err != 0) {
        closePipes();
        return err;
    }
    fcntl(in_, F_SETFL, O_NONBLOCK);
    // The pixels come down this pipe: a larger pipe means fewer wake-ups for both
    // ends (a 36 MB picture is 550 of the default 64 KiB). Where the limit is
    // lower, the default stays.
    fcntl(out_, F_SETPIPE_SZ, 1 << 20);
    return 0;
}

ofLoadResult Helper::end(double deadline, double cpuSeconds) {
    // A helper still running when its time is up has stopped answering: stop it
    // before closing its pipes, or it might end on its own and look crashed.
    const ofChildEnd end = ofMonotonicSeconds() >= deadline ? child_.wait(0) : (closePipes(), child_.wait(deadline));
    closePipes();
    if (end.how == ofChildEnd::How::Killed)
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: no answer within " +
                                                               std::to_string(static_cast<long>(waitLimit_)) + " s");
    if (end.clean()) return ofLoadResult();
    if (end.outOfMemory())
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it ran out of its memory limit");
    if (end.how == ofChildEnd::How::Exited && end.status == 127)  // the dynamic loader: a library is missing
        return ofLoadFailure(ofLoadReason::HelperNotFound, "decoder helper not found: it cannot start (" + end.describe(child_.name()) + ")");
    if (end.how == ofChildEnd::How::Exited)
        return ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed (exit status " + std::to_string(end.status) + ")");
    if (end.signalled(SIGSYS))  // the seal
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it tried a system call it may not make");
    if (end.signalled(SIGXCPU) || end.signalled(SIGKILL))  // the soft and the hard CPU limit
        return ofLoadFailure(ofLoadReason::DecoderStopped, "decoder stopped: it used up its " +
                                                               std::to_string(wholeSeconds(cpuSeconds)) + " s of CPU time");
    const char* abbrev = sigabbrev_np(end.status);
    return ofLoadFailure(ofLoadReason::DecoderCrashed, std::string("decoder crashed (signal ") +
                                                           (abbrev ? std::string("SIG") + abbrev : std::to_string(end.status)) + ")");
}

ofLoadResult Helper::fault(double deadline, double cpuSeconds) {
    ofLoadResult r = end(deadline, cpuSeconds);
    return r.ok() ? ofLoadFailure(ofLoadReason::DecoderCrashed, "decoder crashed: its reply was cut short") : r;
}

uint32_t requestFlags(const ofLoadOptions& o) {
    uint32_t f = (o.rgb ? kFlagRgb : 0) | (o.storedOrientation ? kFlagStoredOrientation : 0) |
                 ((static_cast<uint32_t>(std::clamp(o.threads, 0, 255)) << kThreadsShift) & kThreadsMask);
    if (!o.rgb) return f;  // the blocks come beside RGB pixels only
    if (o.colour == ofColourMode::Keep) f |= kFlagColourKeep;
    if (o.colour == ofColourMode::Srgb) f |= kFlagColourSrgb;
    if (o.alpha) f |= kFlagAlpha;
    if (o.metadata) f |= kFlagMetadata | (o.gps ? kFlagGps : 0);
    return f;
}

// The blocks after the pixels, each within its limit; false for a broken reply.
bool readExtras(int fd, double deadline, size_t pixels, ofPictureExtras& x) {
    Extras e{};
    if (!ofReadAll(fd, &e, sizeof e, deadline)) return false;
    if ((e.alphaBytes != 0 && e.alphaBytes != pixels) || e.iccBytes > kMaxBlockBytes || e.exifBytes > kMaxBlockBytes ||
        e.xmpBytes > kMaxBlockBytes || e.iptcBytes > kMaxBlockBytes)
        return false;
    const auto block = [&](std::vector<unsigned char>& b, uint32_t n) {
        b.resize(n);
        return n == 0 || ofReadAll(fd, b.data(), n, deadline);
    };
    if (!block(x.alpha, e.alphaBytes) || !block(x.icc, e.iccBytes) || !block(x.exif, e.exifBytes) ||
        !block(x.xmp, e.xmpBytes) || !block(x.iptc, e.iptcBytes))
        return false;
    x.colourNote = cleanText(e.note);
    return true;
}

bool validReason(int32_t r) { return r >= 0 && r <= static_cast<int32_t>(ofLoadReason::HelperNotFound); }
bool validSize(int32_t w, int32_t h) {
    return w > 0 && h > 0 && static_cast<long long>(w) * h <= kMaxPicturePixels;
}

}  // namespace

ofLoadResult ofDecodeInHelper(const std::string& helper, int fd, uint64_t size, const std::string& hint,
                              const ofLoadOptions& options, ofLoadedPixels& out, unsigned long long* peakBytes) {
    out.clear();
    ofHoldSigpipe holdSigpipe;
    Helper run;
    if (const int err = run.start(helper, options.selfTest))
        return err == ENOENT || err == EACCES || err == ENOEXEC
                   ? ofLoadFailure(ofLoadReason::HelperNotFound,
                                   "decoder helper not found: " + helper + " (" + std::strerror(err) + ")")
                   : ofLoadFailure(ofLoadReason::DecoderCrashed,
                                   "decoder crashed: " + helper + " cannot start (" + std::strerror(err) + ")");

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
    req.flags = requestFlags(options);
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
    if (peakBytes) {  // the header was all that was wanted: end of input instead of "go"
        run.closeInput();
        ofLoadResult ended = run.end(deadline, cpu);
        if (!ended.ok()) return ended;
        out.width = probe.width;
        out.height = probe.height;
        *peakBytes = probe.peakBytes;
        ended.warning = probeText;
        return ended;
    }

    if (options.beforeDecode) options.beforeDecode(ofMeasureOf(probe.width, probe.height, probe.peakBytes));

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
        const size_t bytes = static_cast<size_t>(head.width) * static_cast<size_t>(head.height) * bpp;
        ofReserveBig(out.data, bytes);
        out.data.resize(bytes);
    } catch (const std::bad_alloc&) {
        out.clear();
        return ofLoadFailure(ofLoadReason::TooLarge, "too large: no memory for " + std::to_string(head.width) + " x " +
                                                   std::to_string(head.height) + " pixels");
    }
    if (!ofReadAll(run.out(), out.data.data(), out.data.size(), deadline) ||
        ((req.flags & kExtraFlags) &&
         !readExtras(run.out(), deadline, static_cast<size_t>(head.width) * head.height, out.extras))) {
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
