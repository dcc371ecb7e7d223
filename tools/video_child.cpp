// video_child: the tool's side of the clip decoder child: it starts skewbit-decode
// in its clip mode, limits its memory and CPU time with prlimit, sizes and seals the shared frame
// slots (a memfd of three frames, so the child can neither shrink them under our
// reads nor grow them), reads the records with a deadline each, and hands every
// slot back over a second pipe once done with it (that pipe first carries the
// request: keep the stored orientation or not, decode the sound or not, how many
// decoding threads, the output's rate). Audio parameters cross as
// the fields a muxer needs to copy the stream, rebuilt as libavcodec's by the video module.
#include "video_child.h"

#include "clip_file.h"
#include "ofChildProcess.h"
#include "ofFdIo.h"
#include "ofImageLoader.h"
#include "ofSanitizer.h"
#include "video_child_wire.h"
#include "video_module.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
using namespace wire;
constexpr double kRecordSeconds = 60;  // longest wait for the child's next record
constexpr double kEndSeconds = 5;      // for a child whose pipe closed to end (a crash report can take a moment)

// CPU time is a guard against a decoder spinning through a hostile clip, never a
// deadline: a generous budget for the header and the stream probe, and more with
// every frame (a stuck child is caught by the wait for its next record).
constexpr rlim_t kHeaderCpuSeconds = 60;
rlim_t frameCpuSeconds(long long pixels) { return 2 + static_cast<rlim_t>(pixels / 2000000); }

// Address space: the program and libav's own, then a share per pixel for the
// decoder's reference frames (up to 16, deep 4:4:4), the RGB frame and the slots.
[[maybe_unused]] rlim_t addressSpace(long long pixels) { return (rlim_t(2) << 30) + static_cast<rlim_t>(pixels) * 160; }

class ChildSource final : public FrameSource {
public:
    ~ChildSource() override {
        if (slots_) munmap(slots_, frameBytes_ * kSlots);
        if (slotsFd_ >= 0) ::close(slotsFd_);
        if (releaseFd_ >= 0) ::close(releaseFd_);
        if (fd_ >= 0) ::close(fd_);
        // (the child, if still running, is killed and reaped by child_)
    }

    bool start(const std::string& path, const std::string& selfTest, const VideoSourceOptions& options,
               std::string& reason);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;
    std::string note() const override { return note_; }

private:
    bool read(void* data, size_t size);
    bool readText(std::string& text);
    bool giveBack(char slot) { return ofWriteAll(releaseFd_, &slot, 1, ofMonotonicSeconds() + kRecordSeconds); }
    std::string childFailure();
    void allowCpu(rlim_t seconds);

    int fd_ = -1;
    int releaseFd_ = -1;
    int slotsFd_ = -1;
    unsigned char* slots_ = nullptr;
    size_t frameBytes_ = 0;
    int held_ = -1;  // slot of the frame handed out last, released on the next call
    ofChildProcess child_;
    bool timedOut_ = false;
    rlim_t cpuHard_ = RLIM_INFINITY;  // the child's hard CPU limit, as it inherited it
    rlim_t cpu_ = 0;                  // its CPU budget so far
    rlim_t memory_ = 0;               // its address-space limit (0: none)
    long long pixels_ = 0;
    ClipInfo info_;
    AudioTrack audio_;
    std::string note_;  // the child's, sent just before its end
};

// Reads exactly `size` bytes of a record, within kRecordSeconds.
bool ChildSource::read(void* data, size_t size) {
    bool timedOut = false;
    if (ofReadAll(fd_, data, size, ofMonotonicSeconds() + kRecordSeconds, &timedOut)) return true;
    timedOut_ = timedOut_ || timedOut;
    return false;
}

bool ChildSource::readText(std::string& text) {
    uint32_t n = 0;
    if (!read(&n, 4) || n > kMaxText) return false;
    text.resize(n);
    return read(&text[0], n);
}

void ChildSource::allowCpu(rlim_t seconds) {
    cpu_ = std::min(seconds, cpuHard_);
    child_.setLimit(RLIMIT_CPU, cpu_, cpuHard_);
}

// Why the child stopped without a reason of its own.
std::string ChildSource::childFailure() {
    if (!child_.running()) return "the clip decoder stopped";
    // The pipe closed: the child is on its way out. One that is still running
    // after that (or after a record that never came) has hung.
    const ofChildEnd end = child_.wait(timedOut_ ? 0 : ofMonotonicSeconds() + kEndSeconds);
    if (end.how == ofChildEnd::How::Killed) return "the clip decoder hung on this clip (damaged?)";
    if (end.signalled(SIGSYS))  // its seal
        return "the clip decoder was stopped: it tried a system call it may not make";
    if (end.signalled(SIGXCPU))
        return "the clip decoder was stopped: it used up its " + std::to_string(cpu_) + " s of CPU time";
    if (end.outOfMemory())
        return "the clip decoder was stopped: it ran out of its " + std::to_string(memory_ >> 20) +
               " MiB memory limit";
    if (end.how == ofChildEnd::How::Signalled)
        return std::string("the clip decoder crashed on this clip (") + strsignal(end.status) + "): damaged?";
    if (end.how == ofChildEnd::How::Exited && end.status == 127)  // the dynamic loader's status, and the program's
        return "cannot start the clip decoder: skewbit-clip.so beside skewbit-decode, or a library either needs, "
               "is missing";
    return "the clip decoder stopped early (damaged clip?)";
}

bool ChildSource::start(const std::string& path, const std::string& selfTest, const VideoSourceOptions& options,
                        std::string& reason) {
    const int clip = openClipFile(path, reason);
    if (clip < 0) return false;
    int fds[2], release[2];
    slotsFd_ = memfd_create("skewbit-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (slotsFd_ < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        ::close(clip);
        return false;
    }
    if (pipe2(release, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        ::close(clip);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // The request goes first on the slot-release pipe (the pipe has room for it).
    const WireRequest request{(options.storedOrientation ? kRequestStoredOrientation : 0) |
                                  (options.pcmAudio ? kRequestPcmAudio : 0) | (options.alpha ? kRequestAlpha : 0),
                              std::clamp(options.threads, 1, kMaxDecodeThreads), options.keepRate.num,
                              options.keepRate.den};
    int writeError = 0;
    ofWriteFully(release[1], &request, sizeof request, writeError);
    const std::string program = ofFindDecoderHelper();
    const size_t slash = path.rfind('/');
    ofChildSpawn spawn;
    spawn.program = program;
    spawn.args = {"skewbit-decode", "--clip", slash == std::string::npos ? path : path.substr(slash + 1)};
    if (!selfTest.empty()) spawn.args.insert(spawn.args.end(), {"--self-test", selfTest});
    spawn.fds = {{clip, 0}, {fds[1], 1}, {slotsFd_, kSlotsFd}, {release[0], kReleaseFd}};
    spawn.env = {"OMP_NUM_THREADS=1"};
    const int rc = program.empty() ? ENOENT : child_.start(spawn);
    ::close(clip);
    ::close(fds[1]);
    ::close(release[0]);
    fd_ = fds[0];
    releaseFd_ = release[1];
    if (rc != 0) {
        reason = program.empty() ? "cannot start the clip decoder: skewbit-decode not found beside the program or in "
                                   "its Skewbit.app/Contents/MacOS"
                                 : "cannot start the clip decoder: " + program + ": " + std::strerror(rc);
        return false;
    }
    // Until the child has told the picture size: room for the largest the header gate lets through.
    cpuHard_ = child_.hardLimit(RLIMIT_CPU);
    allowCpu(kHeaderCpuSeconds);
#ifndef SKEWBIT_ASAN  // sanitizer runtimes reserve far more address space than they use
    memory_ = addressSpace(kMaxPicturePixels);
    child_.setLimit(RLIMIT_AS, memory_, memory_);
#endif
    char tag = 0;
    if (!read(&tag, 1)) {
        reason = childFailure();
        return false;
    }
    if (tag == kError) {
        if (!readText(reason)) reason = childFailure();
        return false;
    }
    WireInfo w;
    if (tag != kInfo || !read(&w, sizeof w) || w.width <= 0 || w.height <= 0 ||
        static_cast<long long>(w.width) * w.height > kMaxPicturePixels || w.tbNum <= 0 || w.tbDen <= 0) {
        reason = "the clip decoder sent nonsense";
        return false;
    }
    info_.width = w.width;
    info_.height = w.height;
    info_.timeBase = {w.tbNum, w.tbDen};
    info_.frameRate = {w.rateNum, w.rateDen};
    info_.expectedFrames = w.expectedFrames;
    info_.variableRate = w.variableRate != 0;
    info_.alpha = options.alpha && w.alpha == 1;
    // Code points outside 0..255 are nonsense: the guess for the size stays.
    const auto code = [](int32_t v, int guess) { return v >= 0 && v < 256 ? v : guess; };
    const VideoColour guess = assumedVideoColour(w.width, w.height);
    info_.colour.primaries = code(w.primaries, guess.primaries);
    info_.colour.transfer = code(w.transfer, guess.transfer);
    info_.colour.matrix = code(w.matrix, guess.matrix);
    info_.colour.range = w.range == 1 || w.range == 2 ? w.range : guess.range;
    w.colourNote[sizeof w.colourNote - 1] = '\0';
    info_.colour.note = w.colourNote;
    for (char& ch : info_.colour.note)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) >= 0x7F) ch = '?';
    pixels_ = static_cast<long long>(w.width) * w.height;
#ifndef SKEWBIT_ASAN
    memory_ = addressSpace(pixels_);
    child_.setLimit(RLIMIT_AS, memory_, memory_);
#endif
    allowCpu(cpu_ + frameCpuSeconds(pixels_));
    if (w.hasAudio) {
        WireAudioParams a;
        if (!read(&a, sizeof a) || a.extradataSize > (1u << 20)) {
            reason = "the clip decoder sent nonsense";
            return false;
        }
        std::vector<unsigned char> extradata(a.extradataSize);
        if (!extradata.empty() && !read(extradata.data(), extradata.size())) {
            reason = childFailure();
            return false;
        }
        const VideoModule* video = videoModule(reason);
        if (!video) return false;
        if (!video->audioTrack(a, extradata.data(), {w.audioTbNum, w.audioTbDen}, audio_)) {
            reason = "the clip decoder sent nonsense";
            return false;
        }
    }
    // The shared frames: sized and sealed here, so the child can neither shrink them
    // under our reads nor grow them; then the child gets its first slots.
    frameBytes_ = static_cast<size_t>(info_.width) * info_.height * (info_.alpha ? 4 : 3);
    if (ftruncate(slotsFd_, static_cast<off_t>(frameBytes_ * kSlots)) != 0 ||
        fcntl(slotsFd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        reason = std::string("cannot share frames with the clip decoder: ") + std::strerror(errno);
        return false;
    }
    void* map = mmap(nullptr, frameBytes_ * kSlots, PROT_READ, MAP_SHARED, slotsFd_, 0);
    if (map == MAP_FAILED) {
        reason = std::string("cannot share frames with the clip decoder: ") + std::strerror(errno);
        return false;
    }
    slots_ = static_cast<unsigned char*>(map);
    for (char slot = 0; slot < kSlots; ++slot)
        if (!giveBack(slot)) {
            reason = childFailure();
            return false;
        }
    return true;
}

FrameSource::Item ChildSource::next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) {
    if (held_ >= 0) {
        // A child that has sent its last record may be gone already; the read below
        // tells an early end from a finished clip.
        const char slot = static_cast<char>(held_);
        held_ = -1;
        giveBack(slot);
    }
    char tag = 0;
    if (!read(&tag, 1) || (tag == kNote && (!readText(note_) || !read(&tag, 1)))) {
        reason = childFailure();
        return Item::Error;
    }
    if (tag == kFrame) {
        WireFrame f;
        if (!read(&f, sizeof f) || f.slot < 0 || f.slot >= kSlots) {
            reason = childFailure();
            return Item::Error;
        }
        held_ = f.slot;
        allowCpu(cpu_ + frameCpuSeconds(pixels_));
        frame.rgb = slots_ + frameBytes_ * static_cast<size_t>(f.slot);
        frame.alpha = info_.alpha ? frame.rgb + static_cast<size_t>(info_.width) * info_.height * 3 : nullptr;
        frame.width = info_.width;
        frame.height = info_.height;
        frame.timing = FrameTiming{f.index, f.pts, f.duration, {f.tbNum, f.tbDen}};
        return Item::Frame;
    }
    if (tag == kAudio) {
        WirePacket p;
        if (!read(&p, sizeof p) || p.size > kMaxAudioPacket) {
            reason = childFailure();
            return Item::Error;
        }
        packet.data.resize(p.size);
        if (!read(packet.data.data(), p.size)) {
            reason = childFailure();
            return Item::Error;
        }
        packet.pts = p.pts;
        packet.dts = p.dts;
        packet.duration = p.duration;
        packet.flags = p.flags;
        return Item::Audio;
    }
    if (tag == kEnd) return Item::End;
    if (tag == kError && readText(reason)) return Item::Error;
    reason = childFailure();
    return Item::Error;
}
}  // namespace

std::unique_ptr<FrameSource> openIsolatedVideoSource(const std::string& path, std::string& reason,
                                                     const std::string& selfTest,
                                                     const VideoSourceOptions& options) {
    auto source = std::make_unique<ChildSource>();
    if (!source->start(path, selfTest, options, reason)) return nullptr;
    return source;
}

