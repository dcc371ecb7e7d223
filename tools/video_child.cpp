// video_child: the parent's side of the clip decoder child: it starts the child,
// sizes and seals the shared frame slots (a memfd of three frames, so the child can
// neither shrink them under our reads nor grow them), reads the records with a
// deadline each, and hands every slot back over a second pipe once done with it.
// Audio parameters cross as the fields a muxer needs to copy the stream.
#include "video_child.h"

#include "ofImageLoader.h"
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
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

const char* const kDecodeVideoChildFlag = "--decode-video-child";

namespace {
using namespace wire;
constexpr double kRecordSeconds = 60;  // longest wait for the child's next record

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

    bool start(const std::string& path, std::string& reason);
    const ClipInfo& info() const override { return info_; }
    const AudioTrack& audio() const override { return audio_; }
    Item next(RgbFrameView& frame, AudioPacket& packet, std::string& reason) override;

private:
    bool read(void* data, size_t size);
    bool readText(std::string& text);
    std::string childFailure();

    int fd_ = -1;
    int releaseFd_ = -1;
    int slotsFd_ = -1;
    unsigned char* slots_ = nullptr;
    size_t frameBytes_ = 0;
    int held_ = -1;  // slot of the frame handed out last, released on the next call
    pid_t pid_ = -1;
    bool timedOut_ = false;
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
    if (r > 0 && WIFSIGNALED(ws))
        return std::string("the clip decoder crashed on this clip (") + strsignal(WTERMSIG(ws)) + "): damaged?";
    return "the clip decoder stopped early (damaged clip?)";
}

bool ChildSource::start(const std::string& path, std::string& reason) {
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
    const size_t slash = path.rfind('/');
    std::string exe = "/proc/self/exe", flag = kDecodeVideoChildFlag,
                name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* argv[] = {&exe[0], &flag[0], &name[0], nullptr};
    const bool moved = from[0] >= 0 && from[1] >= 0 && from[2] >= 0 && from[3] >= 0;
    const int rc = moved ? posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ) : errno;
    posix_spawn_file_actions_destroy(&actions);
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

std::unique_ptr<FrameSource> openIsolatedVideoSource(const std::string& path, std::string& reason) {
    auto source = std::make_unique<ChildSource>();
    if (!source->start(path, reason)) return nullptr;
    return source;
}

