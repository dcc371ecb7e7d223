// video_child: the parent's side of the clip decoder child: it starts the child,
// limits its memory and CPU time with prlimit, sizes and seals the shared frame
// slots (a memfd of three frames, so the child can neither shrink them under our
// reads nor grow them), reads the records with a deadline each, and hands every
// slot back over a second pipe once done with it. Audio parameters cross as the
// fields a muxer needs to copy the stream.
#include "video_child.h"

#include "ofHelperProcess.h"
#include "ofImageLoader.h"
#include "ofSanitizer.h"
#include "video_child_wire.h"
#include "video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

const char* const kDecodeVideoChildFlag = "--decode-video-child";
const char* const kVideoChildSelfTestFlag = "--self-test";
const char* const kPcmAudioFlag = "--pcm-audio";

namespace {
using namespace wire;
constexpr double kRecordSeconds = 60;  // longest wait for the child's next record

// CPU time is a guard against a decoder spinning through a hostile clip, never a
// deadline: a generous budget for the header and the stream probe, and more with
// every frame (a stuck child is caught by the wait for its next record).
constexpr rlim_t kHeaderCpuSeconds = 60;
rlim_t frameCpuSeconds(long long pixels) { return 2 + static_cast<rlim_t>(pixels / 2000000); }

// Address space: the program and libav's own, then a share per pixel for the
// decoder's reference frames (up to 16, deep 4:4:4), the RGB frame and the slots.
[[maybe_unused]] rlim_t addressSpace(long long pixels) { return (rlim_t(2) << 30) + static_cast<rlim_t>(pixels) * 160; }

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}


class ChildSource final : public FrameSource {
public:
    ~ChildSource() override {
        if (slots_) munmap(slots_, frameBytes_ * kSlots);
        if (slotsFd_ >= 0) ::close(slotsFd_);
        if (releaseFd_ >= 0) ::close(releaseFd_);
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int ws;
            while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
            }
        }
    }

    bool start(const std::string& path, const std::string& selfTest, bool pcmAudio, std::string& reason);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    bool read(void* data, size_t size);
    bool readText(std::string& text);
    std::string childFailure();
    void setLimit(int resource, rlim_t soft, rlim_t hard);
    void allowCpu(rlim_t seconds);

    int fd_ = -1;
    int releaseFd_ = -1;
    int slotsFd_ = -1;
    unsigned char* slots_ = nullptr;
    size_t frameBytes_ = 0;
    int held_ = -1;  // slot of the frame handed out last, released on the next call
    pid_t pid_ = -1;
    bool timedOut_ = false;
    rlim_t cpuHard_ = RLIM_INFINITY;  // the child's hard CPU limit, as it inherited it
    rlim_t cpu_ = 0;                  // its CPU budget so far
    rlim_t memory_ = 0;               // its address-space limit (0: none)
    long long pixels_ = 0;
    ClipInfo info_;
    AudioTrack audio_;
};

// Reads exactly `size` bytes, each wait bounded by kRecordSeconds.
bool ChildSource::read(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    double deadline = now() + kRecordSeconds;
    while (size > 0) {
        const double left = deadline - now();
        if (left <= 0) return timedOut_ = true, false;
        pollfd pfd{fd_, POLLIN, 0};
        const int r = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return timedOut_ = true, false;
        if (r < 0) return false;
        const ssize_t n = ::read(fd_, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        deadline = now() + kRecordSeconds;
    }
    return true;
}

bool ChildSource::readText(std::string& text) {
    uint32_t n = 0;
    if (!read(&n, 4) || n > kMaxText) return false;
    text.resize(n);
    return read(&text[0], n);
}

void ChildSource::setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit rl{soft, hard};
    prlimit(pid_, static_cast<__rlimit_resource>(resource), &rl, nullptr);  // fails only when it is gone
}

void ChildSource::allowCpu(rlim_t seconds) {
    cpu_ = std::min(seconds, cpuHard_);
    setLimit(RLIMIT_CPU, cpu_, cpuHard_);
}

// Why the child stopped without a reason of its own.
std::string ChildSource::childFailure() {
    if (pid_ <= 0) return "the clip decoder stopped";
    int ws = 0;
    // The pipe closed: the child is on its way out (a crash report can take a moment).
    pid_t r = waitpid(pid_, &ws, WNOHANG);
    for (int i = 0; r == 0 && !timedOut_ && i < 500; ++i) {
        timespec pause{0, 10000000L};
        nanosleep(&pause, nullptr);
        r = waitpid(pid_, &ws, WNOHANG);
    }
    if (r == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &ws, 0);
        pid_ = -1;
        return "the clip decoder hung on this clip (damaged?)";
    }
    pid_ = -1;
    if (r > 0 && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGSYS)  // its seal
        return "the clip decoder was stopped: it tried a system call it may not make";
    if (r > 0 && WIFSIGNALED(ws) && WTERMSIG(ws) == SIGXCPU)
        return "the clip decoder was stopped: it used up its " + std::to_string(cpu_) + " s of CPU time";
    if (r > 0 && WIFEXITED(ws) && WEXITSTATUS(ws) == kExitNoMemory)
        return "the clip decoder was stopped: it ran out of its " + std::to_string(memory_ >> 20) +
               " MiB memory limit";
    if (r > 0 && WIFSIGNALED(ws))
        return std::string("the clip decoder crashed on this clip (") + strsignal(WTERMSIG(ws)) + "): damaged?";
    return "the clip decoder stopped early (damaged clip?)";
}

bool ChildSource::start(const std::string& path, const std::string& selfTest, bool pcmAudio, std::string& reason) {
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
    // Each end moves to its place in the child from a number above all the places,
    // so no move overwrites a descriptor that is still to be moved.
    const int from[] = {fcntl(clip, F_DUPFD_CLOEXEC, 10), fcntl(fds[1], F_DUPFD_CLOEXEC, 10),
                        fcntl(slotsFd_, F_DUPFD_CLOEXEC, 10), fcntl(release[0], F_DUPFD_CLOEXEC, 10)};
    const int to[] = {0, 1, kSlotsFd, kReleaseFd};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 4; ++i) posix_spawn_file_actions_adddup2(&actions, from[i], to[i]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    ofInitChildSpawnAttributes(attr);
    const size_t slash = path.rfind('/');
    std::string exe = "/proc/self/exe", flag = kDecodeVideoChildFlag,
                name = slash == std::string::npos ? path : path.substr(slash + 1), testFlag = kVideoChildSelfTestFlag,
                mode = selfTest, pcm = kPcmAudioFlag;
    std::vector<char*> argv = {&exe[0], &flag[0], &name[0]};
    if (pcmAudio) argv.push_back(&pcm[0]);
    if (!selfTest.empty()) argv.insert(argv.end(), {&testFlag[0], &mode[0]});
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
#ifdef SKEWBIT_ASAN
    const auto isAsan = [](const std::string& e) { return e.rfind("ASAN_OPTIONS=", 0) == 0; };
    env.erase(std::remove_if(env.begin(), env.end(), isAsan), env.end());
    env.push_back(ofSealedChildAsanOptions());
#endif
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const bool moved = from[0] >= 0 && from[1] >= 0 && from[2] >= 0 && from[3] >= 0;
    const int rc = moved ? posix_spawn(&pid_, exe.c_str(), &actions, &attr, argv.data(), envp.data()) : errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : from)
        if (fd >= 0) ::close(fd);
    ::close(clip);
    ::close(fds[1]);
    ::close(release[0]);
    fd_ = fds[0];
    releaseFd_ = release[1];
    if (rc != 0) {
        pid_ = -1;
        reason = std::string("cannot start the clip decoder: ") + std::strerror(rc);
        return false;
    }
    // Until the child has told the picture size: room for the largest the header gate lets through.
    rlimit inherited{RLIM_INFINITY, RLIM_INFINITY};
    if (prlimit(pid_, RLIMIT_CPU, nullptr, &inherited) == 0) cpuHard_ = inherited.rlim_max;
    allowCpu(kHeaderCpuSeconds);
#ifndef SKEWBIT_ASAN  // sanitizer runtimes reserve far more address space than they use
    memory_ = addressSpace(kMaxPicturePixels);
    setLimit(RLIMIT_AS, memory_, memory_);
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
    info_ = ClipInfo{w.width, w.height, {w.tbNum, w.tbDen}, {w.rateNum, w.rateDen}, w.expectedFrames,
                     w.variableRate != 0};
    pixels_ = static_cast<long long>(w.width) * w.height;
#ifndef SKEWBIT_ASAN
    memory_ = addressSpace(pixels_);
    setLimit(RLIMIT_AS, memory_, memory_);
#endif
    allowCpu(cpu_ + frameCpuSeconds(pixels_));
    if (w.hasAudio) {
        WireAudioParams a;
        if (!read(&a, sizeof a) || a.extradataSize > (1u << 20)) {
            reason = "the clip decoder sent nonsense";
            return false;
        }
        audio_.params.reset(avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
        AVCodecParameters* p = audio_.params.get();
        p->codec_type = static_cast<AVMediaType>(a.codecType);
        p->codec_id = static_cast<AVCodecID>(a.codecId);
        p->format = a.format;
        p->bits_per_coded_sample = a.bitsCoded;
        p->bits_per_raw_sample = a.bitsRaw;
        p->profile = a.profile;
        p->level = a.level;
        p->sample_rate = a.sampleRate;
        p->block_align = a.blockAlign;
        p->frame_size = a.frameSize;
        p->initial_padding = a.initialPadding;
        p->trailing_padding = a.trailingPadding;
        p->seek_preroll = a.seekPreroll;
        p->bit_rate = a.bitRate;
        if (a.order == AV_CHANNEL_ORDER_NATIVE) av_channel_layout_from_mask(&p->ch_layout, a.mask);
        else av_channel_layout_default(&p->ch_layout, a.channels);
        if (a.extradataSize) {
            p->extradata = static_cast<uint8_t*>(av_mallocz(a.extradataSize + AV_INPUT_BUFFER_PADDING_SIZE));
            p->extradata_size = static_cast<int>(a.extradataSize);
            if (!read(p->extradata, a.extradataSize)) {
                reason = childFailure();
                return false;
            }
        }
        audio_.timeBase = {w.audioTbNum, w.audioTbDen};
        audio_.codecName = avcodec_get_name(p->codec_id);
    }
    // The shared frames: sized and sealed here, so the child can neither shrink them
    // under our reads nor grow them; then the child gets its first slots.
    frameBytes_ = static_cast<size_t>(info_.width) * info_.height * 3;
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
        if (!writeAll(releaseFd_, &slot, 1)) {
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
        writeAll(releaseFd_, &slot, 1);
    }
    char tag = 0;
    if (!read(&tag, 1)) {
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
                                                     const std::string& selfTest, bool pcmAudio) {
    auto source = std::make_unique<ChildSource>();
    if (!source->start(path, selfTest, pcmAudio, reason)) return nullptr;
    return source;
}

